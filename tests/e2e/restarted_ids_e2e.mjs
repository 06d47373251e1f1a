// Drives the built quorvex binary in stdio mode against a Bot API that, after a
// quiet spell, restarts its update ids far below the last one the bot consumed,
// as Telegram may after a week without updates. One server hands the new ids out
// past the bot's higher offset; the other holds them back until a request sends
// no offset (or one below them). Either way every message must be recorded.
// Usage: node restarted_ids_e2e.mjs QUORVEX_BINARY WORK_DIR (WORK_DIR holds ca.pem, key.pem, cert.pem)

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { FakeBotApi } from './fake_bot_api.mjs';
import { Client, sleep, stdioSession, step } from './harness.mjs';

const [binary, work] = process.argv.slice(2);
const bot = (id, name) => ({
    token: `${id}:AAE2e-${name}-secret-token-do-not-leak`,
    bot: { id, is_bot: true, first_name: `${name} bot`, username: `${name}_bot` },
});
const HANDS = bot(7300001, 'hands');
const HOLDS = bot(7300002, 'holds');
const CHAT = { id: -1005679, type: 'supergroup', title: 'E2E Group' };
const ALICE = { id: 42, is_bot: false, first_name: 'Alice', username: 'alice' };
const RESTARTED = 10;  // messages sent after the restart
const LONG_POLL_MS = 2000;  // the longest this fake holds an empty getUpdates

// One bot's side of getUpdates: the updates it holds unconfirmed, the highest id
// it has issued, and what it does with an offset past every id it issued.
class Sequence {
    constructor(pastOffset) {
        this.pastOffset = pastOffset;  // 'hands' them out anyway, or 'holds' them back
        this.pending = [];
        this.nextId = 1000;
        this.top = 0;
        this.nextMessageId = 1;
        this.offsets = [];  // the offset of every request; null for none
        this.waiting = [];  // long polls: { offset, finish }
    }

    // What a request with `offset` gets now (an empty list: nothing yet).
    answer(offset) {
        if (offset !== undefined && offset > this.top + 1) return this.pastOffset === 'hands' ? this.pending : [];
        if (offset !== undefined) this.pending = this.pending.filter((u) => u.update_id >= offset);
        return this.pending;
    }

    // Forgets every id it issued: the next update has `id`.
    restartAt(id) {
        this.nextId = id;
        this.top = id - 1;
    }

    says(text) {
        const message = {
            message_id: this.nextMessageId++, date: Math.floor(Date.now() / 1000), chat: CHAT, from: ALICE, text,
        };
        this.top = this.nextId;
        this.pending.push({ update_id: this.nextId++, message });
        for (const w of [...this.waiting]) {
            const ready = this.answer(w.offset);
            if (ready.length) w.finish(ready);
        }
    }

    poll(body, reply) {
        this.offsets.push(body.offset ?? null);
        const ready = this.answer(body.offset);
        if (ready.length) { reply({ ok: true, result: ready }); return; }
        const waiter = { offset: body.offset };
        const timer = setTimeout(() => waiter.finish([]), Math.min((body.timeout ?? 0) * 1000, LONG_POLL_MS));
        waiter.finish = (batch) => {
            clearTimeout(timer);
            this.waiting = this.waiting.filter((w) => w !== waiter);
            reply({ ok: true, result: batch });
        };
        this.waiting.push(waiter);
    }

    stop() { for (const w of [...this.waiting]) w.finish([]); }
}

const sequences = { [HANDS.token]: new Sequence('hands'), [HOLDS.token]: new Sequence('holds') };
const api = new FakeBotApi({
    key: fs.readFileSync(path.join(work, 'key.pem')),
    cert: fs.readFileSync(path.join(work, 'cert.pem')),
    bots: [HANDS, HOLDS],
    intercept: ({ method, body, token, reply }) => {
        if (method !== 'getUpdates') return false;
        sequences[token].poll(body, reply);
        return true;
    },
});
const proxy = await api.start();

const sessions = [];
const start = async (who) => {
    const session = stdioSession({ binary, work, token: who.token, proxy });
    session.client = new Client({ name: 'quorvex-e2e', version: '1.0.0' });
    sessions.push(session);
    await session.client.connect(session.transport);
    return session;
};
const conversation = async (session) => {
    const result = await session.client.callTool({ name: 'get_conversation', arguments: {} }).catch(() => null);
    return result?.content?.[0]?.text ?? '';
};
const until = async (what, test, ms) => {
    for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
        const value = await test();
        if (value) return value;
    }
    throw new Error(`${what} within ${ms} ms`);
};
const countOf = (transcript, tag) => new Set(transcript.match(new RegExp(`${tag} #\\d+`, 'g')) ?? []).size;

let failed = false;
try {
    for (const [who, name] of [[HANDS, 'hands the lower ids out anyway'], [HOLDS, 'holds back ids below the offset']]) {
        const sequence = sequences[who.token];
        const tag = `restarted-${who.bot.username}`;
        let recorded = 0;
        // Each server on its own: one that fails does not hide how the other fares.
        await step(`a server that ${name}: every message after the restart is recorded`, async () => {
            const session = await start(who);
            sequence.says('before the quiet week');
            await until('the message before the restart never arrived',
                async () => (await conversation(session)).includes('before the quiet week'), 10000);
            // The bot's offset is now 1001; the server forgets its ids and starts at 400.
            sequence.restartAt(400);
            for (let i = 1; i <= RESTARTED; ++i) {
                sequence.says(`${tag} #${i}`);
                await sleep(100);
            }
            // Room for a long poll with the offset, then one without.
            const transcript = await until(`not all ${RESTARTED} messages arrived`, async () => {
                const t = await conversation(session);
                recorded = countOf(t, tag);
                return recorded === RESTARTED && t;
            }, 3 * LONG_POLL_MS + 5000).catch((e) => { throw new Error(`${e.message}: ${recorded} recorded`); });
            // Each once: what was handed over again is not recorded twice.
            assert.equal(transcript.match(new RegExp(`${tag} #1(?!\\d)`, 'g')).length, 1, transcript);
            assert.ok(sequence.offsets.includes(400 + RESTARTED), `offsets ${sequence.offsets.join(' ')}`);
            // One at a time: the sessions share their home.
            await session.client.close();
        }, () => ` (${recorded} of ${RESTARTED} recorded)`).catch((e) => {
            failed = true;
            console.error(e);
        });
    }
} catch (e) {
    failed = true;
    console.error(e);
} finally {
    for (const s of sessions) await s.client.close().catch(() => {});
    for (const s of Object.values(sequences)) s.stop();
    api.stop();
}

for (const who of [HANDS, HOLDS]) {
    if (sessions.some((s) => s.stderr.includes(who.token.split(':')[1]))) {
        failed = true;
        console.error('FAIL standard error holds a bot token');
    }
}
if (failed) for (const s of sessions) console.error(`--- quorvex standard error ---\n${s.stderr}`);
process.exit(failed ? 1 : 0);
