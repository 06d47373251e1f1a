// The binary in stdio mode against a Bot API whose first getMe never answers,
// as a half-open connection does: the bot is polled all the same once the
// poller's getMe limit has passed, a person's message is recorded, and the
// tools' own getMe, asked afresh, gets the record.
// Usage: node stalled_api_e2e.mjs QUORVEX_BINARY WORK_DIR (WORK_DIR holds ca.pem, key.pem, cert.pem)

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { FakeBotApi } from './fake_bot_api.mjs';
import { Client, sleep, stdioSession, step, within } from './harness.mjs';

const [binary, work] = process.argv.slice(2);
const TOKEN = '7000002:AAStalled-secret-token-do-not-leak';
const BOT = { id: 7000002, is_bot: true, first_name: 'Stalled Bot', username: 'stalled_bot' };
const CHAT = { id: -1005678, type: 'supergroup', title: 'Stalled Group' };
const ALICE = { id: 42, is_bot: false, first_name: 'Alice', username: 'alice' };
// The poller's own limit on its first getMe, and room for a loaded machine.
const GET_ME_LIMIT_MS = 10_000;
const SLACK_MS = 5_000;

let getMeCalls = 0;
const api = new FakeBotApi({
    key: fs.readFileSync(path.join(work, 'key.pem')),
    cert: fs.readFileSync(path.join(work, 'cert.pem')),
    token: TOKEN,
    bot: BOT,
    // The first getMe is held open without a byte in answer; later ones are answered.
    intercept: ({ method }) => method === 'getMe' && ++getMeCalls === 1,
});
const proxy = await api.start();

const session = stdioSession({ binary, work, token: TOKEN, proxy });
const client = new Client({ name: 'quorvex-stalled-e2e', version: '1.0.0' });

let failed = false;
let firstPollMs;
try {
    const started = Date.now();
    await client.connect(session.transport);

    await step('getUpdates goes out within the poller\'s getMe limit though getMe hangs', async () => {
        await within(api.waitFor('getMe', 0, SLACK_MS), SLACK_MS, 'the first getMe');
        while (api.polls.length === 0) {
            assert.ok(Date.now() - started < GET_ME_LIMIT_MS + SLACK_MS, 'no getUpdates request yet');
            await sleep(50);
        }
        firstPollMs = Date.now() - started;
        assert.match(session.stderr, /getMe failed \(will retry lazily\): sending request to Telegram getMe: no answer within 10000 ms/);
    }, () => (firstPollMs === undefined ? '' : ` (after ${firstPollMs} ms)`));

    api.personSays(CHAT, ALICE, 'Anyone there?');
    await step("a person's message is recorded and the tools fetch getMe again", async () => {
        let transcript = '';
        for (let i = 0; i < 50 && !transcript.includes('Anyone there?'); ++i) {
            await sleep(100);
            const result = await client.callTool({ name: 'get_conversation', arguments: {} }).catch(() => undefined);
            transcript = result?.content?.[0]?.text ?? '';
        }
        assert.match(transcript, /#1 @alice/);
        assert.match(transcript, /Anyone there\?/);
        const whoami = await client.callTool({ name: 'whoami', arguments: {} });
        assert.match(whoami.content[0].text, /stalled_bot/);
        assert.ok(getMeCalls >= 2, `getMe was asked ${getMeCalls} time(s)`);
    });
} catch (e) {
    failed = true;
    console.error(e);
} finally {
    await client.close().catch(() => {});
    api.stop();
}

if (session.stderr.includes(TOKEN.split(':')[1])) {
    failed = true;
    console.error('FAIL standard error holds the bot token');
}
if (failed) console.error(`--- quorvex standard error ---\n${session.stderr}`);
process.exit(failed ? 1 : 0);
