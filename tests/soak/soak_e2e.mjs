// A fault soak of the whole hub: the built quorvex binary in hub mode with three
// agents, one served over Streamable HTTP and two through real `--agent` bridges,
// against the fake Bot API in a private network namespace. The fake delivers a
// stream of people's messages to one supergroup (replies, edits, long texts,
// several scripts, mentions of the agents) in batches, one stream per bot, while
// it answers getUpdates and sendMessage with 429 storms, 5xx and HTML pages,
// connections dropped mid-answer, slow answers and 409 conflicts.
//
// Checked while it runs and at the end: every agent's view holds each message
// exactly once and in order by seq; every addressed message reaches the agent's
// wait_for_reply; every poller comes back within its back-off after each fault
// (and not earlier); the hub's memory stays flat once the log is full; the hub
// and the bridges end as they should; no output holds a bot token.
// Usage: node soak_e2e.mjs QUORVEX_BINARY WORK_DIR (WORK_DIR holds ca.pem, key.pem, cert.pem)

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { FakeBotApi } from '../e2e/fake_bot_api.mjs';
import { Client, StdioClientTransport, StreamableHTTPClientTransport, sleep, step as harnessStep, within } from '../e2e/harness.mjs';


const [binary, work] = process.argv.slice(2);

// ---------------------------------------------------------------- the cast
const LOG_CAPACITY = 2000;
const POLL_RETRY_MS = 5000;
const SLACK_MS = 4000;        // scheduling slack on a loaded machine (CI runs other tests beside this one), on top of each back-off
const EARLY_MS = 150;         // how much sooner than its back-off a poller may come back
const TICK_MS = 350;          // one batch of people's messages per tick
const PER_TICK = 30;
const TICKS_PER_PHASE = 20;
const MAX_LAG = 400;          // no new fault for a bot that has this many updates unconfirmed

const agent = (name, id) => ({
    name, token: `${id}:AASoak-${name}-secret-token-do-not-leak`,
    bot: { id, is_bot: true, first_name: `${name} bot`, username: `${name}_bot` },
});
const AGENTS = [agent('alpha', 7200001), agent('beta', 7200002), agent('gamma', 7200003)];
const CHAT = { id: -1009876543210, type: 'supergroup', title: 'Soak Group' };
const PEOPLE = [
    { id: 501, is_bot: false, first_name: 'Pat', username: 'pat' },
    { id: 5123456789, is_bot: false, first_name: 'Иван', username: 'ivan_petrov' },
    { id: 503, is_bot: false, first_name: '美咲' },
    { id: 504, is_bot: false, first_name: 'محمد', username: 'mohammed' },
    { id: 505, is_bot: false, first_name: 'Ελένη', username: 'eleni' },
    { id: 506, is_bot: false, first_name: 'प्रिया' },
];
const PHRASES = [
    'Could someone look at the failing build?',
    'Привет всем, как дела с релизом?',
    '今日の会議は午後三時からです。資料を確認してください。',
    'هل انتهى الاختبار على الخادم الجديد؟',
    'Καλημέρα σε όλους, ξεκινάμε;',
    'क्या आज समीक्षा होगी?',
    '빌드가 다시 실패했어요, 로그를 봐 주세요',
    'שלום, מה המצב עם הגרסה?',
    'Ça marche — merci ! 🎉',
    'emoji 👩‍💻🚀 and a family 👨‍👩‍👧 in one line',
    'a "quoted" word, a back\\slash and a\ttab',
    'first line\nsecond line\r\nthird line',
];

// A small seeded generator: a failing run can be replayed with SOAK_SEED.
const seed = Number(process.env.SOAK_SEED ?? 20261216);
let state = seed >>> 0;
const random = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};
const pick = (list) => list[Math.floor(random() * list.length)];
const started = Date.now();
const elapsed = () => ((Date.now() - started) / 1000).toFixed(1);

// ---------------------------------------------------------------- what the fake delivered
const violations = [];
const violation = (text) => {
    if (violations.length < 50) console.error(`[${elapsed()}s] ${text}`);
    violations.push(text);
};
const events = [];            // every person's message or edit, in delivery order: { tag, message, addressed }
const byTag = new Map();
const agentMessages = [];     // every message an agent sent: { agent, message_id, message, at }
let nextMessageId = 1000;
const eventTag = (n, edit) => (edit ? `~k${n}e${edit}~` : `~k${n}~`);
const tagsIn = (text) => text.match(/~k\d+(?:e\d+)?~/g) ?? [];

const shownText = (message) => message.text ?? message.caption;
const addressedTo = (message) => {
    const names = new Set();
    for (const a of AGENTS) {
        if (shownText(message).toLowerCase().includes(` @${a.bot.username} `)) names.add(a.name);
        if (message.reply_to_message?.from?.id === a.bot.id) names.add(a.name);
    }
    return names;
};

const longText = (tag) => {
    let text = '';
    while (text.length < 3500) text += `${pick(PHRASES)} `;
    return `${text}${tag}`;
};

// One new event: a person's message (plain, long, a reply, a mention) or an edit of a recent one.
const makeEvent = (big = false) => {
    const now = Math.floor(Date.now() / 1000);
    const r = big ? 1 : random();
    const recent = events.slice(-300).filter((e) => !e.edit);
    if (r < 0.05 && recent.length) {
        const original = pick(recent);
        original.edits = (original.edits ?? 0) + 1;
        const tag = eventTag(original.n, original.edits);
        const keepsMention = shownText(original.message).match(/ @\w+_bot /)?.[0] ?? ' ';
        const message = { ...original.message, edit_date: now + original.edits };
        message[original.message.caption === undefined ? 'text' : 'caption'] = `${pick(PHRASES)}${keepsMention}(edited) ${tag}`;
        return { tag, n: original.n, edit: original.edits, kind: 'edited_message', message };
    }
    const n = events.length + 1;
    const tag = eventTag(n, 0);
    const message = { message_id: nextMessageId++, date: now, chat: CHAT, from: pick(PEOPLE) };
    const sentByAgents = agentMessages.filter((m) => Date.now() - m.at < 8000);
    if (r < 0.09 && sentByAgents.length) {
        const target = pick(sentByAgents);
        message.reply_to_message = target.message;
        message.text = `${pick(PHRASES)} ${tag}`;
    } else if (r < 0.13) {
        message.text = `${pick(PHRASES)} @${pick(AGENTS).bot.username} ${pick(PHRASES)} ${tag}`;
    } else if (r < 0.15) {
        message.text = longText(tag);
    } else if (r < 0.17) {
        // A photo: its caption stands for the text.
        message.photo = [{ file_id: `photo-${n}`, file_unique_id: `u${n}`, width: 90, height: 90 }];
        message.caption = `${pick(PHRASES)} ${tag}`;
    } else if (big) {
        // As long as Telegram allows, in a script of three bytes a character: a batch of these is over a megabyte.
        message.text = `${'会議の資料を確認してください。'.repeat(270)} ${tag}`;
    } else if (r < 0.30 && recent.length) {
        const target = pick(recent).message;
        message.reply_to_message = { message_id: target.message_id, date: target.date, chat: CHAT, from: target.from, text: shownText(target) };
        message.text = `${pick(PHRASES)} ${tag}`;
    } else {
        message.text = `${pick(PHRASES)} ${tag}`;
    }
    return { tag, n, edit: 0, kind: 'message', message };
};

// ---------------------------------------------------------------- the fake's side of each bot
const FAULT_KINDS = ['429', '500', 'html', 'drop', 'reset', 'slow', '409'];
const faultsInjected = Object.fromEntries([...FAULT_KINDS, 'send429', 'send500'].map((k) => [k, 0]));
const expectedWarnings = { pollFailed: 0, pollRateLimit: 0, sendRateLimit: 0 };
let phase = { name: 'start', faults: [] };

class BotStream {
    constructor(a, index) {
        this.agent = a;
        this.queue = [];                       // updates delivered and not yet confirmed by an offset
        this.nextUpdateId = 10000 * (index + 1) + 1;
        this.lastOffset = 0;
        this.open = null;                      // the getUpdates being answered: { res, timer }
        this.last = null;                      // the last answer: { at, lo, hi, kind, checked }
        this.storm = 0;                        // 429 answers still to give in a row
        this.in429Row = 0;
        this.faultsThisPhase = 0;
        this.polls = 0;
        this.gaps = [];                        // { kind, ms }
    }
    push(event) {
        this.queue.push({ update_id: this.nextUpdateId++, [event.kind]: event.message });
    }
    confirmedAll() { return this.queue.length === 0 && this.open !== null; }
}
const streams = new Map(AGENTS.map((a, i) => [a.token, new BotStream(a, i)]));

const json = (res, status, value) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(value));
};
const answered = (stream, kind, lo, hi) => {
    stream.last = { at: Date.now(), lo, hi, kind, checked: false };
    stream.open = null;
};
const answerUpdates = (stream, res, limit) => {
    if (res.writableEnded || res.destroyed) { stream.open = null; return; }
    json(res, 200, { ok: true, result: stream.queue.slice(0, limit) });
    answered(stream, 'ok', 0, SLACK_MS);
};

const chooseFault = (stream) => {
    if (stream.storm > 0) return '429';
    if (!phase.faults.length || stream.faultsThisPhase >= 2 || stream.queue.length > MAX_LAG) return null;
    if (random() > 0.35) return null;
    stream.faultsThisPhase += 1;
    const kind = pick(phase.faults);
    if (kind === '429') stream.storm = 2 + Math.floor(random() * 4);   // 2 to 5 in a row: a 5th exhausts the call's attempts
    return kind;
};

const serveGetUpdates = ({ body, token, req, res }) => {
    const stream = streams.get(token);
    const now = Date.now();
    stream.polls += 1;
    if (stream.last && !stream.last.checked) {
        const gap = now - stream.last.at;
        stream.last.checked = true;
        stream.gaps.push({ kind: stream.last.kind, ms: gap });
        if (stream.last.warnsUnlessRetried && gap >= POLL_RETRY_MS - EARLY_MS) expectedWarnings.pollFailed += 1;
        if (gap < stream.last.lo - EARLY_MS || gap > stream.last.hi) {
            violation(`${stream.agent.name}: getUpdates came back ${gap} ms after a ${stream.last.kind} answer (expected ${stream.last.lo}..${stream.last.hi} ms)`);
        }
    }
    if (stream.open) {
        violation(`${stream.agent.name}: a second getUpdates while one is still open`);
        clearTimeout(stream.open.timer);
        answerUpdates(stream, stream.open.res, 0);
    }
    // No offset asks for the earliest unconfirmed update and confirms nothing.
    if (body.offset !== undefined) {
        const { offset } = body;
        if (offset < stream.lastOffset) violation(`${stream.agent.name}: offset went back from ${stream.lastOffset} to ${offset}`);
        if (offset > stream.nextUpdateId) violation(`${stream.agent.name}: offset ${offset} beyond the last update delivered`);
        stream.lastOffset = offset;
        stream.queue = stream.queue.filter((u) => u.update_id >= offset);
    }
    const limit = body.limit ?? 100;
    stream.open = { res, timer: undefined };

    const kind = chooseFault(stream);
    if (kind !== '429') stream.in429Row = 0;
    if (kind) faultsInjected[kind] += 1;
    switch (kind) {
        case '429': {
            stream.storm -= 1;
            stream.in429Row += 1;
            // retry_after 1 or 2, or 0 or none at all, which both mean 1 s.
            const retryAfter = pick([0, 1, 1, 2, 2, undefined]);
            // Attempts 1 to 4 of a call wait; the fifth fails the call, which pauses 5 s.
            const exhausted = stream.in429Row % 5 === 0;
            if (exhausted) expectedWarnings.pollFailed += 1; else expectedWarnings.pollRateLimit += 1;
            json(res, 429, { ok: false, error_code: 429, description: `Too Many Requests: retry after ${retryAfter ?? 1}`,
                ...(retryAfter === undefined ? {} : { parameters: { retry_after: retryAfter } }) });
            const wait = exhausted ? POLL_RETRY_MS : Math.max(retryAfter ?? 1, 1) * 1000;
            answered(stream, `429 (retry_after ${retryAfter}${exhausted ? ', fifth in a row' : ''})`, wait, wait + SLACK_MS);
            return;
        }
        case '500':
            json(res, 500, { ok: false, error_code: 500, description: 'Internal Server Error' });
            break;
        case 'html':
            res.writeHead(502, { 'content-type': 'text/html' });
            res.end('<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body><center><h1>502 Bad Gateway</h1></center></body>\r\n</html>\r\n');
            break;
        case '409':
            json(res, 409, { ok: false, error_code: 409, description: 'Conflict: terminated by other getUpdates request; make sure that only one bot instance is running' });
            break;
        case 'drop': {
            const text = JSON.stringify({ ok: true, result: stream.queue.slice(0, limit) });
            res.writeHead(200, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
            res.write(text.slice(0, Math.floor(text.length / 2)), () => req.socket.destroy());
            break;
        }
        case 'reset':
            // Closed before any byte of an answer: the client may send the request again at once on a
            // fresh connection (a keep-alive connection closed under it), or fail and pause.
            req.socket.destroy();
            answered(stream, kind, 0, POLL_RETRY_MS + SLACK_MS);
            stream.last.warnsUnlessRetried = true;
            return;
        case 'slow': {
            const delay = 2000 + Math.floor(random() * 2000);
            stream.open.timer = setTimeout(() => answerUpdates(stream, res, limit), delay);
            return;
        }
        default: {
            if (stream.queue.length) { answerUpdates(stream, res, limit); return; }
            // Held until the next batch, or answered empty well within the client's long-poll bound.
            stream.open.timer = setTimeout(() => answerUpdates(stream, res, limit), 25000);
            stream.open.limit = limit;
            return;
        }
    }
    expectedWarnings.pollFailed += 1;
    answered(stream, kind, POLL_RETRY_MS, POLL_RETRY_MS + SLACK_MS);
};

const sendFaults = new Map();   // token → { at, text } of the last 429 given to sendMessage
const serveSendMessage = ({ body, token, bot, res }) => {
    const now = Date.now();
    const pending = sendFaults.get(token);
    if (pending) {
        sendFaults.delete(token);
        const gap = now - pending.at;
        if (gap < 1000 - EARLY_MS || gap > 1000 + SLACK_MS) violation(`${bot.username}: sendMessage retried ${gap} ms after a 429 with retry_after 1`);
        if (body.text !== pending.text) violation(`${bot.username}: the retried sendMessage carries another text`);
    } else if (phase.faults.length && random() < 0.1) {
        faultsInjected.send500 += 1;
        json(res, 500, { ok: false, error_code: 500, description: 'Internal Server Error' });
        return;
    } else if (phase.faults.length && random() < 0.3) {
        faultsInjected.send429 += 1;
        expectedWarnings.sendRateLimit += 1;
        sendFaults.set(token, { at: now, text: body.text });
        json(res, 429, { ok: false, error_code: 429, description: 'Too Many Requests: retry after 1', parameters: { retry_after: 1 } });
        return;
    }
    const message = { message_id: nextMessageId++, date: Math.floor(now / 1000), chat: CHAT, from: bot, text: body.text };
    const a = AGENTS.find((x) => x.token === token);
    agentMessages.push({ agent: a.name, message_id: message.message_id, message, at: now });
    json(res, 200, { ok: true, result: message });
};

const api = new FakeBotApi({
    key: fs.readFileSync(path.join(work, 'key.pem')),
    cert: fs.readFileSync(path.join(work, 'cert.pem')),
    bots: AGENTS.map((a) => ({ token: a.token, bot: a.bot })),
    intercept: (request) => {
        if (request.method === 'getUpdates') { serveGetUpdates(request); return true; }
        if (request.method === 'sendMessage') { serveSendMessage(request); return true; }
        return false;
    },
});
const proxy = await api.start();

// Delivers `count` new events to every bot at once: one batch per held poll.
const deliver = (count, big = false) => {
    for (let i = 0; i < count; ++i) {
        const event = makeEvent(big);
        event.addressed = addressedTo(event.message);
        events.push(event);
        byTag.set(event.tag, event);
        for (const s of streams.values()) s.push(event);
    }
    for (const s of streams.values()) {
        if (s.open && s.open.limit !== undefined) {
            clearTimeout(s.open.timer);
            answerUpdates(s, s.open.res, s.open.limit);
        }
    }
};

// A poller that never comes back after an answer is deaf: noticed here, not only at its next poll.
const watchdog = setInterval(() => {
    try { rssSamples.push({ delivered: events.length, rss: rss() }); } catch { /* the hub has ended */ }
    for (const s of streams.values()) {
        if (!s.open && s.last && !s.last.checked && Date.now() - s.last.at > s.last.hi + 1000) {
            s.last.checked = true;
            violation(`${s.agent.name}: no getUpdates within ${s.last.hi + 1000} ms of a ${s.last.kind} answer`);
        }
    }
}, 500);

// ---------------------------------------------------------------- the hub and its clients
const home = path.join(work, 'home');
fs.mkdirSync(home, { recursive: true });
const env = { PATH: process.env.PATH, HOME: home, HTTPS_PROXY: proxy, SSL_CERT_FILE: path.join(work, 'ca.pem'), NO_COLOR: '1' };
const config = path.join(work, 'agents.toml');
fs.writeFileSync(config, AGENTS.map((a) => `[[agents]]\nname = "${a.name}"\ntoken = "${a.token}"\n`).join('\n'));

const hub = { stderr: '', ended: null };
// The hub as shipped: it keeps one malloc arena itself, so its resident size shows what it holds and
// a leak stands out.
hub.child = spawn(binary, ['--hub', '127.0.0.1:0', '--idle-shutdown', '1', '--config', config],
    { env, stdio: ['ignore', 'pipe', 'pipe'] });
hub.child.stdout.on('data', (chunk) => { hub.stderr += chunk; });
hub.child.stderr.on('data', (chunk) => { hub.stderr += chunk; });
hub.exit = new Promise((resolve) => hub.child.on('exit', (code, signal) => { hub.ended = { code, signal }; resolve(hub.ended); }));
const rss = () => {
    const status = fs.readFileSync(`/proc/${hub.child.pid}/status`, 'utf8');
    return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]);
};

const answers = [];           // every tool answer's text, for the token check
const session = (a, client) => ({
    a, client,
    async call(name, args = {}, ms = 30000, signal = undefined) {
        const result = await within(client.callTool({ name, arguments: args }, undefined, { timeout: ms, signal }), ms + 5000, `${a.name} ${name}`);
        assert.equal(result.content.length, 1);
        const text = result.content[0].text;
        answers.push(text);
        assert.ok(!result.isError, text);
        return text;
    },
});
const bridges = [];
let failed = false;
const agents = [];
const step = (name, body) => harnessStep(name, body, () => ` [${elapsed()}s]`);

// ---------------------------------------------------------------- the views
const sentSeqs = new Map();   // seq → { agent, text (single messages only) }
const seenSeq = new Map();    // seq → identity of the entry, over every view read
const seenTag = new Map();    // tag → seq, over every view read

const readView = async (s) => {
    const text = await s.call('get_conversation', { limit: LOG_CAPACITY, include_announcements: true, include_json: true });
    return JSON.parse(text).messages;
};
// One agent's view: consecutive seqs; people's messages a run of the delivered stream, in order,
// each exactly as delivered; agents' messages where the send put them; every entry the same
// in every view read so far.
const checkView = (name, view, { complete }) => {
    for (let i = 1; i < view.length; ++i) {
        if (view[i].seq !== view[i - 1].seq + 1) violation(`${name}: seq ${view[i].seq} follows ${view[i - 1].seq}`);
    }
    let previous = -1;
    for (const m of view) {
        const identity = `${m.message_id}|${m.from}|${m.text}`;
        const known = seenSeq.get(m.seq);
        if (known !== undefined && known !== identity) violation(`${name}: #${m.seq} changed between views`);
        seenSeq.set(m.seq, identity);
        if (!m.from_is_human) {
            const sent = sentSeqs.get(m.seq);
            if (!sent) { if (complete) violation(`${name}: #${m.seq} from ${m.from} is no message an agent was told it sent`); continue; }
            if (sent.text !== undefined && sent.text !== m.text) violation(`${name}: #${m.seq} holds another text than was sent`);
            continue;
        }
        const tags = tagsIn(m.text ?? '');
        const event = byTag.get(tags[tags.length - 1]);
        if (!event) { violation(`${name}: #${m.seq} is no message the people sent: ${JSON.stringify(m).slice(0, 200)}`); continue; }
        const index = events.indexOf(event);
        if (previous !== -1 && index !== previous + 1) violation(`${name}: #${m.seq} (${event.tag}) follows event ${previous + 1} instead of event ${previous + 2}`);
        previous = index;
        if (m.text !== shownText(event.message)) violation(`${name}: #${m.seq} text differs from what was delivered (${event.tag})`);
        if (m.message_id !== event.message.message_id) violation(`${name}: #${m.seq} message id ${m.message_id}, delivered ${event.message.message_id}`);
        if ((m.reply_to?.message_id ?? null) !== (event.message.reply_to_message?.message_id ?? null)) violation(`${name}: #${m.seq} reply target differs`);
        const other = seenTag.get(event.tag);
        if (other !== undefined && other !== m.seq) violation(`${name}: ${event.tag} logged twice, as #${other} and #${m.seq}`);
        seenTag.set(event.tag, m.seq);
    }
    if (complete && previous !== events.length - 1) violation(`${name}: the view ends at event ${previous + 1} of ${events.length}`);
};

// ---------------------------------------------------------------- wait_for_reply
const waiters = new Map();   // agent name → { seen: Set of tags, after, stop, loop }
const startWaiter = (s) => {
    const w = { seen: new Set(), after: 0, stop: false, calls: 0 };
    w.loop = (async () => {
        while (!w.stop) {
            w.abort = new AbortController();
            const text = await s.call('wait_for_reply', { only_addressed: true, after_seq: w.after, timeout_secs: 4 }, 30000, w.abort.signal)
                .catch((e) => { if (w.stop) return ''; throw e; });
            w.calls += 1;
            if (text.startsWith('nothing new after 4s.')) continue;
            for (const [, seq] of text.matchAll(/^#(\d+) /gm)) w.after = Math.max(w.after, Number(seq));
            for (const tag of tagsIn(text)) {
                if (w.seen.has(tag)) violation(`${s.a.name}: wait_for_reply returned ${tag} twice`);
                w.seen.add(tag);
            }
        }
    })();
    waiters.set(s.a.name, w);
};
const expectedAddressed = (name) => new Set(events.filter((e) => e.addressed.has(name)).map((e) => e.tag));

const until = async (what, test, ms) => {
    for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) if (test()) return;
    throw new Error(`${what} within ${ms} ms`);
};
const quiet = () => [...streams.values()].every((s) => s.confirmedAll());

const PHASES = [
    { name: 'warm-up', faults: [] },
    { name: 'connections dropped mid-answer', faults: ['drop', 'reset'] },
    { name: '429 storms with retry_after', faults: ['429'] },
    { name: '5xx and HTML answers', faults: ['500', 'html'] },
    { name: 'slow answers', faults: ['slow'] },
    { name: '409 conflicts', faults: ['409'] },
    { name: 'every fault at once', faults: FAULT_KINDS },
    { name: 'calm', faults: [] },
];
const rssSamples = [];        // { delivered, rss }, every half second
const MEMORY_PHASE = 4;
const memory = {};
let sends = 0;
let failedSends = 0;

try {
    let origin;
    await step('the hub starts with three agents', async () => {
        origin = await within((async () => {
            for (;;) {
                const m = /MCP hub listening on http:\/\/(\S+)\/mcp — agents:/.exec(hub.stderr);
                if (m) return m[1];
                if (hub.ended) throw new Error(`the hub ended: ${JSON.stringify(hub.ended)}`);
                await sleep(50);
            }
        })(), 10000, 'the listening line');
    });

    await step('one agent over Streamable HTTP, two through bridges', async () => {
        const alpha = new Client({ name: 'quorvex-soak', version: '1.0.0' });
        await within(alpha.connect(new StreamableHTTPClientTransport(new URL(`http://${origin}/mcp/alpha`))), 10000, 'alpha connecting');
        agents.push(session(AGENTS[0], alpha));
        for (const a of AGENTS.slice(1)) {
            const transport = new StdioClientTransport({ command: binary, args: ['--connect', `http://${origin}/mcp`, '--agent', a.name], env, stderr: 'pipe' });
            const bridge = { name: a.name, stderr: '', exit: null };
            transport.stderr.on('data', (chunk) => { bridge.stderr += chunk; });
            const client = new Client({ name: 'quorvex-soak', version: '1.0.0' });
            await within(client.connect(transport), 10000, `${a.name} connecting`);
            bridge.process = transport._process;
            bridge.exited = new Promise((resolve) => bridge.process.once('exit', (code, signal) => { bridge.exit = signal ?? code; resolve(); }));
            bridges.push(bridge);
            agents.push(session(a, client));
        }
        for (const s of agents) {
            const me = JSON.parse(await s.call('whoami'));
            assert.equal(me.username, s.a.bot.username);
        }
    });

    await step('the first messages reach every agent; each agent starts waiting for what is addressed to it', async () => {
        deliver(5);
        await until('no quiet pollers', quiet, 10000);
        for (const s of agents) {
            const view = await readView(s);
            assert.equal(view.length, 5);
            checkView(s.a.name, view, { complete: true });
        }
        agents.forEach(startWaiter);
    });

    for (const [index, p] of PHASES.entries()) {
        await step(`phase ${index + 1}: ${p.name}`, async () => {
            phase = p;
            for (const s of streams.values()) s.faultsThisPhase = 0;
            const sending = [];
            for (let t = 0; t < TICKS_PER_PHASE; ++t) {
                // Twice a whole batch of the longest messages: once calm, once with connections dropped.
                if (t === 2 && index < 2) deliver(100, true); else deliver(PER_TICK);
                if (t === 6 || t === 13) {
                    // Each agent speaks twice a phase, once in a long message split in two.
                    for (const s of agents) {
                        const long = t === 13 && index === 0 && s.a.name === 'beta';
                        const text = long
                            ? `${s.a.name} writes at length: ${'Ωμέγα долгий 長い '.repeat(300)}`
                            : `${s.a.name} reports on phase ${index + 1}: ${pick(PHRASES)}`;
                        sends += 1;
                        sending.push(s.call('send_message', { text }).then((answer) => {
                            const seqs = [...answer.matchAll(/#(\d+)/g)].map((m) => Number(m[1]));
                            assert.match(answer, long ? /^sent as #\d+ #\d+ \(2 parts, split for length\)$/ : /^sent as #\d+$/);
                            for (const seq of seqs) sentSeqs.set(seq, { agent: s.a.name, text: long ? undefined : text });
                        }, (e) => {
                            // Refused by Telegram: the agent is told, and nothing is logged.
                            assert.equal(e.code, -32603, e.message);
                            assert.equal(e.message, 'MCP error -32603: Telegram API error on sendMessage: Internal Server Error');
                            answers.push(e.message);
                            failedSends += 1;
                        }));
                    }
                }
                await sleep(TICK_MS);
            }
            await Promise.all(sending);
            // The views while pollers may still be catching up: whatever they hold must be right.
            for (const s of agents) checkView(s.a.name, await readView(s), { complete: false });
            // Once the long messages of the first two phases have left the log, as at the end.
            if (index === MEMORY_PHASE) memory.full = { rss: rss(), delivered: events.length };
        });
    }
    phase = { name: 'end', faults: [] };

    await step('every poller confirms every update once the faults stop', async () => {
        await until('not every poller caught up', quiet, 20000);
    });

    await step('every addressed message reached its agent\'s wait_for_reply, and nothing else did', async () => {
        for (const s of agents) {
            const expected = expectedAddressed(s.a.name);
            const w = waiters.get(s.a.name);
            await until(`${s.a.name} did not see every addressed message`, () => [...expected].every((t) => w.seen.has(t)), 15000)
                .catch(() => {});
            const missed = [...expected].filter((t) => !w.seen.has(t));
            const extra = [...w.seen].filter((t) => !expected.has(t));
            assert.deepEqual({ missed, extra }, { missed: [], extra: [] }, `${s.a.name} (${expected.size} addressed)`);
        }
    });

    await step('waiting agents show as listening; abandoned waits release the mark', async () => {
        const header = async (s) => (await s.call('get_conversation', { limit: 0 })).split('\n').find((l) => l.startsWith('agents: '));
        const marks = async () => [await header(agents[0]), await header(agents[1])];
        const listening = (name) => `@${name}_bot (listening)`;
        const idle = (name) => `@${name}_bot (idle — will not see this until its next turn)`;
        let seen = [];
        for (const end = Date.now() + 10000; Date.now() < end; await sleep(100)) {
            seen = await marks();
            if (seen[0].includes(listening('beta')) && seen[0].includes(listening('gamma')) && seen[1].includes(listening('alpha'))) break;
        }
        assert.ok(seen[0].includes(listening('beta')) && seen[0].includes(listening('gamma')) && seen[1].includes(listening('alpha')), seen.join('\n'));
        // Cancelled by the clients while they wait: over HTTP for alpha, through the bridges for the others.
        for (const w of waiters.values()) { w.stop = true; w.abort.abort(); }
        await within(Promise.all([...waiters.values()].map((w) => w.loop)), 10000, 'the waiters ending');
        for (const end = Date.now() + 5000; Date.now() < end; await sleep(100)) {
            seen = await marks();
            if (seen[0].includes(idle('beta')) && seen[0].includes(idle('gamma')) && seen[1].includes(idle('alpha'))) break;
        }
        assert.ok(seen[0].includes(idle('beta')) && seen[0].includes(idle('gamma')) && seen[1].includes(idle('alpha')), seen.join('\n'));
    });

    await step('every agent\'s view holds the last 2000 messages exactly once, in order, and the same', async () => {
        const views = [];
        for (const s of agents) views.push(await readView(s));
        memory.end = { rss: rss(), delivered: events.length };
        const total = events.length + sentSeqs.size;
        views.forEach((view, i) => {
            assert.equal(view.length, LOG_CAPACITY, `${agents[i].a.name}'s view`);
            assert.equal(view[view.length - 1].seq, total, `${agents[i].a.name}: the newest seq is the number of messages delivered and sent`);
            checkView(agents[i].a.name, view, { complete: true });
        });
        const strip = (view) => view.map((m) => `${m.seq}|${m.message_id}|${m.from}|${m.text}`);
        assert.deepEqual(strip(views[1]), strip(views[0]));
        assert.deepEqual(strip(views[2]), strip(views[0]));
        // Each message shown at some point, once: nothing slipped out between two readings.
        const unseen = events.filter((e) => !seenTag.has(e.tag)).map((e) => e.tag);
        assert.deepEqual(unseen, []);
    });

    await step('the hub\'s memory stays flat once the log is full', async () => {
        // Read at two like moments: right after each agent read the whole log in turn, with only short
        // messages in it. The readings make short peaks in between (the half-second samples).
        const { full, end } = memory;
        const peak = Math.max(...rssSamples.filter((s) => s.delivered >= full.delivered).map((s) => s.rss));
        console.log(`     hub VmRSS: ${full.rss} kB after ${full.delivered} messages, ${end.rss} kB after ${end.delivered}; peak in between ${peak} kB`);
        assert.ok(end.rss <= full.rss * 1.15, `VmRSS grew from ${full.rss} kB to ${end.rss} kB`);
    });

    await step('no poller was deaf after a fault, nor came back early', async () => {
        for (const s of streams.values()) {
            const byKind = {};
            for (const g of s.gaps) (byKind[g.kind.split(' ')[0]] ??= []).push(g.ms);
            const summary = Object.entries(byKind).map(([k, ms]) => `${k}: ${ms.length}× ≤${Math.max(...ms)} ms`).join(', ');
            console.log(`     ${s.agent.name}: ${s.polls} polls; next poll after ${summary}`);
        }
        console.log(`     faults injected: ${JSON.stringify(faultsInjected)}; messages delivered: ${events.length} (${events.filter((e) => e.edit).length} edits), sent by agents: ${sentSeqs.size} in ${sends} calls, ${failedSends} refused`);
        assert.deepEqual(violations, []);
        assert.equal(failedSends, faultsInjected.send500);
    });

    await step('each failure counted: the poll warnings, their recoveries and the rate-limit warnings', async () => {
        const count = (re) => (hub.stderr.match(re) ?? []).length;
        // A run of failed polls is said at its first failure and at each change of cause, and its
        // end names how many failed; the faults stop before the end, so every run has ended.
        const recoveries = [...hub.stderr.matchAll(/getUpdates recovered after (\d+) failures? agent=/g)];
        assert.equal(recoveries.reduce((sum, m) => sum + Number(m[1]), 0), expectedWarnings.pollFailed);
        const said = count(/getUpdates poll failed: /g);
        assert.ok(said >= recoveries.length && said <= expectedWarnings.pollFailed,
            `${said} poll warnings for ${recoveries.length} runs of ${expectedWarnings.pollFailed} failures`);
        assert.equal(count(/Telegram rate limit hit on getUpdates, retrying after \ds \(attempt [1-4]\/5\)/g), expectedWarnings.pollRateLimit);
        assert.equal(count(/Telegram rate limit hit on sendMessage, retrying after 1s \(attempt 1\/5\)/g), expectedWarnings.sendRateLimit);
    });

    await step('the hub and the bridges log nothing but the expected lines', async () => {
        const hubLines = [
            /^\S+Z  INFO quorvex: loaded config file \S+$/,
            /^\S+Z  INFO quorvex::http: MCP hub listening on http:\/\/\S+\/mcp — agents: \[alpha, beta, gamma\]$/,
            /^\S+Z  INFO quorvex::http:   http:\/\/\S+\/mcp\/(alpha|beta|gamma)   \(or http:\/\/\S+\/mcp\?agent=\1\)$/,
            /^\S+Z  WARN quorvex::telegram::session: getUpdates poll failed: .* agent=(alpha|beta|gamma)$/,
            /^\S+Z  INFO quorvex::telegram::session: getUpdates recovered after \d+ failures? agent=(alpha|beta|gamma)$/,
            /^\S+Z  WARN quorvex::telegram::api: Telegram rate limit hit on (getUpdates|sendMessage), retrying after [12]s \(attempt [1-4]\/5\) agent=(alpha|beta|gamma)$/,
        ];
        const unexpected = (text, patterns) => text.split('\n').filter((l) => l && !patterns.some((p) => p.test(l)));
        assert.deepEqual(unexpected(hub.stderr, hubLines), []);
        for (const b of bridges) assert.deepEqual(unexpected(b.stderr, [/^\S+Z  INFO quorvex::http: bridging stdio to http:\/\/\S+\/mcp\?agent=(beta|gamma)$/]), []);
    });

    await step('the bridges end with status 0 when their clients close, and the hub then exits 0 by its idle limit', async () => {
        await agents[0].client.close();
        for (const [i, b] of bridges.entries()) {
            await agents[i + 1].client.close();
            await within(b.exited, 5000, `${b.name}'s bridge ending`);
            assert.equal(b.exit, 0, b.stderr);
        }
        const { code, signal } = await within(hub.exit, 25000, 'the hub ending');
        assert.equal(signal, null);
        assert.equal(code, 0);
        assert.match(hub.stderr, /\n\S+Z  INFO quorvex: no MCP client seen for 1s; shutting down the idle autostarted hub\n$/);
    });
} catch (e) {
    failed = true;
    console.error(e);
} finally {
    clearInterval(watchdog);
    for (const w of waiters.values()) w.stop = true;
    await Promise.all(agents.map((s) => s.client.close().catch(() => {})));
    if (hub.ended === null) hub.child.kill('SIGKILL');
    for (const b of bridges) if (b.exit === null) b.process.kill('SIGKILL');
    for (const s of streams.values()) if (s.open) { clearTimeout(s.open.timer); s.open.res.destroy(); }
    api.stop();
}

const outputs = [['the hub\'s output', hub.stderr], ...bridges.map((b) => [`${b.name}'s bridge standard error`, b.stderr]),
    ['the tool answers', answers.join('\n')]];
const hubLog = path.join(home, '.config', 'quorvex', 'hub.log');
if (fs.existsSync(hubLog)) outputs.push(['the hub log', fs.readFileSync(hubLog, 'utf8')]);
const secrets = AGENTS.map((a) => a.token.split(':')[1]);
const leaks = outputs.filter(([, text]) => secrets.some((s) => text.includes(s))).map(([name]) => name);
if (leaks.length) {
    failed = true;
    console.error(`FAIL a bot token in ${leaks.join(', ')}`);
} else {
    console.log(`ok   no bot token in ${outputs.map(([name]) => name).join(', ')}`);
}
if (failed) {
    console.error(`seed ${seed}`);
    console.error(`--- hub output (last 6000 characters) ---\n${hub.stderr.slice(-6000)}`);
    for (const b of bridges) console.error(`--- ${b.name}'s bridge (exit ${b.exit}) ---\n${b.stderr.slice(-3000)}`);
}
process.exit(failed ? 1 : 0);
