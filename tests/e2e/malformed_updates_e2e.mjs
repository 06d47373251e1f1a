// Drives the built quorvex binary in stdio mode against a Bot API that answers
// getUpdates with what a JSON library would refuse: half an emoji, bytes that
// are no UTF-8, an update nested too deep, an answer broken as a whole, and the
// last update id there is. Polling must go on past each of them, and never spin.
// Usage: node malformed_updates_e2e.mjs QUORVEX_BINARY WORK_DIR (WORK_DIR holds ca.pem, key.pem, cert.pem)

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { FakeBotApi } from './fake_bot_api.mjs';
import { Client, StdioClientTransport, sleep, step } from './harness.mjs';


const [binary, work] = process.argv.slice(2);
const bot = (id, name) => ({
    token: `${id}:AAE2e-${name}-secret-token-do-not-leak`,
    bot: { id, is_bot: true, first_name: `${name} bot`, username: `${name}_bot` },
});
const LENIENT = bot(7200001, 'lenient');
const TOPMOST = bot(7200002, 'topmost');
const CHAT = { id: -1005678, type: 'supergroup', title: 'E2E Group' };
const ALICE = { id: 42, is_bot: false, first_name: 'Alice', username: 'alice' };
const MAX_ID = '9223372036854775807';  // as text: a JavaScript number cannot hold it

// One update whose message text is written as given: JSON text, or raw bytes.
const update = (id, ...text) => Buffer.concat([
    Buffer.from(`{"update_id":${id},"message":{"message_id":${id},"date":1700000000,` +
        `"chat":${JSON.stringify(CHAT)},"from":${JSON.stringify(ALICE)},"text":`),
    ...text.map((t) => (typeof t === 'string' ? Buffer.from(t) : t)), Buffer.from('}}')]);
const answer = (...updates) => Buffer.concat([
    Buffer.from('{"ok":true,"result":['), ...updates.flatMap((u, i) => (i ? [Buffer.from(','), u] : [u])),
    Buffer.from(']}')]);

// getUpdates answers by token and offset; null leaves the call to the fake's own queue.
const offsets = { [LENIENT.token]: [], [TOPMOST.token]: [] };
const scripted = {
    [LENIENT.token]: (offset) => {
        if (offset === 1) {
            return answer(
                update(1, '"half an emoji \\ud83d"'),
                update(2, '"caf', Buffer.from([0xC3]), ' ok"'),
                update(3, `"deep","x":${'['.repeat(200)}${']'.repeat(200)}`),
                update(4, '"after the deep one"'));
        }
        // Broken as a whole (a bad escape): only its update_ids can still be found.
        if (offset === 5) return answer(update(5, '"lost"'), update(6, '"bad \\q escape"'));
        return null;
    },
    [TOPMOST.token]: () => answer(update(MAX_ID, '"at the top of the range"')),
};

const api = new FakeBotApi({
    key: fs.readFileSync(path.join(work, 'key.pem')),
    cert: fs.readFileSync(path.join(work, 'cert.pem')),
    bots: [LENIENT, TOPMOST],
    intercept: ({ method, body, token, res }) => {
        if (method !== 'getUpdates') return false;
        offsets[token].push(body.offset);
        const raw = scripted[token](body.offset);
        if (raw === null) return false;
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(raw);
        return true;
    },
});
const proxy = await api.start();

const sessions = [];
const start = async (who) => {
    const home = path.join(work, `home-${who.bot.username}`);
    fs.mkdirSync(home, { recursive: true });
    const transport = new StdioClientTransport({
        command: binary,
        args: [],
        env: {
            PATH: process.env.PATH, HOME: home, TELEGRAM_BOT_TOKEN: who.token, HTTPS_PROXY: proxy,
            SSL_CERT_FILE: path.join(work, 'ca.pem'), NO_COLOR: '1',
        },
        stderr: 'pipe',
    });
    const session = { client: new Client({ name: 'quorvex-e2e', version: '1.0.0' }), stderr: '' };
    transport.stderr.on('data', (chunk) => { session.stderr += chunk; });
    sessions.push(session);
    await session.client.connect(transport);
    return session;
};
const conversation = async (session) => {
    const result = await session.client.callTool({ name: 'get_conversation', arguments: {} }).catch(() => null);
    return result?.content?.[0]?.text ?? '';
};
const until = async (what, test, ms = 5000) => {
    for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) {
        const value = await test();
        if (value) return value;
    }
    throw new Error(`${what} within ${ms} ms`);
};

let failed = false;
try {
    const lenient = await start(LENIENT);
    await step("bad updates cost only themselves, and a person's message after them arrives", async () => {
        await until('no poll past the broken answer', () => offsets[LENIENT.token].includes(7));
        api.nextUpdateId = 7;
        api.personSays(CHAT, ALICE, 'Is anyone still listening?');
        const transcript = await until('the message after the bad updates never arrived',
            async () => { const t = await conversation(lenient); return t.includes('still listening') && t; });
        assert.match(transcript, /half an emoji \uFFFD/);
        assert.match(transcript, /caf\uFFFD ok/);
        assert.match(transcript, /after the deep one/);
        assert.doesNotMatch(transcript, /\blost\b|q escape/);
        assert.deepEqual(offsets[LENIENT.token].slice(0, 3), [1, 5, 7]);
        assert.match(lenient.stderr, /skipping update 3, which could not be read: nesting deeper than 128 levels/);
        assert.match(lenient.stderr, /skipping a getUpdates answer that could not be read, up to update 6: parsing Telegram getUpdates response: error decoding response body: invalid escape/);
    });

    const topmost = await start(TOPMOST);
    const window = 3000;
    await step('the last update id there is does not make the poller spin', async () => {
        await until('no first poll', () => offsets[TOPMOST.token].length >= 1);
        await sleep(window);
        const polls = offsets[TOPMOST.token].length;
        assert.ok(polls <= 3, `${polls} getUpdates calls in ${window} ms`);
        assert.equal(offsets[TOPMOST.token][0], 1);
        assert.ok(offsets[TOPMOST.token][1] > 2 ** 62, `offset ${offsets[TOPMOST.token][1]}`);
        const transcript = await conversation(topmost);
        assert.equal(transcript.split('at the top of the range').length - 1, 1, transcript);
    }, () => ` (${offsets[TOPMOST.token].length} calls in ${window} ms)`);
} catch (e) {
    failed = true;
    console.error(e);
} finally {
    for (const s of sessions) await s.client.close().catch(() => {});
    api.stop();
}

for (const who of [LENIENT, TOPMOST]) {
    if (sessions.some((s) => s.stderr.includes(who.token.split(':')[1]))) {
        failed = true;
        console.error('FAIL standard error holds a bot token');
    }
}
if (failed) for (const s of sessions) console.error(`--- quorvex standard error ---\n${s.stderr}`);
process.exit(failed ? 1 : 0);
