// Drives the built quorvex binary in hub mode while a local process floods its
// tables: heartbeats of made-up client ids and MCP handshakes that go no further.
// The tables stop at their caps and the clients in use are not pushed out.
// Usage: node capped_tables_e2e.mjs QUORVEX_BINARY WORK_DIR (WORK_DIR holds ca.pem, key.pem, cert.pem)

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { startFakeBotApi } from './fake_bot_api.mjs';
import { Client, StreamableHTTPClientTransport, sleep, step, within } from './harness.mjs';

const [binary, work] = process.argv.slice(2);
const BOT = {
    token: '7300001:AAE2e-alice-secret-token-do-not-leak',
    bot: { id: 7300001, is_bot: true, first_name: 'alice bot', username: 'alice_bot' },
};
const MAX_CLIENTS = 4096;  // the hub's cap on its client table
const FLOOD = 5000;        // past both caps (4096 each)

const { api, env } = await startFakeBotApi(work, { bots: [BOT] });
const config = path.join(work, 'agents.toml');
fs.writeFileSync(config, `[[agents]]\nname = "alice"\ntoken = "${BOT.token}"\n`);

const hub = spawn(binary, ['--hub', '127.0.0.1:0', '--config', config], { env, stdio: ['ignore', 'ignore', 'pipe'] });
let stderr = '';
hub.stderr.on('data', (chunk) => { stderr += chunk; });

// `count` requests made by `make(i)`, 32 at a time; the statuses seen, with how often.
const flood = async (count, make) => {
    const statuses = {};
    let next = 0;
    await Promise.all(Array.from({ length: 32 }, async () => {
        while (next < count) {
            const answer = await make(next++);
            await answer.arrayBuffer();
            statuses[answer.status] = (statuses[answer.status] ?? 0) + 1;
        }
    }));
    return statuses;
};
const initialize = JSON.stringify({
    jsonrpc: '2.0', id: 0, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'flood', version: '1' } },
});

let failed = false;
try {
    let origin;
    for (const end = Date.now() + 10000; !origin && Date.now() < end; await sleep(50))
        origin = /MCP hub listening on http:\/\/(\S+)\/mcp — agents:/.exec(stderr)?.[1];
    assert.ok(origin, `no listening line:\n${stderr}`);
    const health = async () => (await fetch(`http://${origin}/health`)).text();
    const client = new Client({ name: 'quorvex-capped-e2e', version: '1.0.0' });
    await client.connect(new StreamableHTTPClientTransport(new URL(`http://${origin}/mcp?agent=alice`)));
    const whoami = async (c) => (await c.callTool({ name: 'whoami', arguments: {} })).content[0].text;
    assert.match(await whoami(client), /alice_bot/);

    await step('made-up client ids past the cap: the table stops at it', async () => {
        const statuses = await within(flood(FLOOD, (i) => fetch(`http://${origin}/clients/${100000 + i}/heartbeat`, { method: 'POST' })),
            20000, 'the heartbeat flood');
        assert.deepEqual(statuses, { 200: FLOOD });
        assert.match(await health(), new RegExp(` clients=${MAX_CLIENTS} `));
    });

    await step('handshakes that go no further, past the cap: the session in use stays, new ones open', async () => {
        const statuses = await within(flood(FLOOD, () => fetch(`http://${origin}/mcp?agent=alice`, {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' },
            body: initialize,
        })), 20000, 'the handshake flood');
        assert.deepEqual(statuses, { 200: FLOOD });
        assert.match(await whoami(client), /alice_bot/);
        const late = new Client({ name: 'quorvex-capped-e2e-late', version: '1.0.0' });
        await late.connect(new StreamableHTTPClientTransport(new URL(`http://${origin}/mcp?agent=alice`)));
        assert.match(await whoami(late), /alice_bot/);
        await late.close();
    });
    await client.close();
} catch (e) {
    failed = true;
    console.error(e);
    console.error(`hub log:\n${stderr}`);
} finally {
    hub.kill('SIGKILL');
    api.stop();
}
process.exit(failed ? 1 : 0);
