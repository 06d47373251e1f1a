// The real bridge against peers that misbehave: a hub side that refuses its
// messages, a --connect URL whose origin is opaque, and a hub the bridge started
// that lost the race for its port. Each checks how the process ends and what it
// leaves behind. Runs inside a private network namespace, as root.
// Usage: node bridge_faults_e2e.mjs QUORVEX_BINARY WORK_DIR

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { sleep, step, within } from './harness.mjs';

const [binary, work] = process.argv.slice(2);
const TOKEN = '7000001:AAE2e-planner-secret-do-not-leak';
const home = path.join(work, 'home');
const hubLog = path.join(home, '.config', 'quorvex', 'hub.log');
fs.mkdirSync(path.dirname(hubLog), { recursive: true });
const env = { PATH: process.env.PATH, HOME: home, NO_COLOR: '1' };

const line = (message) => `${JSON.stringify(message)}\n`;
const request = (id, method) => ({ jsonrpc: '2.0', id, method, params: {} });
const initialize = request(1, 'initialize');
initialize.params = { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'e2e', version: '1' } };

// A bridge whose standard input stays open until `end()`; `ended` gives its exit status (or signal).
const startBridge = (command, args) => {
    const child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    const bridge = { child, out: '', err: '' };
    child.stdout.on('data', (c) => { bridge.out += c; });
    child.stderr.on('data', (c) => { bridge.err += c; });
    bridge.ended = new Promise((resolve) => child.on('close', (code, signal) => resolve(signal ?? code)));
    bridge.write = (text) => child.stdin.write(text);
    bridge.end = () => child.stdin.end();
    bridge.kill = () => child.kill('SIGKILL');
    return bridge;
};
const exitWithin = async (bridge, ms, what) => {
    try {
        return await within(bridge.ended, ms, what);
    } finally {
        bridge.kill();
    }
};

// An HTTP server on loopback that records every request and answers with `answer(req, body)`.
const servers = [];
const recording = async (answer, port = 0, host = '127.0.0.1') => {
    const seen = { requests: [], connections: 0 };
    const server = http.createServer((req, res) => {
        let body = '';
        req.on('data', (c) => { body += c; });
        req.on('end', () => {
            seen.requests.push({ method: req.method, url: req.url, body, at: Date.now() });
            answer(req, res, body);
        });
    });
    server.on('connection', (socket) => { seen.connections += 1; socket.on('error', () => {}); });
    await new Promise((resolve) => server.listen(port, host, resolve));
    servers.push(server);
    seen.port = server.address().port;
    return seen;
};

const report = (url, causes) => `Error: forwarding a request to ${url}\n\nCaused by:\n` +
    (causes.length === 1 ? `    ${causes[0]}\n` : causes.map((c, i) => `    ${i}: ${c}\n`).join(''));

let failed = false;
try {
    // A refusal that carries a JSON-RPC answer is relayed instead (bridge_messages_e2e.mjs).
    await step('a hub side that refuses a message without a JSON-RPC answer ends the bridge: status 1, its error, ' +
        'nothing made up, no DELETE', async () => {
            const cases = [
                { name: '400 as plain text from something else on the port',
                  input: line({ jsonrpc: '2.0', method: 'notifications/initialized' }), status: 400,
                  type: 'text/plain', body: 'Bad Request\r\n',
                  causes: ['the server refused the message with HTTP 400', 'Bad Request'] },
                { name: '307 from something else on the port', input: line(initialize), status: 307,
                  type: 'text/plain', body: '', location: '/elsewhere',
                  causes: ['the server refused the message with HTTP 307'] },
            ];
            for (const c of cases) {
                const hub = await recording((req, res) => {
                    if (req.url.startsWith('/clients/')) return res.writeHead(200).end();
                    res.writeHead(c.status, { 'content-type': c.type, ...(c.location ? { location: c.location } : {}) });
                    res.end(c.body);
                });
                const url = `http://127.0.0.1:${hub.port}/mcp`;
                const bridge = startBridge(binary, ['--connect', url]);
                bridge.write(c.input); // and standard input stays open: the bridge must end by itself
                const status = await exitWithin(bridge, 5000, `${c.name}: the bridge's end`);
                assert.equal(status, 1, `${c.name}: ${bridge.err}`);
                assert.equal(bridge.out, '', `${c.name}: nothing is written to standard output`);
                assert.ok(bridge.err.endsWith(report(url, c.causes)), `${c.name}: ${bridge.err}`);
                assert.ok(hub.requests.some((r) => r.method === 'POST' && r.url === '/mcp'), c.name);
                assert.deepEqual(hub.requests.filter((r) => r.method === 'DELETE'), [], `${c.name}: no DELETE`);
            }
        });

    await step('an opaque origin: no heartbeat or DELETE leaves for "null", and the bridge ends normally', async () => {
        // "null" is made a name of this machine for the bridge alone (its own mount namespace and /etc/hosts),
        // so a request that libcurl would send to http://null/... arrives at this listener on port 80.
        const hosts = path.join(work, 'hosts');
        fs.writeFileSync(hosts, `${fs.readFileSync('/etc/hosts', 'utf8')}\n127.0.0.1 null\n`);
        const listener = await recording((req, res) => res.writeHead(200).end(), 80);
        const run = async (url) => {
            const bridge = startBridge('unshare', ['--mount', 'sh', '-c', 'mount --bind "$0" /etc/hosts && exec "$@"',
                hosts, binary, '--connect', url]);
            bridge.end();
            const status = await exitWithin(bridge, 5000, `${url}: the bridge's end`);
            return { status, bridge };
        };
        // First the listener is shown to see what a host named "null" is sent.
        const control = await run('http://null/mcp');
        assert.equal(control.status, 0, control.bridge.err);
        assert.deepEqual(listener.requests.map((r) => `${r.method} ${r.url}`),
            [`POST /clients/${control.bridge.child.pid}/heartbeat`, `DELETE /clients/${control.bridge.child.pid}`]);
        listener.requests.length = 0;
        listener.connections = 0;
        for (const url of ['file:///any/path', 'mailto:someone@example.com', 'data:,x']) {
            const { status, bridge } = await run(url);
            assert.equal(status, 0, `${url}: ${bridge.err}`);
            assert.equal(bridge.out, '');
            assert.match(bridge.err, new RegExp(`INFO quorvex::http: bridging stdio to ${url.replaceAll('.', '\\.')}\n$`));
            assert.equal(listener.connections, 0, `${url}: ${JSON.stringify(listener.requests)}`);
        }
    });

    await step('a started hub that lost the race for its port is collected by the next heartbeat', async () => {
        // The first probe's connection is cut, so the bridge finds no hub and starts one; from then on this
        // server answers as a hub, so the started hub cannot bind the port and ends, after the bridge has
        // already seen "a hub" answer and gone on to relay.
        let cut = false;
        const racer = await recording((req, res) => {
            if (req.url === '/health') {
                res.writeHead(200, { 'content-type': 'text/plain' });
                return res.end('quorvex 0.5.0 agents=[planner] clients=0 idle_after=0 idle_for=-\n');
            }
            res.writeHead(req.url.startsWith('/clients/') ? 200 : 202).end();
        });
        servers.at(-1).prependListener('connection', (socket) => {
            if (!cut) {
                cut = true;
                socket.destroy();
            }
        });
        const addr = `127.0.0.1:${racer.port}`;
        const config = path.join(work, 'racer.toml');
        fs.writeFileSync(config, `[server]\nhttp_addr = "${addr}"\nidle_shutdown_secs = 0\n\n` +
            `[[agents]]\nname = "planner"\ntoken = "${TOKEN}"\n`);
        const logBefore = fs.existsSync(hubLog) ? fs.statSync(hubLog).size : 0;
        const bridge = startBridge(binary, ['--agent', 'planner', '--config', config]);
        const beats = () => racer.requests.filter((r) => r.url === `/clients/${bridge.child.pid}/heartbeat`);
        const zombies = () => fs.readdirSync('/proc').filter((pid) => {
            try {
                const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
                const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
                return Number(ppid) === bridge.child.pid && state === 'Z';
            } catch {
                return false;
            }
        });
        try {
            for (let i = 0; i < 100 && (beats().length === 0 || !bridge.err.includes('bridging stdio')); ++i) {
                await sleep(100);
            }
            assert.equal(beats().length, 1, 'the first heartbeat');
            assert.match(bridge.err, new RegExp(`no hub running; starting one at ${addr}`));
            assert.match(bridge.err, new RegExp(`hub is up at ${addr}`));
            for (let i = 0; i < 50 && !fs.readFileSync(hubLog, 'utf8').slice(logBefore).includes('Error: binding'); ++i) {
                await sleep(100);
            }
            assert.match(fs.readFileSync(hubLog, 'utf8').slice(logBefore), new RegExp(`Error: binding ${addr}`),
                'the started hub lost the race for its port');
            // The next heartbeat leaves 20 s after the first one finished.
            for (let i = 0; i < 250 && beats().length < 2; ++i) await sleep(100);
            assert.equal(beats().length, 2, 'the second heartbeat');
            await sleep(300);
            assert.deepEqual(zombies(), [], 'no ended child stays under the bridge');
            bridge.end();
            assert.equal(await exitWithin(bridge, 5000, "the bridge's end"), 0, bridge.err);
            assert.deepEqual(racer.requests.filter((r) => r.method === 'DELETE').map((r) => r.url),
                [`/clients/${bridge.child.pid}`]);
        } finally {
            bridge.kill();
        }
        assert.ok(!bridge.err.includes(TOKEN.split(':')[1]), 'no bot token on standard error');
    });
} catch (e) {
    failed = true;
    console.error(e);
} finally {
    for (const server of servers) server.close();
}
process.exit(failed ? 1 : 0);
