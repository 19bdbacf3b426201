#!/usr/bin/env bash
# Packs the tree under test into a Debian package (scripts/package.sh --from, no
# second build), checks it with the distribution's validators, then unpacks it
# and runs what it holds: the app's --verify-package and the writer answering an
# MCP initialize through its launcher.
set -euo pipefail
TREE="${1:?the built tree to pack}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
deb="$("$ROOT/scripts/package.sh" --from "$TREE" "$TREE/package" | tail -1)"
[ -f "$deb" ] || { echo "no package was built"; exit 1; }

desktop-file-validate "$ROOT/packaging/org.talvenor.Talvenor.desktop"
appstreamcli validate --no-net --pedantic "$ROOT/packaging/org.talvenor.Talvenor.metainfo.xml"
# Tags kept on purpose are listed in packaging/lintian-keep; every other warning fails.
lintian --fail-on error,warning --suppress-tags-from-file "$ROOT/packaging/lintian-keep" "$deb"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -f "$deb" Depends | grep -q 'nodejs' || { echo "the package does not depend on nodejs"; exit 1; }

QT_QPA_PLATFORM=offscreen "$work/root/usr/bin/talvenor" --verify-package "$work/report.json"
grep -q '"status": "passed"' "$work/report.json" || { cat "$work/report.json"; exit 1; }
grep -q '"tool_contract_loaded": true' "$work/report.json" || { cat "$work/report.json"; exit 1; }

mkdir "$work/project"
reply="$(printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"package-check","version":"1"}}}' |
  timeout 30 "$work/root/usr/share/talvenor/runtime/node" \
    "$work/root/usr/share/talvenor/runtime/talvenor/src/cli.ts" mcp --root "$work/project" | head -1)"
echo "$reply" | grep -q '"id":1' || { echo "no answer to initialize: $reply"; exit 1; }
echo "$reply" | grep -q '"result"' || { echo "initialize failed: $reply"; exit 1; }
# The one command a client configuration names, on the search path of an install.
mkdir "$work/project2" "$work/project3"
reply="$(printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"package-check","version":"1"}}}' |
  PATH="$work/root/usr/bin:$PATH" timeout 30 talvenor-mcp --root "$work/project2" | head -1)"
echo "$reply" | grep -q '"result"' || { echo "talvenor-mcp failed: $reply"; exit 1; }
TALVENOR_MCP_COMMAND="$work/root/usr/bin/talvenor-mcp" node "$ROOT/tests/interop/join_client.mjs" \
  "$work/root/usr/share/talvenor/runtime/talvenor/src/cli.ts" "$work/project3"
echo "package checked: $deb"
