// The AI context reaches its target: the client a confirmed context names
// reads it with input {"action": "read"}: metadata always, the derived images
// as image content when the modality is "image" and it connected with
// --vision on; any other client is refused; every read leaves a delivery
// record whose status says whether the response reached the stream.
// Usage: node context_client.mjs <path of cli.ts> <project folder>
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import assert from 'node:assert/strict';
import { createHash, randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const [cli, project] = process.argv.slice(2);

// A 40 x 30 RGB PNG with a gradient, written into the project as a staged input.
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const sum = Buffer.alloc(4);
  sum.writeUInt32BE(crc(body));
  return Buffer.concat([len, body, sum]);
};
const png = (w, h) => {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; ++y)
    for (let x = 0; x < w; ++x) raw.set([x * 6, y * 8, 128], y * (w * 3 + 1) + 1 + x * 3);
  return Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
};
fs.mkdirSync(path.join(project, 'in'), { recursive: true });
fs.writeFileSync(path.join(project, 'in', 'picture.png'), png(40, 30));

const connect = async (name, args) => {
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: process.execPath, args: [cli, 'mcp', '--root', project, ...args] }));
  return client;
};
const call = async (client, name, args) => {
  const r = await client.callTool({ name, arguments: args });
  return { result: JSON.parse(r.content[0].text), content: r.content };
};
const edit = async (client) => ({ ...(await call(client, 'doc', { action: 'status' })).result.edit_context, request_id: randomUUID() });
const session = () => JSON.parse(fs.readFileSync(path.join(project, '.talvenor/native/session.json'), 'utf8'));

const seer = await connect('agent-seer', ['--vision', 'on']); // owns the project
const other = await connect('agent-other', ['--join', '--vision', 'on']);
const blind = await connect('agent-blind', ['--join', '--vision', 'off']);

assert.equal((await call(seer, 'input', { action: 'read' })).result.error.code, 'no_context');
const imported = (await call(seer, 'input', { action: 'import', src: 'in/picture.png', edit: await edit(seer) })).result;
assert.equal(imported.ok, true, JSON.stringify(imported));
const assetId = imported.image_inputs.assets[0].asset_id;
const select = async (client, clientId, modality) => {
  const lib = session().image_inputs;
  const r = (await call(client, 'input', {
    action: 'select',
    items: [{ asset_id: assetId, region: [5, 5, 25, 20] }],
    base_context_rev: lib.context_rev,
    modality,
    target: { client: clientId, model: 'any-model', client_id: clientId },
    max_side: 64,
    edit: await edit(client),
  })).result;
  assert.equal(r.ok, true, JSON.stringify(r));
  return r.context;
};

// Image modality, target with vision: metadata and the derived image.
const context = await select(seer, 'agent:agent-seer', 'image');
const read = await call(seer, 'input', { action: 'read' });
assert.equal(read.result.ok, true, JSON.stringify(read.result));
assert.equal(read.result.context_id, context.context_id);
assert.equal(read.result.items[0].asset.w, 40);
assert.deepEqual(read.result.items[0].region, [5, 5, 25, 20]);
assert.equal(read.content.length, 2);
assert.equal(read.content[1].type, 'image');
const derived = Buffer.from(read.content[1].data, 'base64');
const ref = context.items[0].derivative;
assert.equal(createHash('sha256').update(derived).digest('hex'), ref.sha256);
assert.ok(derived.equals(fs.readFileSync(path.join(project, ref.path))));
await new Promise((done) => setTimeout(done, 200));
const deliveries = session().image_inputs.deliveries;
assert.equal(deliveries.at(-1).delivery_id, read.result.delivery_id);
assert.equal(deliveries.at(-1).status, 'stream_write_completed');
assert.equal(deliveries.at(-1).client_id, 'agent:agent-seer');

// Another client is refused, and nothing is recorded for it.
const refused = await call(other, 'input', { action: 'read' });
assert.equal(refused.result.error.code, 'context_not_for_client');
assert.equal(refused.content.length, 1);
assert.equal(session().image_inputs.deliveries.length, deliveries.length);

// Metadata only: no image, even with vision on.
await select(seer, 'agent:agent-seer', 'text');
const meta = await call(seer, 'input', { action: 'read' });
assert.equal(meta.result.ok, true);
assert.equal(meta.result.images, false);
assert.equal(meta.content.length, 1);
assert.equal(meta.result.items[0].derivative.sha256.length, 64);

// Image modality for a client without vision: metadata only, and it says why.
await select(seer, 'agent:agent-blind', 'image');
const withheld = await call(blind, 'input', { action: 'read' });
assert.equal(withheld.result.ok, true, JSON.stringify(withheld.result));
assert.equal(withheld.content.length, 1);
assert.match(withheld.result.images_withheld, /vision/);

for (const c of [blind, other, seer]) await c.close();
console.log('context checks passed');
