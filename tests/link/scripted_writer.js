// A scripted writer for failure modes a real one cannot be made to show.
// Installed as src/cli.ts of a temporary runtime folder; the behaviour is
// chosen by SCRIPTED_WRITER_MODE.
'use strict';
const readline = require('node:readline');
const mode = process.env.SCRIPTED_WRITER_MODE || '';
const root = process.argv[process.argv.indexOf('--root') + 1];
const send = (m) => process.stdout.write(JSON.stringify(m) + '\n');
const text = (v) => ({ content: [{ type: 'text', text: JSON.stringify(v) }] });
let lastAbandoned = null;
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const m = JSON.parse(line);
  if (m.id === undefined) return;
  if (m.method === 'initialize') return send({ jsonrpc: '2.0', id: m.id, result: {} });
  const args = (m.params && m.params.arguments) || {};
  if (m.params && m.params.name === 'doc' && args.action === 'status') {
    process.stderr.write('status asked\n');
    const session = mode === 'other_session' ? 'someone-else' : 'scripted-sid';
    return send({ jsonrpc: '2.0', id: m.id, result: text({ ok: true, session, root }) });
  }
  switch (mode) {
    case 'non_json':
      process.stdout.write('this is not json\n');
      return;
    case 'silent':
      return;
    case 'endless_line': {
      // More than the client holds for one line, never ended; then silence.
      const chunk = Buffer.alloc(1 << 20, 'x');
      let left = 65;
      const more = () => {
        while (left > 0) {
          left -= 1;
          if (!process.stdout.write(chunk)) return process.stdout.once('drain', more);
        }
      };
      process.stdout.on('error', () => {});
      return more();
    }
    case 'exit':
      process.stderr.write('going away\n');
      process.exit(3);
    case 'late':
      // The first request gets no answer; the next one first sees a late
      // answer to it, then its own.
      if (lastAbandoned === null) { lastAbandoned = m.id; return; }
      send({ jsonrpc: '2.0', id: lastAbandoned, result: text({ ok: true, which: 'late' }) });
      return send({ jsonrpc: '2.0', id: m.id, result: text({ ok: true, which: 'current', edit_context: { sid: 'scripted-sid', doc: 'd', base_rev: 4, shared: false } }) });
    case 'is_error_no_text':
      return send({ jsonrpc: '2.0', id: m.id, result: { content: [], isError: true } });
    case 'rpc_error':
      return send({ jsonrpc: '2.0', id: m.id, error: { code: -32000, message: 'stale base', data: { code: 'revision_conflict', current_rev: 7 } } });
    default:
      return send({ jsonrpc: '2.0', id: m.id, result: text({ ok: true }) });
  }
});
