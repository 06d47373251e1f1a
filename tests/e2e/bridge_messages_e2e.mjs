// The real bridge with messages its hub does not answer as asked: a batch the
// hub refuses, an answer too large for one message, and answers with nothing
// readable in them. Each request gets an answer of its own, and the bridge goes
// on relaying. Runs inside a private network namespace.
// Usage: node bridge_messages_e2e.mjs QUORVEX_BINARY WORK_DIR (WORK_DIR holds ca.pem, key.pem, cert.pem)

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { startFakeBotApi } from './fake_bot_api.mjs';
import { sleep, step, until, within } from './harness.mjs';

const [binary, work] = process.argv.slice(2);
const BOT = {
    token: '7400001:AAE2e-messages-secret-token-do-not-leak',
    bot: { id: 7400001, is_bot: true, first_name: 'messages bot', username: 'messages_bot' },
};
const CHAT = { id: -1007777, type: 'supergroup', title: 'Messages Group' };
const PERSON = { id: 42, is_bot: false, first_name: 'Pat', username: 'pat' };
// A full log of long texts whose quotes and line ends are escaped twice over in include_json's answer:
// some 30 MB, past what one message may carry.
const LOG_FILL = 2000;
const LONG_TEXT = 'say "go"\n'.repeat(440);

const { api, env } = await startFakeBotApi(work, { bots: [BOT] });
const config = path.join(work, 'agents.toml');
fs.writeFileSync(config, `[[agents]]\nname = "messages"\ntoken = "${BOT.token}"\n`);

const line = (message) => `${JSON.stringify(message)}\n`;
const request = (id, method, params = {}) => ({ jsonrpc: '2.0', id, method, params });
const initialize = request(0, 'initialize',
    { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'messages-e2e', version: '1' } });
const pong = (id) => ({ jsonrpc: '2.0', id, result: {} });

const children = [];
// A bridge to `url`, read line by line: `next()` is its next line of standard output, parsed.
const startBridge = (url) => {
    const child = spawn(binary, ['--connect', url], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    children.push(child);
    const bridge = { child, err: '', lines: [], exit: null };
    let pending = '';
    child.stdout.on('data', (c) => {
        pending += c;
        const parts = pending.split('\n');
        pending = parts.pop();
        bridge.lines.push(...parts);
    });
    child.stderr.on('data', (c) => { bridge.err += c; });
    child.on('exit', (code, signal) => { bridge.exit = signal ?? code; });
    bridge.write = (message) => child.stdin.write(line(message));
    bridge.next = async (what, ms = 10000) => {
        await until(`${what}: no line from the bridge (${bridge.err})`, () => bridge.lines.length > 0, ms, 10);
        return JSON.parse(bridge.lines.shift());
    };
    return bridge;
};

let failed = false;
try {
    const hub = spawn(binary, ['--hub', '127.0.0.1:0', '--config', config], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    children.push(hub);
    let hubErr = '';
    hub.stderr.on('data', (c) => { hubErr += c; });
    const found = await until('no listening line', () => /MCP hub listening on http:\/\/(\S+)\/mcp/.exec(hubErr), 10000);
    const bridge = startBridge(`http://${found[1]}/mcp?agent=messages`);
    bridge.write(initialize);
    assert.equal((await bridge.next('initialize')).result.protocolVersion, '2025-06-18');
    bridge.write({ jsonrpc: '2.0', method: 'notifications/initialized' });

    await step('a batch the hub refuses: its answer reaches the client, and the bridge goes on', async () => {
        bridge.write([request(1, 'ping'), request(2, 'ping')]);
        assert.deepEqual(await bridge.next('the refused batch'), { jsonrpc: '2.0', id: null, error: { code: -32600,
            message: 'Invalid Request: batches are not supported by the negotiated protocol version' } });
        bridge.write(request(3, 'ping'));
        assert.deepEqual(await bridge.next('the ping after it'), pong(3));
    });

    await step(`an answer past the largest message (${LOG_FILL} long messages with their records) is refused ` +
        'with what to ask instead, and less of it passes', async () => {
        for (let i = 1; i <= LOG_FILL; ++i) api.personSays(CHAT, PERSON, `fill ${i} ${LONG_TEXT}`);
        let id = 10;
        const call = async (name, args) => {
            bridge.write(request(++id, 'tools/call', { name, arguments: args }));
            const answer = await bridge.next(name, 30000);
            assert.equal(answer.id, id);
            return answer;
        };
        await until('the last message not logged', async () => {
            const found = await call('search_messages', { query: `fill ${LOG_FILL} `, limit: 1 });
            const text = found.result?.content[0].text ?? '';
            return !text.startsWith('no cached message') && text.includes(`fill ${LOG_FILL} `);
        }, 20000, 200);
        const refused = await call('get_conversation', { limit: LOG_FILL, include_json: true });
        assert.equal(refused.error?.code, -32602, `${JSON.stringify(refused).length} bytes answered`);
        assert.match(refused.error.message, /^the answer would take \d+ bytes, more than the 16711680 bytes one answer may carry; ask for fewer messages with a smaller limit, or leave include_json out$/);
        const transcript = await call('get_conversation', { limit: LOG_FILL });
        assert.ok(transcript.result.content[0].text.includes(`fill ${LOG_FILL} `));
        bridge.write(request(99, 'ping'));
        assert.deepEqual(await bridge.next('the ping after them'), pong(99));
        assert.equal(bridge.exit, null, bridge.err);
    });

    await step('answers with nothing readable in them, and a refusal that carries one: each request gets an ' +
        'answer of its own, and the bridge goes on', async () => {
        const answers = {
            1: (res) => res.writeHead(200, { 'content-type': 'application/json' }).end('<html>proxy error</html>'),
            2: (res) => res.writeHead(200, { 'content-type': 'application/json' }).end(),
            3: (res) => res.writeHead(200, { 'content-type': 'text/event-stream' }).end(': open\n\n'),
            4: (res) => res.writeHead(200, { 'content-type': 'application/json' })
                .end(`[${'{},'.repeat(120000)}${JSON.stringify(pong(4))}]`),
            5: (res) => res.writeHead(403, { 'content-type': 'application/json' }).end(JSON.stringify(
                { jsonrpc: '2.0', id: null, error: { code: -32000, message: 'Forbidden: not this Host' } })),
        };
        const server = http.createServer((req, res) => {
            let body = '';
            req.on('data', (c) => { body += c; });
            req.on('end', () => {
                if (req.url.startsWith('/clients/') || req.method !== 'POST') return res.writeHead(200).end();
                const message = JSON.parse(body);
                if (message.id in answers) return answers[message.id](res);
                if (message.id === undefined) return res.writeHead(202).end();
                res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(pong(message.id)));
            });
        });
        await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
        try {
            const odd = startBridge(`http://127.0.0.1:${server.address().port}/mcp`);
            const internal = (id, why) => ({ jsonrpc: '2.0', id, error: { code: -32603, message: `Internal error: ${why}` } });
            const unreadable = "the hub's answer to this request could not be read as JSON-RPC";
            const expected = [
                internal(1, unreadable),
                internal(2, "the hub's answer to this request was empty"),
                internal(3, "the hub's event stream ended without a response to this request"),
                internal(4, unreadable),
                { jsonrpc: '2.0', id: 5, error: { code: -32000, message: 'Forbidden: not this Host' } },
                pong(6),
            ];
            for (const [i, answer] of expected.entries()) {
                odd.write(request(i + 1, 'ping'));
                assert.deepEqual(await odd.next(`request ${i + 1}`), answer);
            }
            odd.child.stdin.end();
            await until('the bridge not ended', () => odd.exit !== null, 5000);
            assert.equal(odd.exit, 0, odd.err);
        } finally {
            server.close();
        }
    });
} catch (e) {
    failed = true;
    console.error(e);
} finally {
    for (const child of children) child.kill('SIGKILL');
    api.stop();
}
await sleep(0);
process.exit(failed ? 1 : 0);
