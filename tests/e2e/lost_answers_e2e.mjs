// The binary in stdio mode against a Bot API that reads a request arriving on a
// kept-alive connection and then closes that connection without a word: a call
// that may have taken effect (sendMessage with and without a reply target,
// setMessageReaction) reaches the Bot API once and its tool reports the failure,
// while a call that only reads (getChat) is sent again and answered.
// Usage: node lost_answers_e2e.mjs QUORVEX_BINARY WORK_DIR (WORK_DIR holds ca.pem, key.pem, cert.pem)

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { FakeBotApi } from './fake_bot_api.mjs';
import { Client, endStdioScenario, sleep, stdioSession, step, until } from './harness.mjs';

const [binary, work] = process.argv.slice(2);
const TOKEN = '7000003:AALost-answers-secret-do-not-leak';
const BOT = { id: 7000003, is_bot: true, first_name: 'Lost Bot', username: 'lost_bot' };
const CHAT = { id: -1005679, type: 'supergroup', title: 'Lost Answers Group' };
const ALICE = { id: 42, is_bot: false, first_name: 'Alice', username: 'alice' };

// While `dropNext` names a method, the first request of it that comes on a
// connection which already carried one is read and then met with a closed connection.
let dropNext;
let dropped = 0;
const carried = new WeakSet();
const api = new FakeBotApi({
    key: fs.readFileSync(path.join(work, 'key.pem')),
    cert: fs.readFileSync(path.join(work, 'cert.pem')),
    token: TOKEN,
    bot: BOT,
    intercept: ({ method, req }) => {
        const reused = carried.has(req.socket);
        carried.add(req.socket);
        if (method !== dropNext || !reused) return false;
        dropNext = undefined;
        ++dropped;
        req.socket.destroy();
        return true;
    },
});
const proxy = await api.start();

const session = stdioSession({ binary, work, token: TOKEN, proxy });
const client = new Client({ name: 'quorvex-lost-answers-e2e', version: '1.0.0' });
const call = async (name, args) => (await client.callTool({ name, arguments: args })).content[0].text;

let failed = false;
try {
    await client.connect(session.transport);
    api.personSays(CHAT, ALICE, 'Is anyone listening?');
    // Until the poller has delivered it, no chat is known and the call is refused.
    await until("the person's message in get_conversation",
        async () => (await call('get_conversation', {}).catch(() => '')).includes('anyone listening'), 5000);
    // Leaves a kept connection behind for the next request to reuse (a dropped one is gone).
    const warmUp = async () => assert.match(await call('send_message', { text: 'warming up' }), /^sent as #\d+$/);

    const cases = [
        { name: 'send_message', method: 'sendMessage', tool: 'send_message', args: { text: 'posted once' },
            failure: /^MCP error -32603: sending request to Telegram sendMessage$/ },
        { name: 'send_message with a reply target', method: 'sendMessage', tool: 'send_message',
            args: { text: 'posted once, as a reply', reply_to_seq: 1 },
            failure: /^MCP error -32603: sending request to Telegram sendMessage$/ },
        { name: 'react', method: 'setMessageReaction', tool: 'react', args: { seq: 1, emoji: '👀' },
            failure: /^MCP error -32603: could not react to that message \(sending request to Telegram setMessageReaction: error sending HTTP request: the connection closed before any answer came/ },
    ];
    for (const c of cases) {
        await step(`${c.name} whose answer is lost reaches the Bot API once and fails`, async () => {
            await warmUp();
            const seen = api.sent(c.method).length;
            const before = dropped;
            dropNext = c.method;
            let outcome;
            try {
                outcome = `succeeded: ${await call(c.tool, c.args)}`;
            } catch (e) {
                assert.equal(e.code, -32603, e.message);
                outcome = e.message;
            }
            assert.equal(dropped, before + 1, 'the request did not come on a kept connection');
            // A resend, were there one, follows at once; give it time to arrive.
            await sleep(500);
            const requests = api.sent(c.method).slice(seen);
            assert.equal(requests.length, 1, `the Bot API saw ${requests.length} ${c.method} requests`);
            assert.match(outcome, c.failure);
        }, () => ` (${c.method} requests seen: ${api.sent(c.method).length})`);
    }

    await step('a lost getChat is asked again and answered', async () => {
        await warmUp();
        const seen = api.sent('getChat').length;
        dropNext = 'getChat';
        const chat = await call('get_chat', { chat_id: CHAT.id });
        assert.match(chat, /supergroup/);
        assert.equal(api.sent('getChat').length - seen, 2);
    });

    await step('the log holds only what Telegram answered', async () => {
        const log = await call('get_conversation', {});
        assert.match(log, /warming up/);
        assert.doesNotMatch(log, /posted once/);
    });
} catch (e) {
    failed = true;
    console.error(e);
} finally {
    await client.close().catch(() => {});
    api.stop();
}

endStdioScenario(session, TOKEN, failed);
