// Drives real `quorvex --agent NAME` bridges with the official MCP SDK client
// over stdio, as MCP client applications do: the first bridge starts the hub,
// a second one joins it, both agents share one conversation, and the hub ends
// by its idle limit once both have gone. The Bot API is the fake one, reached
// through the loopback proxy inside a private network namespace.
// Usage: node bridge_e2e.mjs QUORVEX_BINARY WORK_DIR (WORK_DIR holds ca.pem, key.pem, cert.pem)

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';

import { FakeBotApi } from './fake_bot_api.mjs';
import { Client, StdioClientTransport, sleep, step, within } from './harness.mjs';


const [binary, work] = process.argv.slice(2);
const TOKEN_A = '7000001:AAE2e-planner-secret-do-not-leak';
const TOKEN_B = '7000002:AAE2e-coder-secret-do-not-leak';
const BOT_A = { id: 7000001, is_bot: true, first_name: 'Planner', username: 'planner_bot' };
const BOT_B = { id: 7000002, is_bot: true, first_name: 'Coder', username: 'coder_bot' };
// The bots of the hubs on other addresses: one bot is polled by one process only.
const TOKEN_A2 = '7000011:AAE2e-planner2-secret-do-not-leak';
const TOKEN_B2 = '7000012:AAE2e-coder2-secret-do-not-leak';
const BOT_A2 = { id: 7000011, is_bot: true, first_name: 'Planner', username: 'planner2_bot' };
const BOT_B2 = { id: 7000012, is_bot: true, first_name: 'Coder', username: 'coder2_bot' };
const CHAT = { id: -1001234, type: 'supergroup', title: 'E2E Group' };
const ALICE = { id: 42, is_bot: false, first_name: 'Alice', username: 'alice' };
const HUB = '127.0.0.1:18787';
const SKEWED = '127.0.0.1:18790';   // answers /health as an older hub, forwards the rest to HUB
const STRANGER = '127.0.0.1:18791'; // something that is not a hub
const HUB6 = '[::1]:18792';
const SILENT = '127.0.0.1:18793';   // held by a listener that takes connections and never answers
const START_WAIT_MS = 1000;         // the bridge's start-up wait, shortened for this run (20 s otherwise)

const api = new FakeBotApi({
    key: fs.readFileSync(path.join(work, 'key.pem')),
    cert: fs.readFileSync(path.join(work, 'cert.pem')),
    bots: [{ token: TOKEN_A, bot: BOT_A }, { token: TOKEN_B, bot: BOT_B },
        { token: TOKEN_A2, bot: BOT_A2 }, { token: TOKEN_B2, bot: BOT_B2 }],
});
const proxy = await api.start();

const home = path.join(work, 'home');
const configDir = path.join(home, '.config', 'quorvex');
fs.mkdirSync(configDir, { recursive: true });
const hubLog = path.join(configDir, 'hub.log');
const writeConfig = (file, addr, [planner, coder] = [TOKEN_A, TOKEN_B]) => fs.writeFileSync(file,
    `[server]\nhttp_addr = "${addr}"\nidle_shutdown_secs = 0\n\n` +
    `[[agents]]\nname = "planner"\ntoken = "${planner}"\n\n[[agents]]\nname = "coder"\ntoken = "${coder}"\n`);
writeConfig(path.join(configDir, 'agents.toml'), HUB);
const skewedConfig = path.join(work, 'skewed.toml');
writeConfig(skewedConfig, SKEWED);
const strangerConfig = path.join(work, 'stranger.toml');
writeConfig(strangerConfig, STRANGER);
const v6Config = path.join(work, 'v6.toml');
writeConfig(v6Config, HUB6, [TOKEN_A2, TOKEN_B2]);
const silentConfig = path.join(work, 'silent.toml');
writeConfig(silentConfig, SILENT, [TOKEN_A2, TOKEN_B2]);

const env = {
    PATH: process.env.PATH,
    HOME: home,
    HTTPS_PROXY: proxy,
    http_proxy: 'http://127.0.0.1:9', // a dead proxy: nothing on the way to the hub may use it
    SSL_CERT_FILE: path.join(work, 'ca.pem'),
    NO_COLOR: '1',
};

const health = async (addr) => {
    const answer = await fetch(`http://${addr}/health`, { signal: AbortSignal.timeout(2000) });
    return answer.text();
};
// Hubs of this run only (other tests may run hubs of the same binary meanwhile).
const hubsRunning = () => fs.readdirSync('/proc').filter((pid) => {
    try {
        const args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
        const environment = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
        return args[0] === binary && args.includes('--hub') && environment.includes(`HOME=${home}`);
    } catch {
        return false;
    }
}).length;

// One MCP client with its own bridge; keeps the bridge's standard error and how the process ended.
const bridges = [];
const openBridge = async (args) => {
    const transport = new StdioClientTransport({ command: binary, args, env, stderr: 'pipe' });
    const bridge = { args, stderr: '', exit: null, outputEnded: false, client: new Client({ name: 'quorvex-e2e', version: '1.0.0' }) };
    transport.stderr.on('data', (chunk) => { bridge.stderr += chunk; });
    bridges.push(bridge);
    await within(bridge.client.connect(transport), 30000, `connecting ${args.join(' ')}`);
    bridge.process = transport._process;
    bridge.process.once('exit', (code, signal) => { bridge.exit = signal ?? code; });
    bridge.process.stdout.once('end', () => { bridge.outputEnded = true; });
    bridge.call = async (name, args, options) => {
        const result = await within(bridge.client.callTool({ name, arguments: args }, undefined, options), 30000, name);
        assert.equal(result.content.length, 1);
        return result.content[0].text;
    };
    // Ends the client's side: standard input closed, then the bridge must finish by itself.
    bridge.close = async () => {
        const started = Date.now();
        await bridge.client.close();
        return Date.now() - started;
    };
    return bridge;
};
const runBridge = (args, extraEnv = {}) => new Promise((resolve) => {
    const child = spawn(binary, args, { env: { ...env, ...extraEnv }, stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '', err = '';
    child.stdout.on('data', (c) => { out += c; });
    child.stderr.on('data', (c) => { err += c; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 30000);
    child.on('close', (code, signal) => { clearTimeout(timer); resolve({ status: signal ?? code, out, err }); });
    child.stdin.end();
});

const servers = [];
const listen = (server, addr) => new Promise((resolve) => {
    const [host, port] = [addr.slice(0, addr.lastIndexOf(':')), Number(addr.slice(addr.lastIndexOf(':') + 1))];
    server.listen(port, host, resolve);
    servers.push(server);
});

let failed = false;
try {
    let planner, coder;
    await step('the first bridge finds no hub, starts one and relays', async () => {
        assert.equal(hubsRunning(), 0);
        planner = await openBridge(['--agent', 'Planner']);
        assert.equal(planner.client.getServerVersion().name, 'quorvex');
        assert.match(planner.stderr, new RegExp(`no hub running; starting one at ${HUB} \\(log: ${hubLog}\\)`));
        assert.match(planner.stderr, new RegExp(`hub is up at ${HUB}`));
        assert.match(planner.stderr, new RegExp(`bridging stdio to http://${HUB}/mcp\\?agent=Planner`));
        assert.equal(hubsRunning(), 1);
        assert.match(fs.readFileSync(hubLog, 'utf8'), /loaded config file /, 'the hub writes to the hub log');
        assert.match(await planner.call('whoami', {}), /planner/);
    });

    await step('a second bridge joins the same hub', async () => {
        coder = await openBridge(['--agent', 'coder']);
        assert.match(coder.stderr, new RegExp(`using the hub already running at ${HUB}`));
        assert.doesNotMatch(coder.stderr, /starting one/);
        assert.equal(hubsRunning(), 1);
    });

    await step('/health counts the bridges', async () => {
        assert.match(await health(HUB), /^quorvex 0\.5\.0 agents=\[planner, coder\] clients=2 idle_after=0 idle_for=\S+\n$/);
    });

    await step("a message sent through one agent shows in the other's get_conversation", async () => {
        api.personSays(CHAT, ALICE, 'Planner and coder, please sync up.');
        let transcript = '';
        for (let i = 0; i < 50 && !transcript.includes('sync up'); ++i) {
            await sleep(100);
            // Until a poll has brought the message, the hub knows no chat and says so.
            transcript = await planner.call('get_conversation', {}).catch((e) => String(e));
        }
        assert.match(transcript, /sync up/);
        assert.match(await planner.call('send_message', { text: 'Coder, take the parser.' }), /^sent as #\d+$/);
        assert.match(await coder.call('get_conversation', {}), /Coder, take the parser\./);
        const sent = api.sent('sendMessage').at(-1);
        assert.equal(sent.body.text, 'Coder, take the parser.');
        assert.equal(sent.token, TOKEN_A, 'sent by the planner bot');
    });

    await step('a wait_for_reply cancelled by its client frees the bridge at once', async () => {
        const abort = new AbortController();
        const waiting = coder.call('wait_for_reply', { timeout_secs: 60 }, { signal: abort.signal });
        await sleep(300);
        const cancelled = Date.now();
        abort.abort();
        await assert.rejects(waiting);
        assert.match(await coder.call('whoami', {}), /coder/);
        assert.ok(Date.now() - cancelled < 2000, 'the next call is answered at once');
    });

    await step('a hub of another version gives the version warning and is used', async () => {
        const skewed = http.createServer((req, res) => {
            if (req.url === '/health') {
                res.writeHead(200, { 'content-type': 'text/plain' });
                res.end('quorvex 0.4.2 agents=[planner, coder] clients=0 idle_after=- idle_for=-\n');
                return;
            }
            const [host, port] = HUB.split(':');
            const forward = http.request({ host, port, method: req.method, path: req.url, headers: req.headers }, (answer) => {
                res.writeHead(answer.statusCode, answer.headers);
                answer.pipe(res);
            });
            forward.on('error', () => res.destroy());
            req.pipe(forward);
        });
        await listen(skewed, SKEWED);
        const old = await openBridge(['--agent', 'coder', '--config', skewedConfig]);
        assert.match(old.stderr, new RegExp(
            `WARN quorvex::autostart: the hub at ${SKEWED} is running 0\\.4\\.2 but this is 0\\.5\\.0\\. It keeps ` +
            'serving the older code until it is restarted — close every agent, then start one again\\.'));
        assert.match(old.stderr, new RegExp(`using the hub already running at ${SKEWED}`));
        assert.match(await old.call('whoami', {}), /coder/);
        await old.close();
        assert.equal(old.exit, 0);
        assert.equal(hubsRunning(), 1);
    });

    await step('something that is not a hub on the port: the error, nothing started, nothing logged', async () => {
        await listen(http.createServer((req, res) => { res.writeHead(404); res.end('not found'); }), STRANGER);
        const logBefore = fs.statSync(hubLog).size;
        const result = await runBridge(['--agent', 'planner', '--config', strangerConfig]);
        assert.equal(result.status, 1);
        assert.equal(result.out, '');
        assert.equal(result.err, `Error: something that is not a quorvex hub is listening on ${STRANGER}. Free that ` +
            `port, or set a different one under [server] http_addr in config file ${strangerConfig}.\n`);
        assert.equal(fs.statSync(hubLog).size, logBefore);
        assert.equal(hubsRunning(), 1);
    });

    await step('a started hub that never answers: the start-up wait ends in its error', async () => {
        // An unrelated process holds the port and never answers. The first probe runs into its time-out, which
        // counts as no hub running, so the bridge starts one; that hub cannot bind the held port and ends at once
        // (its error lands in the hub log), and every probe of the wait again meets only the silent holder.
        const held = [];
        const holder = net.createServer((socket) => { held.push(socket); socket.on('error', () => {}); });
        const [host, port] = [SILENT.slice(0, SILENT.lastIndexOf(':')), Number(SILENT.slice(SILENT.lastIndexOf(':') + 1))];
        await new Promise((resolve) => holder.listen(port, host, resolve));
        try {
            const logBefore = fs.statSync(hubLog).size;
            const hubsBefore = hubsRunning();
            const started = Date.now();
            const result = await runBridge(['--agent', 'planner', '--config', silentConfig],
                { QUORVEX_TEST_HUB_START_WAIT_MS: String(START_WAIT_MS) });
            const took = Date.now() - started;
            assert.equal(result.status, 1);
            assert.equal(result.out, '');
            const lines = result.err.split('\n');
            assert.equal(lines.length, 3, result.err);
            assert.match(lines[0], new RegExp(`^\\S+ +INFO quorvex::autostart: no hub running; starting one at ` +
                `${SILENT.replaceAll('.', '\\.')} \\(log: ${hubLog.replaceAll('.', '\\.')}\\)$`));
            assert.equal(lines[1], `Error: started a hub but nothing is listening on ${SILENT} after 1s. Its output ` +
                `is in ${hubLog} — the usual cause is a bad bot token or the port being held by an unrelated process.`);
            assert.equal(lines[2], '');
            // Two probes of 2 s each (the first, and one in the wait) and one pause; far below the usual 20 s.
            assert.ok(took >= 4000 && took < 12000, `the bridge ended after ${took} ms`);
            const added = fs.readFileSync(hubLog, 'utf8').slice(logBefore);
            assert.match(added, new RegExp(`Error: binding ${SILENT.replaceAll('.', '\\.')}\n`));
            for (let i = 0; i < 50 && hubsRunning() > hubsBefore; ++i) await sleep(100);
            assert.equal(hubsRunning(), hubsBefore, 'the started hub has ended');
            for (const secret of [TOKEN_A, TOKEN_B, TOKEN_A2, TOKEN_B2].map((t) => t.split(':')[1])) {
                assert.ok(!result.err.includes(secret) && !added.includes(secret), 'no bot token in the output');
            }
        } finally {
            for (const socket of held) socket.destroy();
            await new Promise((resolve) => holder.close(resolve));
        }
    });

    await step('IPv6 [::1] end to end', async () => {
        const v6 = await openBridge(['--agent', 'planner', '--config', v6Config]);
        assert.match(v6.stderr, new RegExp(`no hub running; starting one at \\[::1\\]:18792`));
        assert.match(v6.stderr, /hub is up at \[::1\]:18792/);
        assert.match(await v6.call('whoami', {}), /planner/);
        assert.match(await health(HUB6), /^quorvex 0\.5\.0 agents=\[planner, coder\] clients=1 /);
        await v6.close();
        assert.equal(v6.exit, 0);
        assert.match(await health(HUB6), / clients=0 /);
    });

    await step('the doctor report holds no token', async () => {
        const report = await runBridge(['--doctor']);
        assert.equal(report.status, 0);
        for (const token of [TOKEN_A, TOKEN_B]) {
            assert.ok(!report.out.includes(token.split(':')[1]) && !report.err.includes(token.split(':')[1]));
        }
    });

    await step("the client sees the end of the bridge's output while the hub lives on", async () => {
        const took = await planner.close();
        assert.equal(planner.exit, 0);
        assert.ok(planner.outputEnded, 'standard output reached its end');
        assert.ok(took < 1900, `the bridge's output ended after ${took} ms (a descriptor held by the hub?)`);
        assert.match(await health(HUB), / clients=1 /);
    });

    await step('both bridges end: clients=0, and the hub exits by its idle limit', async () => {
        await coder.close();
        assert.equal(coder.exit, 0);
        assert.match(await health(HUB), / clients=0 /);
        for (let i = 0; i < 300 && hubsRunning() > 0; ++i) await sleep(100);
        assert.equal(hubsRunning(), 0, 'every hub has exited');
        await assert.rejects(health(HUB));
    });
} catch (e) {
    failed = true;
    console.error(e);
} finally {
    for (const bridge of bridges) await bridge.client.close().catch(() => {});
    for (const server of servers) server.close();
    api.stop();
}

const secrets = [TOKEN_A, TOKEN_B, TOKEN_A2, TOKEN_B2].map((t) => t.split(':')[1]);
const leaks = [['the hub log', fs.existsSync(hubLog) ? fs.readFileSync(hubLog, 'utf8') : ''],
    ...bridges.map((b) => [`the standard error of quorvex ${b.args.join(' ')}`, b.stderr])]
    .filter(([, text]) => secrets.some((s) => text.includes(s)));
if (leaks.length) {
    failed = true;
    for (const [where] of leaks) console.error(`FAIL ${where} holds a bot token`);
} else {
    console.log('ok   no bot token in the hub log or any standard error');
}
if (failed) {
    for (const b of bridges) console.error(`--- quorvex ${b.args.join(' ')} (exit ${b.exit}) ---\n${b.stderr}`);
    if (fs.existsSync(hubLog)) console.error(`--- hub log ---\n${fs.readFileSync(hubLog, 'utf8')}`);
}
process.exit(failed ? 1 : 0);
