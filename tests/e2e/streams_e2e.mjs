// The standard streams as the process is given them, and how soon it ends: a
// process started with standard input closed; the flags of the pipes it was
// given, seen from the side that gave them, before and after every way it ends;
// a read error on standard input during a session; and a resolver that never
// answers while the process ends.
// Usage: node streams_e2e.mjs QUORVEX_BINARY WORK_DIR

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import dgram from 'node:dgram';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';

import { sleep, step } from './harness.mjs';

const [binary, work] = process.argv.slice(2);
const TOKEN = '7000003:AAStreams-secret-token-do-not-leak';
const RUN_LIMIT_MS = 15000;

const line = (value) => `${JSON.stringify(value)}\n`;
const INITIALIZE = line({
    jsonrpc: '2.0', id: 1, method: 'initialize',
    params: { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'streams-e2e', version: '1' } },
});
const INITIALIZED = line({ jsonrpc: '2.0', method: 'notifications/initialized' });
const NOT_STARTED = 'standard input ended before the client initialized the session';

const until = async (what, test, ms = 5000) => {
    for (const end = Date.now() + ms; Date.now() < end; await sleep(10)) if (test()) return;
    throw new Error(`${what}: not within ${ms} ms`);
};

// A loopback port with nobody listening.
const closedPort = await new Promise((resolve) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
        const { port } = probe.address();
        probe.close(() => resolve(port));
    });
});

// Stdio mode's environment: the one agent from the environment, its Bot API unreachable.
let homes = 0;
const stdioEnv = (extra = {}) => {
    const home = fs.mkdtempSync(path.join(work, `streams-${++homes}-`));
    return {
        PATH: process.env.PATH, HOME: home, TELEGRAM_BOT_TOKEN: TOKEN, NO_COLOR: '1',
        HTTPS_PROXY: `http://127.0.0.1:${closedPort}`, ...extra,
    };
};

// A hub that takes heartbeats and DELETEs and refuses MCP posts it was not scripted for.
const hubRequests = [];
const fakeHub = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
        hubRequests.push(`${req.method} ${req.url}`);
        if (req.url.startsWith('/clients/')) { res.writeHead(200); res.end(); return; }
        res.writeHead(404); res.end();
    });
});
await new Promise((resolve) => fakeHub.listen(0, '127.0.0.1', resolve));
const hubUrl = `http://127.0.0.1:${fakeHub.address().port}/mcp`;
const deletesOf = (pid) => hubRequests.filter((r) => r === `DELETE /clients/${pid}`).length;

// Ends the child if it outlives the limit; resolves with how it ended.
const ending = (child) => {
    const killer = setTimeout(() => child.kill('SIGKILL'), RUN_LIMIT_MS);
    return new Promise((resolve) => child.on('exit', (status, signal) => {
        clearTimeout(killer);
        resolve({ status, signal, at: Date.now() });
    }));
};
const collect = (stream) => {
    const seen = { text: '' };
    stream.on('data', (chunk) => { seen.text += chunk; });
    return seen;
};

// --- Standard input closed, as `<&-` starts a program -----------------------------------

const withInputClosed = async (args, env) => {
    const child = spawn('sh', ['-c', 'exec "$0" "$@" <&-', binary, ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const out = collect(child.stdout);
    const err = collect(child.stderr);
    const end = await ending(child);
    return { ...end, pid: child.pid, out: out.text, err: err.text };
};

// --- Pipes whose flags the giving side can read: FIFOs, opened here without O_NONBLOCK ----

let fifos = 0;
const fifo = async () => {
    const file = path.join(work, `fifo-${++fifos}`);
    execFileSync('mkfifo', [file]);
    // Each open waits for the other end, so both go at once.
    const [reader, writer] = await Promise.all([fs.promises.open(file, 'r'), fs.promises.open(file, 'w')]);
    return { reader, writer };
};
const flagsOf = (fd) => {
    const found = /^flags:\s+([0-7]+)$/m.exec(fs.readFileSync(`/proc/self/fdinfo/${fd}`, 'utf8'));
    return parseInt(found[1], 8);
};
const O_NONBLOCK = fs.constants.O_NONBLOCK;

// Reads the FIFO's reader until its end, in the background.
const drain = (reader) => {
    const seen = { text: '', ended: null };
    seen.ended = (async () => {
        const buffer = Buffer.alloc(65536);
        for (;;) {
            const { bytesRead } = await reader.read(buffer, 0, buffer.length, null);
            if (bytesRead === 0) return;
            seen.text += buffer.subarray(0, bytesRead).toString();
        }
    })();
    return seen;
};

// Runs the binary on three FIFOs and `script`, then reads the flags of the
// descriptions it was given as the side that gave them holds them.
const onFifos = async (args, env, script) => {
    const input = await fifo();
    const output = await fifo();
    const error = await fifo();
    const given = [input.reader.fd, output.writer.fd, error.writer.fd];
    const before = given.map(flagsOf);
    const child = spawn(binary, args, { env, stdio: given });
    const ended = ending(child);
    const out = drain(output.reader);
    const err = drain(error.reader);
    const io = {
        child, out, err,
        write: (text) => fs.writeSync(input.writer.fd, text),
        closeInput: async () => { if (!input.closed) { input.closed = true; await input.writer.close(); } },
    };
    try {
        await script(io);
    } finally {
        await io.closeInput();
    }
    const end = await ended;
    const after = given.map(flagsOf);
    await Promise.all([input.reader.close(), output.writer.close(), error.writer.close()]);
    await Promise.all([out.ended, err.ended]);
    await Promise.all([output.reader.close(), error.reader.close()]);
    assert.ok(before.every((flags) => (flags & O_NONBLOCK) === 0), 'the FIFOs were non-blocking to begin with');
    return { ...end, pid: child.pid, before, after, out: out.text, err: err.text };
};

const handshake = async ({ write, out }) => {
    write(INITIALIZE);
    await until('the initialize answer', () => out.text.includes('"id":1'));
    write(INITIALIZED);
};

// --- A resolver on loopback that takes every query and answers none -------------------------

const dns = dgram.createSocket('udp4');
let queries = 0;
dns.on('message', () => { ++queries; });
await new Promise((resolve) => dns.bind(53, '127.0.0.1', resolve));
const resolvConf = path.join(work, 'resolv.conf');
fs.writeFileSync(resolvConf, 'nameserver 127.0.0.1\n');
// In a mount namespace of its own, so that only this process sees that resolver.
const underSilentResolver = (args, env, stdio) => spawn('unshare', [
    '--mount', 'sh', '-c', 'mount --bind "$0" /etc/resolv.conf && exec "$@"', resolvConf, binary, ...args,
], { env, stdio });

let failed = false;
const check = async (name, body) => {
    try {
        await step(name, body);
    } catch (e) {
        failed = true;
        console.log(e);
    }
};
const noReport = (err) => assert.ok(!err.split('\n').some((l) => l.startsWith('Error: ')), err);
const reportIs = (err, text) => {
    assert.ok(err.endsWith(`Error: ${text}\n`), err);
    assert.ok(err.includes(`ERROR quorvex: failed to start MCP server: ${text}\n`), err);
};

try {
    await check('stdio mode with standard input closed: the end before initialize, status 1', async () => {
        const end = await withInputClosed([], stdioEnv());
        assert.equal(end.signal, null, 'killed: it did not end by itself');
        assert.equal(end.status, 1, end.err);
        reportIs(end.err, NOT_STARTED);
        assert.equal(end.out, '');
    });

    await check('a bridge with standard input closed: the normal end with its DELETE, status 0', async () => {
        const end = await withInputClosed(['--connect', hubUrl], { PATH: process.env.PATH, NO_COLOR: '1' });
        assert.equal(end.signal, null, 'killed: it did not end by itself');
        assert.equal(end.status, 0, end.err);
        noReport(end.err);
        assert.equal(deletesOf(end.pid), 1, hubRequests.join('\n'));
    });

    const stdioEnds = [
        { name: 'normal end', status: 0, script: handshake },
        { name: 'error end', status: 1, report: NOT_STARTED, script: async () => {} },
        { name: 'SIGINT', signal: 'SIGINT', script: async (io) => { await handshake(io); io.child.kill('SIGINT'); } },
        { name: 'SIGTERM', signal: 'SIGTERM', script: async (io) => { await handshake(io); io.child.kill('SIGTERM'); } },
    ];
    for (const end of stdioEnds) {
        await check(`stdio mode, ${end.name}: the pipes' flags as they were given`, async () => {
            const run = await onFifos([], stdioEnv(), end.script);
            assert.deepEqual(run.after, run.before);
            assert.equal(run.signal, end.signal ?? null, run.err);
            assert.equal(run.status, end.status ?? null, run.err);
            if (end.report) reportIs(run.err, end.report);
            else noReport(run.err);
        });
    }

    const bridging = async ({ err }) => {
        await until('the relay start', () => err.text.includes('bridging stdio to'));
        await sleep(100);
    };
    const bridgeEnv = { PATH: process.env.PATH, NO_COLOR: '1' };
    const bridgeEnds = [
        { name: 'normal end', status: 0, url: hubUrl, script: bridging },
        {
            name: 'error end', status: 1, url: `http://127.0.0.1:${closedPort}/mcp`,
            report: `forwarding a request to http://127.0.0.1:${closedPort}/mcp`,
            script: async (io) => { await bridging(io); io.write(INITIALIZE); await sleep(300); },
        },
        { name: 'SIGINT', signal: 'SIGINT', url: hubUrl, script: async (io) => { await bridging(io); io.child.kill('SIGINT'); } },
        { name: 'SIGTERM', signal: 'SIGTERM', url: hubUrl, script: async (io) => { await bridging(io); io.child.kill('SIGTERM'); } },
    ];
    for (const end of bridgeEnds) {
        await check(`a bridge, ${end.name}: the pipes' flags as they were given`, async () => {
            const run = await onFifos(['--connect', end.url], bridgeEnv, end.script);
            assert.deepEqual(run.after, run.before);
            assert.equal(run.signal, end.signal ?? null, run.err);
            assert.equal(run.status, end.status ?? null, run.err);
            if (end.report) assert.ok(run.err.includes(`Error: ${end.report}\n`), run.err);
            else noReport(run.err);
        });
    }

    await check('stdio mode: a read error on standard input after the handshake ends the session, status 0', async () => {
        // Standard input is a TCP connection the client then resets.
        const server = net.createServer({ pauseOnConnect: true });
        await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
        const accepted = new Promise((resolve) => server.once('connection', resolve));
        const client = net.connect(server.address().port, '127.0.0.1');
        const input = await accepted;
        const child = spawn(binary, [], { env: stdioEnv(), stdio: [input, 'pipe', 'pipe'] });
        const out = collect(child.stdout);
        const err = collect(child.stderr);
        const ended = ending(child);
        client.write(INITIALIZE);
        await until('the initialize answer', () => out.text.includes('"id":1'));
        client.write(INITIALIZED);
        await sleep(200);
        client.resetAndDestroy();
        const end = await ended;
        input.destroy();
        server.close();
        assert.equal(end.signal, null, 'killed: it did not end by itself');
        assert.equal(end.status, 0, err.text);
        noReport(err.text);
    });

    await check('stdio mode under a resolver that never answers: the end within a second of the input closing', async () => {
        for (const script of ['normal end', 'end before initialize']) {
            const seenBefore = queries;
            const env = stdioEnv();
            delete env.HTTPS_PROXY;  // the Bot API host is looked up
            const child = underSilentResolver([], env, ['pipe', 'pipe', 'pipe']);
            const out = collect(child.stdout);
            const err = collect(child.stderr);
            const ended = ending(child);
            await until('a look-up of the Bot API host', () => queries > seenBefore);
            if (script === 'normal end') {
                child.stdin.write(INITIALIZE);
                await until('the initialize answer', () => out.text.includes('"id":1'));
                child.stdin.write(INITIALIZED);
                await sleep(200);
            }
            const closed = Date.now();
            child.stdin.end();
            const end = await ended;
            assert.equal(end.signal, null, `${script}: killed`);
            assert.equal(end.status, script === 'normal end' ? 0 : 1, err.text);
            assert.ok(end.at - closed < 1000, `${script}: ended ${end.at - closed} ms after its input closed`);
        }
    });

    await check('an idle hub under a resolver that never answers: the exit right after its line', async () => {
        const config = path.join(work, 'idle.toml');
        fs.writeFileSync(config, `[[agents]]\nname = "idle"\ntoken = "${TOKEN}"\n`);
        const seenBefore = queries;
        const child = underSilentResolver(['--hub', '127.0.0.1:0', '--idle-shutdown', '0', '--config', config],
            { PATH: process.env.PATH, HOME: fs.mkdtempSync(path.join(work, 'idle-')), NO_COLOR: '1' },
            ['ignore', 'ignore', 'pipe']);
        const err = collect(child.stderr);
        const ended = ending(child);
        await until('a look-up of the Bot API host', () => queries > seenBefore);
        let logged = 0;
        await until('the idle line', () => {
            if (!logged && err.text.includes('no MCP client seen for 0ns; shutting down the idle autostarted hub\n'))
                logged = Date.now();
            return logged;
        }, 14000);
        const end = await ended;
        assert.equal(end.status, 0, err.text);
        assert.ok(end.at - logged < 1000, `ended ${end.at - logged} ms after its line`);
    });
} catch (e) {
    failed = true;
    console.error(e);
} finally {
    fakeHub.close();
    dns.close();
}
process.exit(failed ? 1 : 0);
