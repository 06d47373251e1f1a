// The hub under load, through the built binary and the fake Bot API: a storm of
// waits over a full log (a new message wakes them all, another session's search
// stays fast, the hub's memory stays bounded), then a burst of new private chats
// (intake keeps pace and the chat cache file catches up soon after).
// Usage: node hub_load_e2e.mjs QUORVEX_BINARY WORK_DIR (WORK_DIR holds ca.pem, key.pem, cert.pem)

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { startFakeBotApi } from './fake_bot_api.mjs';
import { Client, StreamableHTTPClientTransport, sleep, step, until } from './harness.mjs';

const [binary, work] = process.argv.slice(2);
const bot = (id, name) => ({
    token: `${id}:AAE2e-${name}-secret-token-do-not-leak`,
    bot: { id, is_bot: true, first_name: `${name} bot`, username: `${name}_bot` },
});
const BOTS = { alice: bot(7200001, 'alice'), bob: bot(7200002, 'bob') };
const CHAT = { id: -1005555, type: 'supergroup', title: 'Load Group' };
const PERSON = { id: 42, is_bot: false, first_name: 'Pat', username: 'pat' };
// A full log of long texts, and enough waits that a copy of it per wait shows.
const LOG_FILL = 2000;
const TEXT_BYTES = 1024;
const WAITS = 300;
const WAIT_SESSIONS = 4;
const NEW_CHATS = 2000;

const { api, home, env } = await startFakeBotApi(work, { bots: Object.values(BOTS) });
const cacheFile = path.join(home, '.config', 'quorvex', 'chats.json');
const config = path.join(work, 'agents.toml');
fs.writeFileSync(config, Object.entries(BOTS).map(([n, b]) => `[[agents]]\nname = "${n}"\ntoken = "${b.token}"\n`).join('\n'));

const rssMb = (pid) => Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
const cpuSecs = (pid) => {
    const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100;  // utime + stime, in clock ticks of 1/100 s
};
const cachedChats = () => {
    try { return JSON.parse(fs.readFileSync(cacheFile, 'utf8')).length; } catch { return 0; }
};

const child = spawn(binary, ['--hub', '127.0.0.1:0', '--config', config], { env, stdio: ['ignore', 'ignore', 'pipe'] });
let stderr = '';
child.stderr.on('data', (chunk) => { stderr += chunk; });
const clients = [];
const connect = async (url) => {
    const client = new Client({ name: 'quorvex-load-e2e', version: '1.0.0' });
    await client.connect(new StreamableHTTPClientTransport(new URL(url)));
    clients.push(client);
    return client;
};
const textOf = (result) => {
    assert.ok(!result.isError, result.content[0].text);
    return result.content[0].text;
};
const call = async (client, name, args = {}, options = {}) =>
    textOf(await client.callTool({ name, arguments: args }, undefined, options));

let failed = false;
try {
    const found = await until('no listening line', () => /MCP hub listening on http:\/\/(\S+)\/mcp/.exec(stderr), 10000);
    const origin = found[1];
    const bob = await connect(`http://${origin}/mcp/bob`);
    const waiters = await Promise.all(Array.from({ length: WAIT_SESSIONS }, () => connect(`http://${origin}/mcp/alice`)));

    await step(`a log of ${LOG_FILL} messages of ${TEXT_BYTES} bytes fills`, async () => {
        for (let i = 1; i <= LOG_FILL; ++i) api.personSays(CHAT, PERSON, `fill ${i} ${'x'.repeat(TEXT_BYTES)}`);
        await until('the last message not logged', async () =>
            (await call(bob, 'search_messages', { query: `fill ${LOG_FILL} `, limit: 1 })).includes(`fill ${LOG_FILL} `), 20000, 200);
    });

    let waits;
    let replies = 0;
    await step(`${WAITS} waits over the whole log sleep with the hub's memory bounded`, async () => {
        const before = rssMb(child.pid);
        waits = Array.from({ length: WAITS }, (_, i) => call(waiters[i % WAIT_SESSIONS], 'wait_for_reply',
            { after_seq: 0, only_addressed: true, timeout_secs: 60 }, { timeout: 90000 }).then((text) => {
            ++replies;
            return text;
        }));
        await sleep(1500);
        assert.equal(replies, 0, 'a wait ended though nothing was addressed to it');
        const grown = rssMb(child.pid) - before;
        // A copy of the log's entries and senders per wait would be some 600 KB each, 180 MB in all.
        assert.ok(grown < 60, `the hub grew by ${grown.toFixed(1)} MB`);
    }, () => ` (hub RSS ${rssMb(child.pid).toFixed(0)} MB)`);

    let searchMs = 0;
    await step("a message no wait wants wakes them all, and another session's search stays fast", async () => {
        const cpu = cpuSecs(child.pid);
        api.personSays(CHAT, PERSON, 'chatter nobody waits for');
        await sleep(100);  // polled, and the waits woken
        const started = Date.now();
        const hits = await call(bob, 'search_messages', { query: 'chatter nobody', limit: 5 });
        searchMs = Date.now() - started;
        assert.match(hits, /chatter nobody waits for/);
        assert.ok(searchMs < 1000, `search took ${searchMs} ms`);
        await sleep(500);
        const spent = cpuSecs(child.pid) - cpu;
        assert.ok(spent < 2, `the hub spent ${spent} s of processor time on one message`);
        assert.equal(replies, 0);
    }, () => ` (search ${searchMs} ms)`);

    await step('a message addressed to the agent ends every wait with it', async () => {
        api.personSays(CHAT, PERSON, '@alice_bot the answer everyone waited for');
        const texts = await Promise.race([Promise.all(waits), sleep(15000).then(() => { throw new Error(`${replies} of ${WAITS} waits ended`); })]);
        for (const text of texts) {
            assert.match(text, /the answer everyone waited for/);
            assert.doesNotMatch(text, /fill \d+ /);
        }
    });

    let intakeMs = 0;
    let cacheMs = 0;
    await step(`${NEW_CHATS} new private chats: intake keeps pace and the chat cache catches up`, async () => {
        const started = Date.now();
        for (let i = 0; i < NEW_CHATS; ++i) {
            const user = { id: 900000 + i, is_bot: false, first_name: `Stranger ${i}` };
            api.personSays({ id: 900000 + i, type: 'private', first_name: `Stranger ${i}` }, user, 'hello bot');
        }
        await until('the updates not fetched', () => api.updates.length === 0, 20000, 10);
        intakeMs = Date.now() - started;
        await until('the cache file behind', () => cachedChats() === NEW_CHATS + 1, 10000, 20);
        cacheMs = Date.now() - started;
        assert.ok(intakeMs < 5000, `intake took ${intakeMs} ms`);
        assert.ok(cacheMs - intakeMs < 2500, `the file caught up ${cacheMs - intakeMs} ms after the intake`);
    }, () => ` (intake ${intakeMs} ms, file ${cacheMs} ms)`);
} catch (e) {
    failed = true;
    console.error(e);
} finally {
    await Promise.all(clients.map((c) => c.close().catch(() => {})));
    child.kill('SIGKILL');
    api.stop();
}
if (failed) console.error(`--- hub standard error ---\n${stderr.slice(-4000)}`);
process.exit(failed ? 1 : 0);
