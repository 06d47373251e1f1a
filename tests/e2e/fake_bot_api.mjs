// A scripted Telegram Bot API behind a loopback HTTPS proxy. The program under
// test reaches the public Bot API host through HTTPS_PROXY; the proxy answers
// CONNECT for that host and hands the tunnel to a TLS server whose certificate
// a test CA signed, so nothing leaves the machine.

import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';

export const BOT_API_HOST = 'api.telegram.org';

export class FakeBotApi {
    // One bot (`token`, `bot`), or several as `bots`: [{ token, bot }, ...].
    // `intercept({ method, body, token, bot, req, res, reply })`, when given, sees every
    // request of a known bot first and answers it itself by returning true.
    constructor({ key, cert, token, bot, bots, holdPolls = false, intercept }) {
        this.bots = new Map((bots ?? [{ token, bot }]).map((b) => [b.token, b.bot]));
        this.holdPolls = holdPolls;  // an empty getUpdates stays open until stop()
        this.intercept = intercept;
        this.requests = [];        // {method, body, token}
        this.polls = [];           // the token of every getUpdates call
        this.updates = [];         // queued updates not yet fetched
        this.nextUpdateId = 1;
        this.nextMessageId = 500;
        this.pollers = [];         // pending getUpdates answers
        this.listeners = [];       // resolve functions waiting for a request
        this.tls = https.createServer({ key, cert }, (req, res) => this.#serve(req, res));
        this.proxy = http.createServer((req, res) => { res.writeHead(405); res.end(); });
        this.proxy.on('connect', (req, socket) => {
            if (req.url !== `${BOT_API_HOST}:443`) {
                socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
                return;
            }
            socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
            this.tls.emit('connection', socket);
        });
    }

    async start() {
        await new Promise((resolve) => this.proxy.listen(0, '127.0.0.1', resolve));
        return `http://127.0.0.1:${this.proxy.address().port}`;
    }

    stop() {
        for (const p of this.pollers) p([]);
        this.pollers = [];
        this.proxy.close();
        this.tls.close();
    }

    // A message from a person, delivered through the next getUpdates.
    personSays(chat, from, text, extra = {}) {
        const message = {
            message_id: this.nextMessageId++, date: Math.floor(Date.now() / 1000), chat, from, text, ...extra,
        };
        this.updates.push({ update_id: this.nextUpdateId++, message });
        const waiting = this.pollers;
        this.pollers = [];
        for (const p of waiting) p(this.#takeUpdates(0));
        return message;
    }

    sent(method) { return this.requests.filter((r) => r.method === method); }

    // Resolves once a request of `method` beyond the first `seen` ones has arrived.
    waitFor(method, seen, timeoutMs = 5000) {
        return new Promise((resolve, reject) => {
            const check = () => {
                const got = this.sent(method);
                if (got.length > seen) { resolve(got); return true; }
                return false;
            };
            if (check()) return;
            const timer = setTimeout(() => reject(new Error(`no ${method} request within ${timeoutMs} ms`)), timeoutMs);
            this.listeners.push(() => { if (check()) { clearTimeout(timer); return true; } return false; });
        });
    }

    #takeUpdates(offset) {
        const batch = this.updates.filter((u) => u.update_id >= offset);
        this.updates = batch;
        return batch;
    }

    #serve(req, res) {
        let text = '';
        req.on('data', (chunk) => { text += chunk; });
        req.on('end', () => {
            const token = [...this.bots.keys()].find((t) => req.url.startsWith(`/bot${t}/`));
            const bot = this.bots.get(token);
            const reply = (value) => {
                res.writeHead(200, { 'content-type': 'application/json' });
                res.end(JSON.stringify(value));
            };
            if (token === undefined) {
                res.writeHead(401, { 'content-type': 'application/json' });
                res.end(JSON.stringify({ ok: false, error_code: 401, description: 'Unauthorized' }));
                return;
            }
            const method = req.url.slice(`/bot${token}/`.length);
            const body = text ? JSON.parse(text) : {};
            if (method === 'getUpdates') this.polls.push(token);
            else this.requests.push({ method, body, token });
            this.listeners = this.listeners.filter((l) => !l());
            if (this.intercept?.({ method, body, token, bot, req, res, reply })) return;
            switch (method) {
                case 'getMe': reply({ ok: true, result: bot }); return;
                case 'getUpdates': {
                    const ready = this.#takeUpdates(body.offset ?? 0);
                    if (ready.length) { reply({ ok: true, result: ready }); return; }
                    const timer = this.holdPolls
                        ? undefined : setTimeout(() => finish([]), Math.min(body.timeout ?? 0, 2) * 1000);
                    // Answered once: by an update, by the time-out or at stop, whichever comes first.
                    const finish = (batch) => {
                        clearTimeout(timer);
                        this.pollers = this.pollers.filter((p) => p !== finish);
                        if (!res.headersSent) reply({ ok: true, result: batch });
                    };
                    this.pollers.push(finish);
                    return;
                }
                case 'sendMessage': {
                    const chat = { id: body.chat_id, type: 'supergroup', title: 'E2E Group' };
                    reply({ ok: true, result: {
                        message_id: this.nextMessageId++, date: Math.floor(Date.now() / 1000), chat,
                        from: bot, text: body.text,
                    } });
                    return;
                }
                case 'setMessageReaction': reply({ ok: true, result: true }); return;
                case 'getChat':
                    reply({ ok: true, result: { id: body.chat_id, type: 'supergroup', title: 'E2E Group' } });
                    return;
                default:
                    reply({ ok: false, error_code: 404, description: 'Not Found: method not found' });
            }
        });
    }
}

// A started FakeBotApi (`options` as for its constructor) with the certificate that
// run_e2e.sh made in `work`, and the environment in which a child reaches it, with
// its HOME in `work`/home.
export const startFakeBotApi = async (work, options) => {
    const api = new FakeBotApi({
        key: fs.readFileSync(path.join(work, 'key.pem')), cert: fs.readFileSync(path.join(work, 'cert.pem')), ...options,
    });
    const proxy = await api.start();
    const home = path.join(work, 'home');
    fs.mkdirSync(home, { recursive: true });
    const env = { PATH: process.env.PATH, HOME: home, HTTPS_PROXY: proxy, SSL_CERT_FILE: path.join(work, 'ca.pem'), NO_COLOR: '1' };
    return { api, home, env };
};
