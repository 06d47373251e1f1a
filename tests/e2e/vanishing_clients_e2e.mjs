// The hub against clients that vanish or crawl: a bridge killed with SIGKILL
// while its wait_for_reply runs stops being shown as listening at once, and
// bodies announced large and trickled in a byte a second are cut off while a
// bridge beside them keeps working. The hub starts under a low soft descriptor
// limit and raises it to the hard one. The Bot API is the fake one.
// Usage: node vanishing_clients_e2e.mjs QUORVEX_BINARY WORK_DIR (WORK_DIR holds ca.pem, key.pem, cert.pem)

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

import { FakeBotApi } from './fake_bot_api.mjs';
import { Client, StdioClientTransport, sleep, step, within } from './harness.mjs';


const [binary, work] = process.argv.slice(2);
const bot = (id, name) => ({
    token: `${id}:AAE2e-${name}-secret-token-do-not-leak`,
    bot: { id, is_bot: true, first_name: `${name} bot`, username: `${name}_bot` },
});
const BOTS = { planner: bot(7200001, 'planner'), coder: bot(7200002, 'coder') };
const CHAT = { id: -1005678, type: 'supergroup', title: 'E2E Group' };
const PERSON = { id: 42, is_bot: false, first_name: 'Pat', username: 'pat' };
const HUB = '127.0.0.1:18801';
const RATE_GRACE_MS = 2000;  // the hub's grace before a body must keep its minimum rate

const api = new FakeBotApi({
    key: fs.readFileSync(path.join(work, 'key.pem')),
    cert: fs.readFileSync(path.join(work, 'cert.pem')),
    bots: Object.values(BOTS),
});
const proxy = await api.start();

const home = path.join(work, 'home');
fs.mkdirSync(home, { recursive: true });
const config = path.join(work, 'agents.toml');
fs.writeFileSync(config, Object.entries(BOTS).map(([name, b]) => `[[agents]]\nname = "${name}"\ntoken = "${b.token}"\n`).join('\n'));
const env = { PATH: process.env.PATH, HOME: home, HTTPS_PROXY: proxy, SSL_CERT_FILE: path.join(work, 'ca.pem'), NO_COLOR: '1' };

const until = async (what, test, ms, every = 50) => {
    for (const end = Date.now() + ms; Date.now() < end; await sleep(every)) {
        const value = await test();
        if (value) return value;
    }
    throw new Error(`${what} within ${ms} ms`);
};
const health = async () => (await fetch(`http://${HUB}/health`, { signal: AbortSignal.timeout(2000) })).text();
const softAndHard = (pid) => {
    const line = fs.readFileSync(`/proc/${pid}/limits`, 'utf8').split('\n').find((l) => l.startsWith('Max open files'));
    return line.split(/\s+/).slice(3, 5);
};

// An MCP client whose own bridge relays to the hub.
const bridges = [];
const openBridge = async (agent) => {
    const transport = new StdioClientTransport({ command: binary, args: ['--connect', `http://${HUB}/mcp?agent=${agent}`], env, stderr: 'pipe' });
    const client = new Client({ name: 'quorvex-vanishing-e2e', version: '1.0.0' });
    await within(client.connect(transport), 10000, `connecting a bridge as ${agent}`);
    const bridge = { client, process: transport._process };
    bridge.call = async (name, args = {}) => {
        const result = await within(client.callTool({ name, arguments: args }), 10000, name);
        assert.equal(result.content.length, 1);
        return result.content[0].text;
    };
    bridges.push(bridge);
    return bridge;
};

// A connection that announces a 16 MiB body and then sends one byte of it a second.
const trickle = () => new Promise((resolve) => {
    const started = Date.now();
    const socket = net.connect(Number(HUB.split(':')[1]), '127.0.0.1');
    let received = '';
    let timer;
    socket.on('connect', () => {
        socket.write(`POST /mcp?agent=coder HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n` +
            `Accept: application/json, text/event-stream\r\nContent-Length: 16777216\r\n\r\n{`);
        timer = setInterval(() => socket.write(' '), 1000);
    });
    socket.on('data', (chunk) => { received += chunk; });
    socket.on('error', () => {});
    socket.on('close', () => {
        clearInterval(timer);
        resolve({ statusLine: received.split('\r\n')[0], after: Date.now() - started });
    });
    setTimeout(() => socket.destroy(), 15000);
});

let hub;
let hubErr = '';
let failed = false;
try {
    // The soft limit lowered for the hub alone; the hard one stays what this run was given.
    hub = spawn('prlimit', ['--nofile=256:', binary, '--hub', HUB, '--config', config], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    hub.stderr.on('data', (chunk) => { hubErr += chunk; });
    await until('the hub does not answer /health', () => health().catch(() => ''), 10000);

    await step('the hub raises its soft descriptor limit to the hard one', async () => {
        const [soft, hard] = softAndHard(hub.pid);
        assert.equal(soft, hard);
        assert.notEqual(soft, '256');
    });

    let planner, coder;
    await step('a bridge killed while it waits is no longer shown as listening within a second', async () => {
        [planner, coder] = await Promise.all([openBridge('planner'), openBridge('coder')]);
        api.personSays(CHAT, PERSON, 'Good morning, agents');
        await until('no chat known', () => coder.call('get_conversation').then((t) => t.includes('Good morning')).catch(() => false), 5000, 100);
        assert.match(await planner.call('send_message', { text: 'Waiting for the plan' }), /^sent as #\d+$/);
        planner.call('wait_for_reply', { timeout_secs: 60 }).catch(() => {});
        await until('the planner is not shown as listening', () => coder.call('get_conversation').then((t) => t.includes('@planner_bot (listening)')), 5000);
        const killed = Date.now();
        planner.process.kill('SIGKILL');
        await until('the planner is still shown as listening', async () => !(await coder.call('get_conversation')).includes('(listening)'), 1000, 20);
        const transcript = await coder.call('get_conversation');
        assert.match(transcript, /@planner_bot \(idle/);
        console.log(`     the mark went ${Date.now() - killed} ms after the kill`);
    });

    await step('sixteen trickled 16 MiB bodies get 408 while a new bridge initializes and calls', async () => {
        const tricklers = Array.from({ length: 16 }, trickle);
        await sleep(200);
        const fresh = await openBridge('coder');
        assert.match(await fresh.call('whoami'), /coder_bot/);
        assert.match(await fresh.call('get_conversation'), /Good morning, agents/);
        assert.match(await health(), /^quorvex 0\.5\.0 agents=\[planner, coder\]/);
        const ends = await Promise.all(tricklers);
        for (const end of ends) {
            assert.equal(end.statusLine, 'HTTP/1.1 408 Request Timeout');
            assert.ok(end.after >= RATE_GRACE_MS - 100 && end.after < RATE_GRACE_MS + 3000, `cut off after ${end.after} ms`);
        }
        assert.match(await coder.call('whoami'), /coder_bot/);
    });
} catch (e) {
    failed = true;
    console.error(e);
} finally {
    await Promise.all(bridges.map((b) => b.client.close().catch(() => {})));
    if (hub && hub.exitCode === null) hub.kill('SIGKILL');
    api.stop();
}

const secrets = Object.values(BOTS).map((b) => b.token.split(':')[1]);
if (secrets.some((s) => hubErr.includes(s))) {
    failed = true;
    console.error('FAIL the hub\'s standard error holds a bot token');
}
if (failed) console.error(`--- hub standard error ---\n${hubErr}`);
process.exit(failed ? 1 : 0);
