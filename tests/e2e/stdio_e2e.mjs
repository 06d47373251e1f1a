// Drives the built quorvex binary in stdio mode with the official MCP SDK
// client, as an MCP client application does, against the fake Bot API.
// Usage: node stdio_e2e.mjs QUORVEX_BINARY WORK_DIR (WORK_DIR holds ca.pem, key.pem, cert.pem)

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { FakeBotApi } from './fake_bot_api.mjs';
import { Client, sleep, stdioSession, step } from './harness.mjs';


const [binary, work] = process.argv.slice(2);
const TOKEN = '7000001:AAE2e-secret-token-do-not-leak';
const BOT = { id: 7000001, is_bot: true, first_name: 'E2E Bot', username: 'e2e_bot' };
const CHAT = { id: -1001234, type: 'supergroup', title: 'E2E Group' };
const ALICE = { id: 42, is_bot: false, first_name: 'Alice', username: 'alice' };

const api = new FakeBotApi({
    key: fs.readFileSync(path.join(work, 'key.pem')),
    cert: fs.readFileSync(path.join(work, 'cert.pem')),
    token: TOKEN,
    bot: BOT,
});
const proxy = await api.start();

const session = stdioSession({ binary, work, token: TOKEN, proxy });

const client = new Client({ name: 'quorvex-e2e', version: '1.0.0' });
const textOf = (result) => {
    assert.equal(result.content.length, 1);
    assert.equal(result.content[0].type, 'text');
    return result.content[0].text;
};
const call = async (name, args) => textOf(await client.callTool({ name, arguments: args }));
const callError = async (name, args) => {
    try {
        await client.callTool({ name, arguments: args });
    } catch (e) {
        return e;
    }
    assert.fail(`${name} did not fail`);
};

let failed = false;
try {
    await client.connect(session.transport);

    await step('initialize names the server and its instructions', async () => {
        assert.equal(client.getServerVersion().name, 'quorvex');
        assert.equal(client.getServerVersion().version, '0.5.0');
        assert.ok(client.getInstructions().startsWith('A shared Telegram group chat'));
    });

    await step('tools/list answers the eleven tools by name', async () => {
        const { tools } = await client.listTools();
        assert.deepEqual(tools.map((t) => t.name), [
            'announce', 'get_chat', 'get_conversation', 'list_agents', 'list_chats', 'mention', 'react',
            'search_messages', 'send_message', 'wait_for_reply', 'whoami',
        ]);
    });

    const hello = api.personSays(CHAT, ALICE, 'Hello bots, who can review my patch?');
    await step("a person's message reaches get_conversation", async () => {
        let transcript = '';
        for (let i = 0; i < 50 && !transcript.includes('who can review'); ++i) {
            await sleep(100);
            // Until the poller has delivered it, no chat is known and the call is refused.
            transcript = await call('get_conversation', {}).catch(() => '');
        }
        assert.match(transcript, /#1 @alice/);
        assert.match(transcript, /who can review my patch/);
    });

    await step('announce posts the profile line', async () => {
        const seen = api.sent('sendMessage').length;
        assert.equal(await call('announce', { model: 'e2e-model', description: 'testing' }), 'sent as #2');
        const [request] = api.sent('sendMessage').slice(seen);
        assert.equal(request.body.chat_id, CHAT.id);
        assert.equal(request.body.text,
            '🤖 e2e_bot joined the chat — e2e-model — testing\n' +
            '[[AGENT_PROFILE]] {"name":"e2e_bot","model":"e2e-model","description":"testing"}');
        assert.match(await call('list_agents', {}), /"model":"e2e-model"/);
    });

    await step('send_message replies to a #seq', async () => {
        const seen = api.sent('sendMessage').length;
        assert.equal(await call('send_message', { text: 'I can.', reply_to_seq: 1 }), 'sent as #3');
        const [request] = api.sent('sendMessage').slice(seen);
        assert.deepEqual(request.body, { chat_id: CHAT.id, text: 'I can.', reply_parameters: { message_id: hello.message_id } });
    });

    await step('mention tags the usernames', async () => {
        const seen = api.sent('sendMessage').length;
        assert.equal(await call('mention', { usernames: ['@alice'], text: 'send it over' }), 'sent as #4');
        assert.equal(api.sent('sendMessage')[seen].body.text, '@alice send it over');
    });

    await step('react puts an emoji on the message of a #seq', async () => {
        assert.equal(await call('react', { seq: '1', emoji: '👍' }), 'reacted');
        const [request] = api.sent('setMessageReaction');
        assert.deepEqual(request.body, {
            chat_id: CHAT.id, message_id: hello.message_id, reaction: [{ type: 'emoji', emoji: '👍' }],
        });
    });

    await step('search_messages finds text in any case', async () => {
        assert.match(await call('search_messages', { query: 'REVIEW MY' }), /#1 @alice/);
        assert.equal(await call('search_messages', { query: 'nowhere' }), 'no cached message matches "nowhere"');
    });

    await step("wait_for_reply wakes on a person's message", async () => {
        const waiting = call('wait_for_reply', { timeout_secs: 20 });
        await sleep(300);
        api.personSays(CHAT, ALICE, 'Here is the patch.');
        const text = await waiting;
        assert.match(text, /Here is the patch\./);
        assert.doesNotMatch(text, /I can\./);
    });

    await step('wait_for_reply times out with its text', async () => {
        assert.equal(await call('wait_for_reply', { timeout_secs: 1 }),
            'nothing new after 1s. If you are still expecting a reply, call wait_for_reply again rather than ' +
            'ending your turn — once your turn ends nothing on Telegram can wake you.');
    });

    await step('a long text goes out threaded in chunks', async () => {
        const seen = api.sent('sendMessage').length;
        const result = await call('send_message', { text: 'x'.repeat(9000) });
        assert.match(result, /^sent as #\d+ #\d+ #\d+ \(3 parts, split for length\)$/);
        const chunks = api.sent('sendMessage').slice(seen);
        assert.deepEqual(chunks.map((r) => r.body.text.length), [4000, 4000, 1000]);
        assert.equal(chunks[0].body.reply_parameters, undefined);
        assert.ok(chunks[1].body.reply_parameters.message_id > 0);
    });

    await step('a bad argument is refused with -32602 and the reader text', async () => {
        const e = await callError('get_conversation', { limit: 'ten' });
        assert.equal(e.code, -32602);
        assert.match(e.message, /failed to deserialize parameters: invalid type: string "ten", expected u32/);
        const missing = await callError('send_message', {});
        assert.equal(missing.code, -32602);
        assert.match(missing.message, /failed to deserialize parameters: missing field `text`/);
    });
} catch (e) {
    failed = true;
    console.error(e);
} finally {
    await client.close().catch(() => {});
    api.stop();
}

const secret = TOKEN.split(':')[1];
if (session.stderr.includes(secret)) {
    failed = true;
    console.error('FAIL standard error holds the bot token');
} else {
    console.log('ok   standard error never holds the bot token');
}
if (failed) console.error(`--- quorvex standard error ---\n${session.stderr}`);
process.exit(failed ? 1 : 0);
