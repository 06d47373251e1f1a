// The binary in stdio mode against a Bot API that answers sendMessage two bytes a
// second under a Content-Length of 1 MB: fast enough for the stall limit, far too
// slow ever to end. The tool call ends at the call deadline (120 s in the program,
// shortened here to 3 s through its test variable) with the transport failure, and the
// poller goes on meanwhile.
// Usage: node trickled_answer_e2e.mjs QUORVEX_BINARY WORK_DIR (WORK_DIR holds ca.pem, key.pem, cert.pem)

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { FakeBotApi } from './fake_bot_api.mjs';
import { Client, endStdioScenario, sleep, stdioSession, step, until } from './harness.mjs';

const [binary, work] = process.argv.slice(2);
const TOKEN = '7000004:AATrickled-secret-do-not-leak';
const BOT = { id: 7000004, is_bot: true, first_name: 'Trickle Bot', username: 'trickle_bot' };
const CHAT = { id: -1005680, type: 'supergroup', title: 'Trickle Group' };
const ALICE = { id: 42, is_bot: false, first_name: 'Alice', username: 'alice' };
// The deadline for a call that is no long poll, the fake's patience, and room for a loaded machine.
const DEADLINE_MS = 3_000;
const KEPT_UP_MS = 30_000;
const SLACK_MS = 10_000;

const trickles = new Set();
const api = new FakeBotApi({
    key: fs.readFileSync(path.join(work, 'key.pem')),
    cert: fs.readFileSync(path.join(work, 'cert.pem')),
    token: TOKEN,
    bot: BOT,
    intercept: ({ method, res }) => {
        if (method !== 'sendMessage') return false;
        res.writeHead(200, { 'content-type': 'application/json', 'content-length': 1_000_000 });
        res.write('{"');
        const started = Date.now();
        const timer = setInterval(() => {
            if (Date.now() - started > KEPT_UP_MS) res.destroy();
            else res.write('  ');
        }, 1000);
        trickles.add(timer);
        res.on('close', () => { clearInterval(timer); trickles.delete(timer); });
        return true;
    },
});
const proxy = await api.start();

const session = stdioSession({
    binary, work, token: TOKEN, proxy, env: { QUORVEX_TEST_API_CALL_DEADLINE_MS: String(DEADLINE_MS) },
});
const client = new Client({ name: 'quorvex-trickled-e2e', version: '1.0.0' });
const call = async (name, args, options) =>
    (await client.callTool({ name, arguments: args }, undefined, options)).content[0].text;

let failed = false;
let tookMs;
try {
    await client.connect(session.transport);
    api.personSays(CHAT, ALICE, 'Say something, slowly.');
    // Until the poller has delivered it, no chat is known and the call is refused.
    await until("the person's message in get_conversation",
        async () => (await call('get_conversation', {}).catch(() => '')).includes('slowly'), 5000);

    await step('a send whose answer trickles ends at the deadline with the transport failure', async () => {
        const started = Date.now();
        const outcome = await Promise.race([
            call('send_message', { text: 'hello' }, { timeout: KEPT_UP_MS + SLACK_MS })
                .then((text) => `succeeded: ${text}`, (e) => e.message),
            sleep(DEADLINE_MS + SLACK_MS).then(() => 'still running'),
        ]);
        tookMs = Date.now() - started;
        assert.equal(outcome, 'MCP error -32603: sending request to Telegram sendMessage');
        assert.ok(tookMs >= DEADLINE_MS - 1000, `ended after ${tookMs} ms`);
        assert.equal(api.sent('sendMessage').length, 1);
        await until('the trickled connection closed', () => trickles.size === 0, 5000);
    }, () => (tookMs === undefined ? '' : ` (after ${tookMs} ms)`));

    await step('polling went on meanwhile', async () => {
        api.personSays(CHAT, ALICE, 'Still there?');
        await until('the new message in get_conversation',
            async () => (await call('get_conversation', {})).includes('Still there?'), 5000);
    });
} catch (e) {
    failed = true;
    console.error(e);
} finally {
    for (const timer of trickles) clearInterval(timer);
    await client.close().catch(() => {});
    api.stop();
}

endStdioScenario(session, TOKEN, failed);
