// A server built with the official SDK, for our client transport and the benchmark:
//   node sdk_server.mjs http json|sse   listens on 127.0.0.1, prints "port N"
//   node sdk_server.mjs stdio           serves standard input and output
// Over HTTP, POST /forget drops every session (as a restarted server would);
// GET /sessions lists the ids of the sessions opened and of those ended by the client.
import { randomUUID } from 'node:crypto';
import http from 'node:http';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { z } from 'zod';

function makeServer() {
  const server = new McpServer({ name: 'sdk-test', version: '1.0.0' });
  server.registerTool('echo', { description: 'Answers its text.', inputSchema: { text: z.string() } },
    async ({ text }) => ({ content: [{ type: 'text', text }] }));
  return server;
}

const [mode, flavour] = process.argv.slice(2);
if (mode === 'stdio') {
  await makeServer().connect(new StdioServerTransport());
} else {
  let transports = {};
  const sessions = { opened: [], closed: [] };
  const listener = http.createServer(async (req, res) => {
    if (req.url === '/forget') {
      transports = {};
      res.writeHead(200).end();
      return;
    }
    if (req.url === '/sessions') {
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(sessions));
      return;
    }
    let body = '';
    for await (const chunk of req) body += chunk;
    const parsed = body ? JSON.parse(body) : undefined;
    const id = req.headers['mcp-session-id'];
    let transport = id ? transports[id] : undefined;
    if (!transport) {
      if (id) {
        res.writeHead(404, { 'content-type': 'application/json' })
          .end(JSON.stringify({ jsonrpc: '2.0', id: null, error: { code: -32001, message: 'Session not found' } }));
        return;
      }
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        enableJsonResponse: flavour === 'json',
        onsessioninitialized: (sid) => { transports[sid] = transport; sessions.opened.push(sid); },
        onsessionclosed: (sid) => { sessions.closed.push(sid); },
      });
      await makeServer().connect(transport);
    }
    await transport.handleRequest(req, res, parsed);
  });
  listener.listen(0, '127.0.0.1', () => console.log(`port ${listener.address().port}`));
}
