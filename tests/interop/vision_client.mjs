// The agent's eyes, through the official SDK client: with --vision on,
// inspect carries the shown revision's picture as PNG image content for each
// of the four kinds, decoding to the same pixels as the preview the session
// file references (after checking that preview by size and SHA-256); a pixel
// frame comes enlarged with square pixels and can be chosen; max_side asks
// for less. With vision off the same call returns text only.
// Usage: node vision_client.mjs <path of cli.ts> <project folder>
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import assert from 'node:assert/strict';
import { createHash, randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const [cli, project] = process.argv.slice(2);

// A small PNG reader (8-bit, not interlaced: what Qt writes) to RGBA rows.
export function decodePng(buf) {
  assert.equal(buf.subarray(0, 8).toString('hex'), '89504e470d0a1a0a');
  let at = 8;
  let width, height, depth, colour, palette, alpha;
  const idat = [];
  while (at < buf.length) {
    const len = buf.readUInt32BE(at);
    const type = buf.toString('latin1', at + 4, at + 8);
    const data = buf.subarray(at + 8, at + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      depth = data[8];
      colour = data[9];
      assert.equal(data[12], 0, 'interlaced PNG');
    } else if (type === 'PLTE') palette = data;
    else if (type === 'tRNS') alpha = data;
    else if (type === 'IDAT') idat.push(data);
    at += 12 + len;
  }
  assert.equal(depth, 8, 'bit depth');
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[colour];
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const f = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? line[i - channels] : 0;
      const b = prev[i];
      const c = i >= channels ? prev[i - channels] : 0;
      let p = 0;
      if (f === 1) p = a;
      else if (f === 2) p = b;
      else if (f === 3) p = (a + b) >> 1;
      else if (f === 4) {
        const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = (line[i] + p) & 255;
    }
    for (let x = 0; x < width; ++x) {
      const o = (y * width + x) * 4;
      const s = x * channels;
      if (colour === 6) line.copy(out, o, s, s + 4);
      else if (colour === 2) out.set([line[s], line[s + 1], line[s + 2], 255], o);
      else if (colour === 0) out.set([line[s], line[s], line[s], 255], o);
      else if (colour === 4) out.set([line[s], line[s], line[s], line[s + 1]], o);
      else {
        const k = line[s];
        out.set([palette[k * 3], palette[k * 3 + 1], palette[k * 3 + 2], alpha && k < alpha.length ? alpha[k] : 255], o);
      }
    }
    prev = line;
  }
  return { width, height, rgba: out };
}

const connect = async (vision) => {
  const transport = new StdioClientTransport({
    command: process.execPath,
    args: [cli, 'mcp', '--root', project, '--vision', vision],
  });
  const client = new Client({ name: `vision-${vision}`, version: '1.0.0' });
  await client.connect(transport);
  return client;
};
// The writer before may still be leaving the project: try again for a moment.
const connectWhenFree = async (vision) => {
  for (let i = 0; ; ++i) {
    try {
      return await connect(vision);
    } catch (e) {
      if (i > 50) throw e;
      await new Promise((done) => setTimeout(done, 100));
    }
  }
};

// The preview the session file references, checked by size and SHA-256.
const verifiedPreview = () => {
  const session = JSON.parse(fs.readFileSync(path.join(project, '.talvenor/native/session.json'), 'utf8'));
  const ref = session.current.png;
  const bytes = fs.readFileSync(path.join(project, ref.path));
  assert.equal(bytes.length, ref.bytes);
  assert.equal(createHash('sha256').update(bytes).digest('hex'), ref.sha256);
  return bytes;
};

const client = await connect('on');
const call = async (name, args) => {
  const r = await client.callTool({ name, arguments: args });
  return { result: JSON.parse(r.content[0].text), content: r.content };
};
const edit = async () => ({ ...(await call('doc', { action: 'status' })).result.edit_context, request_id: randomUUID() });
const imageOf = (content) => {
  assert.equal(content.length, 2, JSON.stringify(content).slice(0, 300));
  assert.equal(content[1].type, 'image');
  assert.equal(content[1].mimeType, 'image/png');
  return Buffer.from(content[1].data, 'base64');
};

// Vector, music and audio: the picture is the verified preview itself.
const made = {
  vector: { action: 'new', mode: 'vector', width: 320, height: 200 },
  music: { action: 'new', mode: 'music', length_ticks: 7680 },
  audio: { action: 'new', mode: 'audio', length_samples: 48000 },
};
const changes = {
  vector: { ops: [{ op: 'add', id: 'box', kind: 'rect', bbox: [10, 10, 100, 50], fill: '#ff0000' }] },
  music: { music_ops: [{ op: 'note_add', track_id: 'track1', note: { id: 'n1', tick: 0, duration: 960, pitch: 60, velocity: 100 } }] },
  audio: { audio_ops: [{ op: 'length_set', length_samples: 96000 }] },
};
for (const mode of ['vector', 'music', 'audio']) {
  assert.equal((await call('doc', made[mode])).result.ok, true, mode);
  const changed = (await call('apply', { ...changes[mode], edit: await edit() })).result;
  assert.equal(changed.ok, true, JSON.stringify(changed));
  const { result, content } = await call('inspect', { lod: 'summary' });
  const png = imageOf(content);
  const preview = verifiedPreview();
  assert.equal(result.image.source, 'preview', mode);
  assert.equal(result.image.rev, changed.rev);
  const a = decodePng(png), b = decodePng(preview);
  assert.equal(a.width, b.width, mode);
  assert.equal(a.height, b.height, mode);
  assert.ok(a.rgba.equals(b.rgba), `${mode}: pixels differ from the verified preview`);
  assert.equal(result.image.width, a.width);
  // A smaller picture on request, the longest side bounded by it.
  const small = await call('inspect', { max_side: 64 });
  const s = decodePng(imageOf(small.content));
  assert.equal(Math.max(s.width, s.height), 64, mode);
  // No picture when asked for none.
  assert.equal((await call('inspect', { image: false })).content.length, 1);
}

// Pixel: the frame enlarged by a whole factor, each pixel a square block
// of the verified preview's pixel; another frame on request.
assert.equal((await call('doc', { action: 'new', mode: 'pixel', width: 16, height: 8 })).result.ok, true);
const drawn = await call('apply', {
  pixel_ops: [
    { op: 'line', frame_id: 'frame1', layer_id: 'layer1', x0: 0, y0: 0, x1: 15, y1: 7, index: 2 },
    { op: 'frame_duplicate', frame_id: 'frame1', new_frame_id: 'frame2' },
    { op: 'fill', frame_id: 'frame2', layer_id: 'layer1', x: 15, y: 0, index: 3 },
  ],
  edit: await edit(),
});
assert.equal(drawn.result.ok, true, JSON.stringify(drawn.result));
const px = await call('inspect', {});
const big = decodePng(imageOf(px.content));
const small = decodePng(verifiedPreview());
assert.equal(px.result.image.source, 'frame');
const factor = big.width / small.width;
assert.equal(factor, 64); // 1024 / 16
assert.equal(big.height, small.height * factor);
for (let y = 0; y < big.height; ++y)
  for (let x = 0; x < big.width; ++x) {
    const o = (y * big.width + x) * 4;
    const i = (Math.floor(y / factor) * small.width + Math.floor(x / factor)) * 4;
    if (big.rgba.readUInt32BE(o) !== small.rgba.readUInt32BE(i)) assert.fail(`pixel ${x},${y} differs`);
  }
const second = await call('inspect', { frame_id: 'frame2', max_side: 32 });
const f2 = decodePng(imageOf(second.content));
assert.equal(f2.width, 32);
assert.notDeepEqual(f2.rgba, decodePng(imageOf((await call('inspect', { frame_id: 'frame1', max_side: 32 })).content)).rgba);
const wrong = await call('inspect', { frame_id: 'nope' });
assert.equal(wrong.result.error.code, 'invalid_arguments');
assert.deepEqual(wrong.result.error.details.frames, ['frame1', 'frame2']);
await client.close();

// Vision off: text only, and no image member.
const blind = await connectWhenFree('off');
const r = await blind.callTool({ name: 'inspect', arguments: { lod: 'summary' } });
assert.equal(r.content.length, 1);
assert.equal(r.content[0].type, 'text');
assert.equal(JSON.parse(r.content[0].text).image, undefined);
await blind.close();
console.log('vision checks passed');
