// Drives the built quorvex binary in hub mode with many connections that send a
// call with a large answer (the whole of a full log of long messages, with its
// JSON) and never read it: the bytes of answers waiting for them stay within
// the hub's budget, a new call meanwhile is answered 503 with Retry-After while
// /health still answers, and once the write time-out has closed the
// connections that never took their answers the hub's memory goes back.
// Usage: node slow_readers_e2e.mjs QUORVEX_BINARY WORK_DIR (WORK_DIR holds ca.pem, key.pem, cert.pem)

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { startFakeBotApi } from './fake_bot_api.mjs';
import { cappedHub, requestOnce, sleep, step, until, within } from './harness.mjs';

const [binary, work] = process.argv.slice(2);
const BOT = {
    token: '7300001:AAE2e-slow-secret-token-do-not-leak',
    bot: { id: 7300001, is_bot: true, first_name: 'slow bot', username: 'slow_bot' },
};
const CHAT = { id: -1007777, type: 'supergroup', title: 'Slow Group' };
const PERSON = { id: 42, is_bot: false, first_name: 'Pat', username: 'pat' };
// A log of texts near Telegram's longest, with quotes that each answer's layers of JSON escape
// again: the whole of it with its JSON is an answer of about 14 MB, within the largest one the hub
// builds (16 MiB) and past the size after which the hub hands its memory back.
const LOG_FILL = 700;
const TEXT_BYTES = 4000;
const READERS = 200;
// How long the readers that never read are watched, and how long the hub may take
// past its write time-out (30 s) to close them and give their memory back.
const FLOOD_MS = 10000;
const WRITE_TIMEOUT_MS = 30000;
const CLOSE_SLACK_MS = 10000;
// The answers' budget (128 MB), then what each worker may hold past it: the answer it finished as the
// budget filled (written past the total) and the call it had begun, with what making that answer
// takes (about three times its size). Without the bound the readers' answers take the hub to
// several GB, and hundreds of MB stay after them.
const peakLimitMb = (answerMb) => 128 + os.availableParallelism() * 4 * answerMb;
const SETTLED_ABOVE_REST_LIMIT_MB = 100;
// The process may not reserve more than this, so a hub without the bound fails here rather than the machine.
const ADDRESS_SPACE = 12 * 1024 * 1024 * 1024;

const { api, env } = await startFakeBotApi(work, { bots: [BOT] });
const config = path.join(work, 'agents.toml');
fs.writeFileSync(config, `[[agents]]\nname = "slow"\ntoken = "${BOT.token}"\n`);

const hub = cappedHub({ binary, config, env, addressSpace: ADDRESS_SPACE });
const JSON_HEADERS = { 'Content-Type': 'application/json', Accept: 'application/json' };
const call = (id, name, args) => JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } });
const whole = { chat_id: CHAT.id, limit: 100000, include_json: true };
// The hub's connections on its port with bytes of an answer not yet taken by their reader.
const unsent = (port) => execFileSync('ss', ['-tnH', 'state', 'established', `( sport = :${port} )`], { encoding: 'utf8' })
    .split('\n').filter((line) => line.trim() && Number(line.trim().split(/\s+/)[1]) > 0).length;

const readers = [];
try {
    const origin = await hub.origin();
    const port = Number(origin.split(':').pop());

    const init = JSON.stringify({ jsonrpc: '2.0', id: 0, method: 'initialize',
        params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'slow-e2e', version: '1' } } });
    const opened = await requestOnce(origin, 'POST', '/mcp/slow', init, JSON_HEADERS);
    assert.equal(opened.status, 200);
    const session = opened.headers['mcp-session-id'];
    const inSession = { ...JSON_HEADERS, 'Mcp-Session-Id': session };
    await requestOnce(origin, 'POST', '/mcp/slow', '{"jsonrpc":"2.0","method":"notifications/initialized"}', inSession);

    let answerMb;
    await step(`a log of ${LOG_FILL} messages of ${TEXT_BYTES} bytes fills`, async () => {
        for (let i = 1; i <= LOG_FILL; ++i) api.personSays(CHAT, PERSON, `fill ${i} y${'"x'.repeat(TEXT_BYTES / 2)}`);
        await until('the last message not logged', async () => {
            const found = await requestOnce(origin, 'POST', '/mcp/slow',
                call(1, 'search_messages', { query: `fill ${LOG_FILL} `, limit: 1 }), inSession);
            return found.body.includes(`fill ${LOG_FILL} y`);  // the message, not the query echoed
        }, 30000, 200);
        const read = await requestOnce(origin, 'POST', '/mcp/slow', call(2, 'get_conversation', whole), inSession);
        assert.equal(read.status, 200);
        answerMb = Buffer.byteLength(read.body) / 1024 / 1024;
        assert.ok(answerMb > 8 && answerMb < 16, `the answer is ${answerMb} MB: ${read.body.slice(0, 300)}`);
    });
    await sleep(1000);
    const restMb = hub.statusMb('VmRSS');
    fs.writeFileSync(`/proc/${hub.child.pid}/clear_refs`, '5');  // the peak counts from here

    await step(`${READERS} connections that never read their ${Math.round(answerMb)} MB answers hold the hub's memory within bounds`, async () => {
        const head = (body) => `POST /mcp/slow HTTP/1.1\r\nHost: ${origin}\r\nContent-Type: application/json\r\n`
            + `Accept: application/json\r\nMcp-Session-Id: ${session}\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
        for (let i = 0; i < READERS; ++i) {
            const socket = net.connect(port, '127.0.0.1');
            socket.on('error', () => {});
            socket.pause();  // never reads: what the hub writes fills the socket's buffers and stops
            socket.write(head(call(100 + i, 'get_conversation', whole)));
            readers.push(socket);
        }
        let refused = null;
        let longestHealth = 0;
        const started = Date.now();
        while (Date.now() - started < FLOOD_MS) {
            const t = Date.now();
            const health = await requestOnce(origin, 'GET', '/health', '');
            assert.equal(health.status, 200);
            longestHealth = Math.max(longestHealth, Date.now() - t);
            if (!refused) {
                const late = await requestOnce(origin, 'POST', '/mcp/slow', call(3, 'whoami', {}), inSession);
                if (late.status === 503) refused = late;
            }
            await sleep(200);
        }
        const peakMb = hub.statusMb('VmHWM');
        const waiting = unsent(port);
        console.log(`     rest ${restMb} MB, peak ${peakMb} MB, connections with answers untaken ${waiting}, `
            + `longest /health ${longestHealth} ms`);
        assert.ok(refused, 'no call was refused while the answers waited');
        assert.equal(refused.headers['retry-after'], '1');
        assert.ok(peakMb - restMb < peakLimitMb(answerMb), `peak RSS ${peakMb} MB`);
    });

    await step('the connections that never took their answers are closed after the write time-out, and their memory goes back', async () => {
        await until('answers still waiting', () => unsent(port) === 0, WRITE_TIMEOUT_MS + CLOSE_SLACK_MS, 500);
        await sleep(2000);
        const settledMb = hub.statusMb('VmRSS');
        console.log(`     settled ${settledMb} MB (rest ${restMb} MB)`);
        assert.ok(settledMb - restMb < SETTLED_ABOVE_REST_LIMIT_MB, `settled RSS ${settledMb} MB`);
        const after = await requestOnce(origin, 'POST', '/mcp/slow', call(4, 'whoami', {}), inSession);
        assert.equal(after.status, 200);
    });
} finally {
    for (const socket of readers) socket.destroy();
    hub.child.kill('SIGTERM');
    await within(hub.exited, 5000, 'the hub exiting').catch(() => hub.child.kill('SIGKILL'));
    api.stop();
}
// The time limits still pending would keep the process alive to their ends.
process.exit(0);
