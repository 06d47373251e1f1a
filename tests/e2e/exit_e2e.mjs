// The exit status of every way a stdio session ends, run many times each: a
// race in the teardown shows in one run of many. Each end is tried with the
// fake Bot API holding a getUpdates open (a request in flight as the process
// ends) and with no Bot API reachable at all.
// Usage: node exit_e2e.mjs QUORVEX_BINARY WORK_DIR (WORK_DIR holds ca.pem, key.pem, cert.pem)

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

import { FakeBotApi } from './fake_bot_api.mjs';
import { sleep } from './harness.mjs';

const [binary, work] = process.argv.slice(2);
const RUNS = 10;     // of each end, in each setting
const AT_ONCE = 5;   // processes running side by side
const RUN_LIMIT_MS = 10000;
const TOKEN = '7000002:AAExit-secret-token-do-not-leak';
const BOT = { id: 7000002, is_bot: true, first_name: 'Exit Bot', username: 'exit_bot' };


// One fake per process running at a time, so that each knows its polls are its own.
const fakes = [];
for (let i = 0; i < AT_ONCE; ++i) {
    const api = new FakeBotApi({
        key: fs.readFileSync(path.join(work, 'key.pem')),
        cert: fs.readFileSync(path.join(work, 'cert.pem')),
        token: TOKEN,
        bot: BOT,
        holdPolls: true,
    });
    fakes.push({ api, proxy: await api.start() });
}

// A loopback port with nobody listening: every request fails to connect.
const closedPort = await new Promise((resolve) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
        const { port } = probe.address();
        probe.close(() => resolve(port));
    });
});
const settings = {
    'getUpdates held open': (slot) => ({ proxy: fakes[slot].proxy, api: fakes[slot].api }),
    'no Bot API reachable': () => ({ proxy: `http://127.0.0.1:${closedPort}`, api: null }),
};

const line = (value) => `${JSON.stringify(value)}\n`;
const INITIALIZE = line({
    jsonrpc: '2.0', id: 1, method: 'initialize',
    params: { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'exit-e2e', version: '1' } },
});
const INITIALIZED = line({ jsonrpc: '2.0', method: 'notifications/initialized' });
const WAIT = line({
    jsonrpc: '2.0', id: 2, method: 'tools/call',
    params: { name: 'wait_for_reply', arguments: { timeout_secs: 30, exclude_own_messages: false } },
});

// One process of the binary; `script` writes to it and closes its input.
let runNumber = 0;
async function runOnce(setting, script) {
    const home = fs.mkdtempSync(path.join(work, `exit-${++runNumber}-`));
    const { api } = setting;
    const polls = api?.polls.length;
    const child = spawn(binary, [], {
        env: {
            PATH: process.env.PATH, HOME: home, TELEGRAM_BOT_TOKEN: TOKEN, HTTPS_PROXY: setting.proxy,
            SSL_CERT_FILE: path.join(work, 'ca.pem'), NO_COLOR: '1',
        },
        stdio: ['pipe', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.stderr.on('data', (chunk) => { err += chunk; });
    child.stdin.on('error', () => {});  // the process may be gone before its input is closed
    const ended = new Promise((resolve) => child.on('close', (status, signal) => resolve({ status, signal })));
    const killer = setTimeout(() => child.kill('SIGKILL'), RUN_LIMIT_MS);
    const until = async (done, what) => {
        for (let i = 0; i < 500 && !done(); ++i) await sleep(10);
        assert.ok(done(), `${what} did not happen`);
    };
    try {
        // Polling starts before the handshake: with the fake holding it, a
        // getUpdates of this process is in flight from here to the end.
        if (api) await until(() => api.polls.length > polls, 'a getUpdates request');
        await script({ child, until, answered: (id) => out.includes(`"id":${id}`) });
    } finally {
        child.stdin.end();
    }
    const { status, signal } = await ended;
    clearTimeout(killer);
    return { status, signal, err };
}

const handshake = async ({ child, until, answered }) => {
    child.stdin.write(INITIALIZE);
    await until(() => answered(1), 'the initialize answer');
    child.stdin.write(INITIALIZED);
};

const ends = [
    { name: 'normal end after the handshake', status: 0, report: null, script: handshake },
    {
        name: 'end of input while a wait_for_reply runs', status: 0, report: null,
        script: async (io) => {
            await handshake(io);
            io.child.stdin.write(WAIT);
            await sleep(150);
            assert.ok(!io.answered(2), 'wait_for_reply answered before the end of input');
        },
    },
    {
        name: 'end of input before initialize', status: 1,
        report: 'Error: standard input ended before the client initialized the session',
        script: async () => {},
    },
    {
        name: 'first message not initialize', status: 1,
        report: "Error: the client's first message was not an initialize request",
        script: async ({ child }) => { child.stdin.write(line({ jsonrpc: '2.0', id: 1, method: 'ping' })); },
    },
];

let failed = false;
const secret = TOKEN.split(':')[1];
try {
    for (const [settingName, setting] of Object.entries(settings)) {
        for (const end of ends) {
            const slotRuns = async (slot) => {
                const done = [];
                for (let i = slot; i < RUNS; i += AT_ONCE) done.push(await runOnce(setting(slot), end.script));
                return done;
            };
            const results = (await Promise.all(Array.from({ length: AT_ONCE }, (_, slot) => slotRuns(slot)))).flat();
            const wrong = results.filter(({ status, signal, err }) => {
                const lines = err.split('\n').filter((l) => l !== '');
                const last = lines.at(-1) ?? '';
                if (signal !== null || status !== end.status || err.includes(secret)) return true;
                if (end.report === null) return lines.some((l) => l.startsWith('Error: '));
                return last !== end.report || !err.endsWith('\n');
            });
            const label = `${end.name}, ${settingName}: status ${end.status} in ${RUNS - wrong.length} of ${RUNS} runs`;
            if (wrong.length === 0) {
                console.log(`ok   ${label}`);
            } else {
                failed = true;
                console.log(`FAIL ${label}`);
                const { status, signal, err } = wrong[0];
                console.log(`--- first wrong run: status ${status}, signal ${signal}; standard error ---\n${err}`);
            }
        }
    }
} catch (e) {
    failed = true;
    console.error(e);
} finally {
    for (const { api } of fakes) api.stop();
}
process.exit(failed ? 1 : 0);
