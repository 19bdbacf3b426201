// The tool list as an agent reads it: every input schema compiles under ajv
// in strict mode, and the operation lists carry item schemas (oneOf per op).
// Then a property test: a few hundred random arguments per tool, each valid
// against the tool's schema, and the writer answers every one with a result
// or a structured refusal (code, message, details; an invalid_ops refusal
// names its entry), never a crash, a hang or a protocol error; the session
// stays valid throughout.
// Usage: node schema_property.mjs <path of cli.ts> <project folder> [calls per tool]
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import Ajv from 'ajv';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const [cli, project, perToolArg] = process.argv.slice(2);
const perTool = Number(perToolArg ?? 250);
const transport = new StdioClientTransport({ command: process.execPath, args: [cli, 'mcp', '--root', project] });
const client = new Client({ name: 'schema-property', version: '1.0.0' });
await client.connect(transport);
const { tools } = await client.listTools();

// 1. Strict compilation of every schema.
const ajv = new Ajv({ strict: true, allErrors: true });
const validators = new Map();
for (const t of tools) validators.set(t.name, ajv.compile(t.inputSchema));
const apply = tools.find((t) => t.name === 'apply').inputSchema;
const opsOf = {};
for (const key of ['ops', 'pixel_ops', 'music_ops', 'audio_ops']) {
  const items = apply.properties[key].items;
  assert.ok(Array.isArray(items.oneOf) && items.oneOf.length > 0, `${key} has no item schema`);
  opsOf[key] = items.oneOf.map((o) => o.properties.op.const);
  for (const o of items.oneOf) assert.ok(o.required.includes('op'), `${key} ${o.title}`);
}
assert.ok(opsOf.pixel_ops.includes('line') && opsOf.music_ops.includes('note_add'));
assert.ok(opsOf.audio_ops.includes('clip_split') && opsOf.ops.includes('add'));

// A known refusal names its index, op, field and rule.
const text = (r) => JSON.parse(r.content[0].text);
const call = async (name, args) => {
  const r = await client.callTool({ name, arguments: args }, undefined, { timeout: 60000 });
  assert.ok(Array.isArray(r.content) && r.content[0].type === 'text', `${name}: ${JSON.stringify(r)}`);
  return text(r);
};
const status = () => call('doc', { action: 'status' });
const edit = async () => {
  const { edit_context } = await status();
  return { ...edit_context, request_id: randomUUID() };
};
assert.equal((await call('doc', { action: 'new', mode: 'pixel', width: 16, height: 16 })).ok, true);
const refused = await call('apply', {
  pixel_ops: [
    { op: 'set_pixels', frame_id: 'frame1', layer_id: 'layer1', pixels: [] },
    { op: 'fill', frame_id: 'frame1', layer_id: 'layer1', x: 1, y: 1, index: 1 },
    { op: 'line', frame_id: 'frame1', x0: 0, y0: 0, x1: 3, y1: 3, index: 1 },
  ],
  edit: await edit(),
});
assert.equal(refused.error.code, 'invalid_ops');
assert.equal(refused.error.message, 'pixel_ops[2] line: layer_id is required.');
assert.deepEqual(refused.error.details, { index: 2, op: 'line', field: 'layer_id', rule: 'required' });
const unknownLayer = await call('apply', {
  pixel_ops: [{ op: 'fill', frame_id: 'frame1', layer_id: 'ink', x: 1, y: 1, index: 1 }],
  edit: await edit(),
});
assert.match(unknownLayer.error.message, /^pixel_ops\[0\] fill: layer_id names no layer \(layers: layer1\)/);
const st = await status();
assert.deepEqual(st.ids.frames, ['frame1']);
assert.deepEqual(st.ids.layers, ['layer1']);

// 2. Random schema-valid arguments.
let seed = 12345;
const rand = () => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
};
const pick = (list) => list[Math.floor(rand() * list.length)];
let pool = ['frame1', 'layer1', 'track1', 'track_1', 'clip1', 'n1', 'a1', 'caption', 'obj-1'];
const ident = () => (rand() < 0.8 ? pick(pool) : `id${Math.floor(rand() * 50)}`);
const hex = (n) => Array.from({ length: n }, () => pick('0123456789abcdef')).join('');
const stringFor = (schema, name) => {
  switch (schema.pattern) {
    case '^[A-Za-z0-9][A-Za-z0-9_.-]{0,63}$':
      return ident();
    case '^#[0-9A-Fa-f]{6}[fF]{2}$':
      return `#${hex(6)}ff`;
    case '^(#([0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})|none)$':
      return pick([`#${hex(6)}`, `#${hex(8)}`, 'none']);
    case '^[0-9a-f]{64}$':
      return hex(64);
    default:
  }
  if (name === 'path' || name === 'src') return pick(['out/x.png', 'in/none.wav', 'in/a.png', '../escape', 'bundles/x']);
  if (name === 'request_id') return randomUUID();
  if (name === 'sid' || name === 'doc' || name === 'recording_id') return pick([randomUUID(), ident()]);
  const n = schema.minLength ?? 0;
  return pick(['', 'a', 'Hello', '한글', 'x'.repeat(n + 3), 'line\nbreak']).padEnd(n, 'z').slice(0, schema.maxLength ?? 1000);
};
const intIn = (lo, hi) => {
  lo = lo ?? -1000;
  hi = hi ?? lo + 2000;
  const r = rand();
  if (r < 0.1) return lo;
  if (r < 0.15) return hi;
  const span = Math.min(hi - lo, r < 0.9 ? 40 : hi - lo);
  return lo + Math.floor(rand() * (span + 1));
};
const gen = (schema, name = '', depth = 0) => {
  if (schema.const !== undefined) return schema.const;
  if (schema.enum) return pick(schema.enum);
  if (schema.oneOf) return gen(pick(schema.oneOf), name, depth);
  if (schema.anyOf) return gen(pick(schema.anyOf), name, depth);
  switch (schema.type) {
    case 'null':
      return null;
    case 'boolean':
      return rand() < 0.5;
    case 'integer':
      return intIn(schema.minimum, schema.maximum);
    case 'number':
      return rand() < 0.5 ? intIn(schema.minimum, schema.maximum) : (schema.minimum ?? 0) + rand() * ((schema.maximum ?? 100) - (schema.minimum ?? 0));
    case 'string':
      return stringFor(schema, name);
    case 'array': {
      const lo = schema.minItems ?? 0;
      const hi = Math.min(schema.maxItems ?? lo + 4, lo + (depth > 1 ? 2 : 4));
      const n = lo + Math.floor(rand() * (hi - lo + 1));
      return Array.from({ length: n }, () => (schema.items ? gen(schema.items, name, depth + 1) : 0));
    }
    case 'object': {
      const out = {};
      const props = schema.properties ?? {};
      const required = new Set(schema.required ?? []);
      for (const [k, v] of Object.entries(props))
        if (required.has(k) || rand() < 0.35) out[k] = gen(v, k, depth + 1);
      const min = schema.minProperties ?? 0;
      for (const [k, v] of Object.entries(props)) {
        if (Object.keys(out).length >= min) break;
        if (!(k in out)) out[k] = gen(v, k, depth + 1);
      }
      return out;
    }
    default:
      return pick([0, 'x', true, null]);
  }
};

const opsKeyOf = { vector: 'ops', pixel: 'pixel_ops', music: 'music_ops', audio: 'audio_ops' };
const argsFor = async (tool, mode) => {
  const schema = tools.find((t) => t.name === tool).inputSchema;
  let args = gen(schema);
  if (tool === 'apply') {
    const key = opsKeyOf[mode];
    for (const k of Object.values(opsKeyOf)) delete args[k];
    args[key] = gen(schema.properties[key], key);
  }
  if (tool === 'doc' && args.action === 'new' && args.mode !== 'pixel') {
    // Keep the random documents small so the run stays quick.
    args.width = Math.min(args.width ?? 64, 640);
    args.height = Math.min(args.height ?? 64, 640);
    if (args.length_ticks) args.length_ticks = Math.min(args.length_ticks, 100000);
    if (args.length_samples) args.length_samples = Math.min(args.length_samples, 480000);
  }
  if ('edit' in args && rand() < 0.85) args.edit = await edit();
  return args;
};

const counts = {};
const check = async (tool, args) => {
  const valid = validators.get(tool);
  assert.ok(valid(args), `generated ${tool} arguments break the schema: ${ajv.errorsText(valid.errors)} ${JSON.stringify(args)}`);
  const started = Date.now();
  const r = await call(tool, args);
  assert.ok(Date.now() - started < 30000, `${tool} took too long`);
  assert.equal(typeof r.ok, 'boolean', JSON.stringify(r));
  if (!r.ok) {
    assert.equal(typeof r.error.code, 'string', JSON.stringify(r));
    assert.ok(r.error.message.length > 0, JSON.stringify(r));
    assert.equal(typeof r.error.details, 'object');
    assert.notEqual(r.error.code, 'writer_error', JSON.stringify({ args, r }).slice(0, 2000));
    if (r.error.code === 'invalid_ops' && r.error.details.index !== undefined)
      assert.match(r.error.message, /^(ops|pixel_ops|music_ops|audio_ops)\[\d+\]/, r.error.message);
  }
  const key = `${tool}:${r.ok ? 'ok' : r.error.code}`;
  counts[key] = (counts[key] ?? 0) + 1;
  return r;
};

const refreshPool = async () => {
  const s = await status();
  const ids = s.ids ?? {};
  const more = [...(ids.objects ?? []), ...(ids.layers ?? []), ...(ids.frames ?? []), ...(ids.tracks ?? []), ...(ids.assets ?? [])];
  for (const c of ids.clips ?? []) more.push(c.clip_id);
  for (const n of (ids.notes ?? []).slice(0, 20)) more.push(n.note_id);
  pool = [...new Set([...more, 'frame1', 'layer1', 'track1', 'n1', 'c1'])];
};

for (const mode of ['vector', 'pixel', 'music', 'audio']) {
  const made = await call('doc', { action: 'new', mode, title: `Random ${mode}` });
  assert.equal(made.ok, true, JSON.stringify(made));
  await refreshPool();
  for (let i = 0; i < perTool; ++i) {
    const r = await check('apply', await argsFor('apply', mode));
    if (r.ok && i % 5 === 0) await refreshPool();
  }
  for (const tool of ['inspect', 'history', 'export']) for (let i = 0; i < perTool / 4; ++i) await check(tool, await argsFor(tool, mode));
}
for (const tool of ['doc', 'input']) for (let i = 0; i < perTool; ++i) await check(tool, await argsFor(tool, 'vector'));

// The session is still valid and the writer still answers.
const after = await status();
assert.equal(after.ok, true);
const session = JSON.parse(fs.readFileSync(path.join(project, '.talvenor/native/session.json'), 'utf8'));
assert.equal(session.status, 'active');
assert.equal(session.sid, after.session);
await client.close();
console.log(JSON.stringify(counts));
console.log('schema and property checks passed');
