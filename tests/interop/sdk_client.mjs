// The official MCP TypeScript SDK client drives the runtime through its
// launcher: list the tools, create a document, edit it, undo, read the result,
// record it, then one pixel, music and audio document each, created and edited.
// Every call is first checked against the tool list's schema the way a strict
// client checks it (no argument the schema does not list), so each action and
// argument used here must be in the tool list.
// Then the version negotiation on its own: whatever revision a client offers,
// the writer answers with the one revision it speaks.
// Usage: node sdk_client.mjs <path of cli.ts> <project folder>
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { LATEST_PROTOCOL_VERSION } from '@modelcontextprotocol/sdk/types.js';
import { AjvJsonSchemaValidator } from '@modelcontextprotocol/sdk/validation/ajv';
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

const { tools } = await client.listTools();
assert.deepEqual(tools.map((t) => t.name), ['doc', 'apply', 'history', 'inspect', 'input', 'export']);
for (const t of tools) assert.equal(t.inputSchema.type, 'object');
const validator = new AjvJsonSchemaValidator();
const schemaChecks = new Map(
  tools.map((t) => [t.name, validator.getValidator({ ...t.inputSchema, additionalProperties: false })]),
);
const checkSchema = (name, args) => {
  const checked = schemaChecks.get(name)(args);
  assert.ok(checked.valid, `${name} ${JSON.stringify(args).slice(0, 200)}: ${checked.errorMessage}`);
};

const call = async (name, args) => {
  checkSchema(name, args);
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return JSON.parse(result.content[0].text);
};
const edit = async () => {
  const { edit_context } = await call('doc', { action: 'status' });
  return { sid: edit_context.sid, doc: edit_context.doc, base_rev: edit_context.base_rev, request_id: randomUUID() };
};

// A strict client refuses what the tool list does not allow.
assert.throws(() => checkSchema('doc', { action: 'status', unknown_member: 1 }));
assert.throws(() => checkSchema('doc', { action: 'not_an_action' }));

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

// A recording: started, a prompt registered (its own request_id, no edit
// context), a change answering it, stopped.
const recording = await call('doc', { action: 'recording_start' });
assert.equal(recording.ok, true, JSON.stringify(recording));
const recording_id = recording.recording.recording_id;
const promptRequest = { action: 'prompt_register', recording_id, text: 'Make it bolder', request_id: randomUUID() };
const prompt = await call('doc', promptRequest);
assert.equal(prompt.ok, true, JSON.stringify(prompt));
assert.deepEqual((await call('doc', promptRequest)).prompt, prompt.prompt); // answered, not applied again
const answered = await call('apply', {
  ops: [{ op: 'set', id: 'caption', fill: '#112233' }],
  prompt_id: prompt.prompt.prompt_id,
  note: 'bolder',
  edit: await edit(),
});
assert.equal(answered.ok, true, JSON.stringify(answered));
const stopped = await call('doc', { action: 'recording_stop', recording_id });
assert.equal(stopped.ok, true, JSON.stringify(stopped));
assert.equal(stopped.recording.prompt_count, 1);
// Saved as a bundle and loaded back as a new document; the AI gate is the person's.
const saved = await call('doc', { action: 'bundle_save', name: 'interop', edit: await edit() });
assert.equal(saved.ok, true, JSON.stringify(saved));
assert.equal((await call('doc', { action: 'bundle_load', path: saved.bundle })).ok, true);
assert.equal((await call('doc', { action: 'ai_pause', edit: await edit() })).error.code, 'ai_control_forbidden');
assert.equal((await call('doc', { action: 'open', doc: created.doc.id })).ok, true);

const stale = await client.callTool({ name: 'apply', arguments: { ops: [{ op: 'delete', id: 'caption' }], edit: { ...(await edit()), base_rev: 1 } } });
assert.equal(stale.isError, true);
assert.equal(JSON.parse(stale.content[0].text).error.code, 'revision_conflict');

const session = JSON.parse(fs.readFileSync(path.join(project, '.talvenor/native/session.json'), 'utf8'));
assert.equal(session.doc.rev, 5);
assert.equal(session.status, 'active');

// Pixel: a dot, undone per client, and a sprite sheet with its sidecar.
const pixel = await call('doc', { action: 'new', mode: 'pixel', width: 16, height: 16, title: 'Sprite' });
assert.equal(pixel.ok, true, JSON.stringify(pixel));
const dot = { op: 'set_pixels', frame_id: 'frame1', layer_id: 'layer1', pixels: [{ x: 3, y: 4, index: 6 }] };
assert.equal((await call('apply', { pixel_ops: [dot], edit: await edit() })).rev, 2);
const layers = (await call('inspect', { lod: 'summary' })).layers;
assert.equal(layers[0].pixels, 1);
const sheet = await call('export', { format: 'spritesheet', edit: await edit() });
assert.equal(sheet.ok, true, JSON.stringify(sheet));
assert.equal(JSON.parse(fs.readFileSync(path.join(project, sheet.metadata_path), 'utf8')).kind, 'talvenor.pixel-sheet');
assert.equal((await call('history', { action: 'undo', edit: await edit() })).ok, true);
assert.equal((await call('inspect', { lod: 'summary' })).layers[0].pixels, 0);

// Music: a note and a tempo, then the MIDI export.
const music = await call('doc', { action: 'new', mode: 'music', title: 'Song', length_ticks: 15360 });
assert.equal(music.ok, true, JSON.stringify(music));
const note = { id: 'n1', tick: 0, duration: 480, pitch: 64, velocity: 96 };
const noted = await call('apply', {
  music_ops: [{ op: 'note_add', track_id: 'track1', note }, { op: 'tempo_set', tick: 0, us_per_quarter: 400000 }],
  edit: await edit(),
});
assert.equal(noted.ok, true, JSON.stringify(noted));
assert.equal((await call('inspect', { lod: 'summary' })).tracks[0].notes, 1);
const midi = await call('export', { format: 'midi', edit: await edit() });
assert.equal(fs.readFileSync(path.join(project, midi.path)).subarray(0, 4).toString(), 'MThd');

// Audio: a staged WAV opened as a document, its clip turned down.
const frames = 4800;
const wav = Buffer.alloc(44 + frames * 2);
wav.write('RIFF', 0); wav.writeUInt32LE(36 + frames * 2, 4); wav.write('WAVEfmt ', 8);
wav.writeUInt32LE(16, 16); wav.writeUInt16LE(1, 20); wav.writeUInt16LE(1, 22);
wav.writeUInt32LE(24000, 24); wav.writeUInt32LE(48000, 28); wav.writeUInt16LE(2, 32); wav.writeUInt16LE(16, 34);
wav.write('data', 36); wav.writeUInt32LE(frames * 2, 40);
for (let i = 0; i < frames; i++) wav.writeInt16LE(Math.round(8000 * Math.sin(i / 5)), 44 + i * 2);
fs.mkdirSync(path.join(project, 'in/audio-inputs/sdk'), { recursive: true });
fs.writeFileSync(path.join(project, 'in/audio-inputs/sdk/tone.wav'), wav);
const audio = await call('doc', { action: 'open', path: 'in/audio-inputs/sdk/tone.wav', title: 'Tone' });
assert.equal(audio.ok, true, JSON.stringify(audio));
const mixdown = await call('inspect', { lod: 'summary' });
assert.equal(mixdown.length_samples, 9600); // 24 kHz resampled to 48 kHz
const clip = mixdown.tracks[0].clips[0].id;
const quieter = await call('apply', {
  audio_ops: [{ op: 'clip_update', track_id: 'track_1', clip_id: clip, changes: { gain: 0.5 } }],
  edit: await edit(),
});
assert.equal(quieter.ok, true, JSON.stringify(quieter));
const out = await call('export', { format: 'wav', edit: await edit() });
const stereo = await call('doc', { action: 'new', mode: 'audio', length_samples: 4800, channels: 2 });
assert.equal(stereo.ok, true, JSON.stringify(stereo));
assert.equal((await call('inspect', { lod: 'summary' })).channels, 2);
assert.equal((await call('doc', { action: 'open', doc: audio.doc.id })).ok, true);
assert.equal(out.bytes, 44 + 9600 * 2);
const last = JSON.parse(fs.readFileSync(path.join(project, '.talvenor/native/session.json'), 'utf8'));
assert.equal(last.mode, 'audio');
assert.ok(last.audio_sources[mixdown.assets[0].id].waveform.bins > 0);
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
