// The official MCP TypeScript SDK client drives the runtime through its
// launcher: list the tools, create a document, edit it, undo, read the result.
// Then the version negotiation on its own: whatever revision a client offers,
// the writer answers with the one revision it speaks.
// Usage: node sdk_client.mjs <path of cli.ts> <project folder>
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { LATEST_PROTOCOL_VERSION } from '@modelcontextprotocol/sdk/types.js';
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const WRITER_VERSION = '2025-03-26';
const [cli, project] = process.argv.slice(2);
const transport = new StdioClientTransport({ command: process.execPath, args: [cli, 'mcp', '--root', project] });
// Record what the client offers and what the writer answers to it.
const offered = [];
const send = transport.send.bind(transport);
transport.send = (message, options) => {
  if (message.method === 'initialize') offered.push(message.params.protocolVersion);
  return send(message, options);
};
const client = new Client({ name: 'sdk-interop', version: '1.0.0' });
await client.connect(transport);
// This SDK offers a newer revision than the writer speaks, and accepts the
// writer's answer: the session below runs on the negotiated revision.
assert.deepEqual(offered, [LATEST_PROTOCOL_VERSION]);
assert.ok(LATEST_PROTOCOL_VERSION > WRITER_VERSION, LATEST_PROTOCOL_VERSION);

const call = async (name, args) => {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return JSON.parse(result.content[0].text);
};
const edit = async () => {
  const { edit_context } = await call('doc', { action: 'status' });
  return { sid: edit_context.sid, doc: edit_context.doc, base_rev: edit_context.base_rev, request_id: randomUUID() };
};

const { tools } = await client.listTools();
assert.deepEqual(tools.map((t) => t.name), ['doc', 'apply', 'history', 'inspect', 'export']);
for (const t of tools) assert.equal(t.inputSchema.type, 'object');

const created = await call('doc', { action: 'new', width: 800, height: 600, title: 'Interop' });
assert.equal(created.ok, true);
const added = await call('apply', {
  ops: [{ op: 'add', id: 'caption', kind: 'text', text: 'Hello from the SDK', bbox: [40, 500, 600, 60] }],
  edit: await edit(),
});
assert.equal(added.ok, true);
assert.equal(added.rev, 2);
const changed = await call('apply', { ops: [{ op: 'set', id: 'caption', text: 'Second words' }], edit: await edit() });
assert.equal(changed.rev, 3);
const undone = await call('history', { action: 'undo', edit: await edit() });
assert.equal(undone.ok, true);
const full = await call('inspect', { lod: 'full' });
const caption = full.objects.find((o) => o.id === 'caption');
assert.equal(caption.text, 'Hello from the SDK');
assert.equal(full.doc.rev, 4);

const stale = await client.callTool({ name: 'apply', arguments: { ops: [{ op: 'delete', id: 'caption' }], edit: { ...(await edit()), base_rev: 1 } } });
assert.equal(stale.isError, true);
assert.equal(JSON.parse(stale.content[0].text).error.code, 'revision_conflict');

const session = JSON.parse(fs.readFileSync(path.join(project, '.talvenor/native/session.json'), 'utf8'));
assert.equal(session.doc.rev, 4);
assert.equal(session.status, 'active');
await client.close();

// The writer answers every offer, newer, unknown or older, with its own
// revision; the client then decides whether it can go on.
const initialize = (offer) =>
  new Promise((resolve, reject) => {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'talvenor-negotiation-'));
    const child = spawn(process.execPath, [cli, 'mcp', '--root', root], { stdio: ['pipe', 'pipe', 'ignore'] });
    const lines = readline.createInterface({ input: child.stdout });
    lines.once('line', (line) => {
      child.stdin.end();
      child.once('exit', () => {
        fs.rmSync(root, { recursive: true, force: true });
        resolve(JSON.parse(line));
      });
    });
    child.once('error', reject);
    child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize',
      params: { protocolVersion: offer, capabilities: {}, clientInfo: { name: 'negotiation', version: '1' } } }) + '\n');
  });
for (const offer of [LATEST_PROTOCOL_VERSION, '2099-01-01', WRITER_VERSION, '2024-11-05']) {
  const answer = await initialize(offer);
  assert.equal(answer.id, 1, offer);
  assert.equal(answer.result.protocolVersion, WRITER_VERSION, offer);
}
console.log('interop ok');
