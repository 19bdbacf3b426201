// Connect once: one client configuration ("mcp --join --root <project>")
// works whatever the project's state. Alone it owns the writer; beside a
// live owner (the desktop app) it joins that session and edits in it; when
// the owner ends, the joined client's next call is refused with
// "session_ended" saying to reconnect, and reconnecting with the same
// configuration owns the project.
// Usage: node join_client.mjs <path of cli.ts> <project folder>
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const [cli, project] = process.argv.slice(2);
// The configuration as the "Connect an AI client" window shows it for a
// development build, fed unchanged to the SDK's stdio transport.
// With TALVENOR_MCP_COMMAND (an installed talvenor-mcp), the packaged shape.
const installed = process.env.TALVENOR_MCP_COMMAND;
const config = {
  mcpServers: {
    talvenor: installed
      ? { command: installed, args: ['--root', project] }
      : { command: process.execPath, args: [cli, 'mcp', '--join', '--root', project] },
  },
};

const connect = async (server, name) => {
  for (let i = 0; ; ++i) {
    const client = new Client({ name, version: '1.0.0' });
    try {
      await client.connect(new StdioClientTransport(server));
      return client;
    } catch (e) {
      if (i > 50) throw e;
      await new Promise((done) => setTimeout(done, 100));
    }
  }
};
const call = async (client, name, args) => {
  const r = await client.callTool({ name, arguments: args });
  return JSON.parse(r.content[0].text);
};
const edit = async (client) => ({ ...(await call(client, 'doc', { action: 'status' })).edit_context, request_id: randomUUID() });

// 1. Nobody holds the project: the joining client owns it.
const alone = await connect(config.mcpServers.talvenor, 'agent-alone');
const own = await call(alone, 'doc', { action: 'status' });
assert.equal(own.role, 'owner');
await alone.close();

// 2. The app owns the project (a plain mcp writer, as the app starts it).
const app = await connect({ command: process.execPath, args: [cli, 'mcp', '--root', project] }, 'talvenor-desktop');
const appStatus = await call(app, 'doc', { action: 'status' });
assert.equal(appStatus.role, 'owner');
const agent = await connect(config.mcpServers.talvenor, 'agent-joined');
const joined = await call(agent, 'doc', { action: 'status' });
assert.equal(joined.role, 'attached');
assert.equal(joined.session, appStatus.session);
// The session file lists the agents connected now (the window shows them).
const listed = () => JSON.parse(fs.readFileSync(path.join(project, '.talvenor/native/session.json'), 'utf8')).image_inputs.clients;
const entry = listed().find((c) => c.client_id === 'agent:agent-joined');
assert.equal(entry.actor, 'agent');
assert.equal(entry.connections.length, 1);
assert.equal(entry.connections[0].role, 'attached');
assert.equal(entry.connections[0].client, 'agent-joined');
assert.equal((await call(agent, 'doc', { action: 'new', mode: 'pixel', width: 8, height: 8 })).ok, true);
const drawn = await call(agent, 'apply', {
  pixel_ops: [{ op: 'line', frame_id: 'frame1', layer_id: 'layer1', x0: 0, y0: 0, x1: 7, y1: 7, index: 1 }],
  edit: await edit(agent),
});
assert.equal(drawn.ok, true, JSON.stringify(drawn));
assert.equal((await call(app, 'inspect', {})).layers[0].pixels, 8); // the owner sees the agent's change

// A client that disconnects is no longer listed as connected.
const passer = await connect(config.mcpServers.talvenor, 'agent-passing');
assert.equal(listed().find((c) => c.client_id === 'agent:agent-passing').connections.length, 1);
await passer.close();
await new Promise((done) => setTimeout(done, 300));
assert.equal(listed().find((c) => c.client_id === 'agent:agent-passing').connections, undefined);

// 3. The owner ends: the joined client is told to reconnect, on reads too.
await app.close();
await new Promise((done) => setTimeout(done, 300));
const ended = await call(agent, 'doc', { action: 'status' });
assert.equal(ended.ok, false);
assert.equal(ended.error.code, 'session_ended');
assert.match(ended.error.message, /Reconnect/);
assert.equal(ended.error.details.reconnect, true);
assert.equal((await call(agent, 'inspect', {})).error.code, 'session_ended');
await agent.close();

// 4. The same configuration again: now it owns the project and sees the work.
const again = await connect(config.mcpServers.talvenor, 'agent-again');
const mine = await call(again, 'doc', { action: 'status' });
assert.equal(mine.role, 'owner');
assert.notEqual(mine.session, appStatus.session);
await again.close();
console.log('join checks passed');
