// Drives the built quorvex binary in hub mode with several large bodies at once,
// the cheapest text for the most values ([{},{},...], two bytes each), with and
// without a session: each is refused as unreadable once it would build past the
// bound of values, the hub's peak memory stays a small multiple of the bodies
// themselves, and /health is answered promptly all the while.
// Usage: node large_bodies_e2e.mjs QUORVEX_BINARY WORK_DIR (WORK_DIR holds ca.pem, key.pem, cert.pem)

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { startFakeBotApi } from './fake_bot_api.mjs';
import { cappedHub, requestOnce, sleep, step, within } from './harness.mjs';

const [binary, work] = process.argv.slice(2);
const BOT = {
    token: '7200001:AAE2e-large-secret-token-do-not-leak',
    bot: { id: 7200001, is_bot: true, first_name: 'large bot', username: 'large_bot' },
};
const BODIES = 4;
const BODY_BYTES = 16 * 1024 * 1024 - 64 * 1024;  // under the hub's body limit, with room for the envelope
// Four bodies are 64 MiB; each may build at most its bound of values besides. Without the
// bound each costs dozens of times its size (about 2.5 GB for the four).
const PEAK_LIMIT_MB = 400;
const HEALTH_LIMIT_MS = 1500;
// The process may not reserve more than this, so a hub without the bound fails here rather than the machine.
const ADDRESS_SPACE = 3 * 1024 * 1024 * 1024;

const { api, env } = await startFakeBotApi(work, { bots: [BOT] });
const config = path.join(work, 'agents.toml');
fs.writeFileSync(config, `[[agents]]\nname = "large"\ntoken = "${BOT.token}"\n`);

const hub = cappedHub({ binary, config, env, addressSpace: ADDRESS_SPACE });
const JSON_HEADERS = { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' };
// A message around `[{},{},...]` filling the body to BODY_BYTES.
const filled = (head, tail) => {
    const count = Math.floor((BODY_BYTES - head.length - tail.length) / 3);
    return Buffer.from(head + '{},'.repeat(count - 1) + '{}' + tail);
};

try {
    const origin = await hub.origin();

    const init = JSON.stringify({ jsonrpc: '2.0', id: 0, method: 'initialize',
        params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'large-e2e', version: '1' } } });
    const opened = await requestOnce(origin, 'POST', '/mcp/large', init, JSON_HEADERS);
    assert.equal(opened.status, 200);
    const session = opened.headers['mcp-session-id'];
    assert.ok(session);
    await requestOnce(origin, 'POST', '/mcp/large', '{"jsonrpc":"2.0","method":"notifications/initialized"}',
        { ...JSON_HEADERS, 'Mcp-Session-Id': session });

    const withoutSession = filled('{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"x":[', ']}}');
    const inSession = filled('{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"whoami","arguments":{"x":[', ']}}}');
    const restMb = hub.statusMb('VmRSS');

    await step(`${BODIES} concurrent 16 MiB bodies are refused as unreadable, in bounded memory, /health answered meanwhile`, async () => {
        let done = false;
        let longest = 0;
        const prober = (async () => {
            while (!done) {
                const start = Date.now();
                const answer = await requestOnce(origin, 'GET', '/health', '');
                assert.equal(answer.status, 200);
                longest = Math.max(longest, Date.now() - start);
                await sleep(10);
            }
        })();
        const start = Date.now();
        const answers = await within(Promise.all(Array.from({ length: BODIES }, (_, i) => i % 2
            ? requestOnce(origin, 'POST', '/mcp/large', inSession, { ...JSON_HEADERS, 'Mcp-Session-Id': session })
            : requestOnce(origin, 'POST', '/mcp/large', withoutSession, JSON_HEADERS))), 20000, 'the large bodies answered');
        const took = Date.now() - start;
        done = true;
        await prober;
        for (const answer of answers) {
            assert.equal(answer.status, 400);
            assert.equal(JSON.parse(answer.body).error.code, -32700);
        }
        const peak = hub.statusMb('VmHWM');
        console.log(`     rest ${restMb} MB, peak ${peak} MB, all answered in ${took} ms, longest /health ${longest} ms`);
        assert.ok(peak < PEAK_LIMIT_MB, `peak RSS ${peak} MB`);
        assert.ok(longest < HEALTH_LIMIT_MS, `longest /health ${longest} ms`);
    });

    await step('the session still serves after them', async () => {
        const ping = await requestOnce(origin, 'POST', '/mcp/large', '{"jsonrpc":"2.0","id":3,"method":"ping"}',
            { ...JSON_HEADERS, Accept: 'application/json', 'Mcp-Session-Id': session });
        assert.equal(ping.status, 200);
        assert.deepEqual(JSON.parse(ping.body), { jsonrpc: '2.0', id: 3, result: {} });
    });
} finally {
    hub.child.kill('SIGTERM');
    await within(hub.exited, 5000, 'the hub exiting').catch(() => hub.child.kill('SIGKILL'));
    api.stop();
}
// The time limits still pending would keep the process alive to their ends.
process.exit(0);
