// The official SDK's client against our server, over stdio or Streamable HTTP:
//   node sdk_client.mjs stdio|http <tool_server binary>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [mode, binary] = process.argv.slice(2);
const deadline = setTimeout(() => { console.error('interop test timed out'); process.exit(1); }, 30000);

async function startHttpServer() {
  const child = spawn(binary, ['http'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let seen = '';
  for await (const chunk of child.stdout) {
    seen += chunk;
    const match = /port (\d+)/.exec(seen);
    if (match) return { child, port: Number(match[1]) };
  }
  throw new Error('the test server printed no port');
}

async function waitFor(predicate, what) {
  for (let i = 0; i < 100; i++) {
    if (await predicate()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

const text = (result) => result.content[0].text;

let child;
let transport;
let url;
if (mode === 'stdio') {
  transport = new StdioClientTransport({ command: binary, args: ['stdio'], stderr: 'inherit' });
} else {
  const server = await startHttpServer();
  child = server.child;
  url = new URL(`http://127.0.0.1:${server.port}/mcp?agent=bob`);
  transport = new StreamableHTTPClientTransport(url);
}

const client = new Client({ name: 'interop', version: '1.0.0' });
await client.connect(transport);
assert.equal(client.getServerVersion().name, 'quorvex-test');
assert.equal(client.getInstructions(), 'Test tools for the MCP layer.');
assert.deepEqual(client.getServerCapabilities(), { tools: {} });

await client.ping();

const tools = await client.listTools();
assert.deepEqual(tools.tools.map((t) => t.name), ['echo', 'fail', 'guards', 'query', 'wait']);
assert.equal(tools.tools[0].inputSchema.type, 'object');

assert.equal(text(await client.callTool({ name: 'echo', arguments: { text: 'héllo "world"' } })), 'héllo "world"');

await assert.rejects(client.callTool({ name: 'fail', arguments: {} }), (e) => {
  assert.equal(e.code, -32603);
  assert.match(e.message, /this tool always fails/);
  return true;
});
await assert.rejects(client.callTool({ name: 'echo', arguments: {} }), (e) => e.code === -32602);

// Calls run at once: an echo answers while a wait is pending, and the wait is cancelled.
const controller = new AbortController();
const waiting = client.callTool({ name: 'wait', arguments: {} }, undefined, { signal: controller.signal, timeout: 20000 });
assert.equal(text(await client.callTool({ name: 'echo', arguments: { text: 'meanwhile' } })), 'meanwhile');
controller.abort('the test cancels it');
await assert.rejects(waiting);
await waitFor(async () => text(await client.callTool({ name: 'guards', arguments: {} })) === '1', 'the guard of the cancelled call');

if (mode === 'http') {
  assert.equal(text(await client.callTool({ name: 'query', arguments: {} })), 'agent=bob');
  const sessionId = transport.sessionId;
  assert.match(sessionId, /^[0-9a-f]{32}$/);
  await transport.terminateSession();
  const after = await fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json', accept: 'application/json, text/event-stream', 'mcp-session-id': sessionId },
    body: JSON.stringify({ jsonrpc: '2.0', id: 9, method: 'ping' }),
  });
  assert.equal(after.status, 404);
}
await client.close();
if (child) {
  child.kill();
  await once(child, 'exit');
}
clearTimeout(deadline);
console.log(`interop ${mode}: ok`);
