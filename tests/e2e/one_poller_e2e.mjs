// One poller per bot: once a hub polls a bot, no other process of the user polls it.
// A bridge whose hub address changed reports the running hub instead of starting a
// second one on the same bots; a hub or a stdio session started by hand is refused
// the same way; bridges that start at once still end on one hub; a killed hub leaves
// its bots free. Also: a FIFO at the hub log does not hold a bridge's start.
// Runs inside a private network namespace, as root.
// Usage: node one_poller_e2e.mjs QUORVEX_BINARY WORK_DIR

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { startFakeBotApi } from './fake_bot_api.mjs';
import { Client, StdioClientTransport, sleep, step, until, within } from './harness.mjs';

const [given, work] = process.argv.slice(2);
const binary = fs.realpathSync(given);  // as a started hub's command line names it
const bot = (id, name) => ({
    token: `${id}:AAE2e-${name}-secret-token-do-not-leak`,
    bot: { id, is_bot: true, first_name: `${name} bot`, username: `${name}_bot` },
});
const PLANNER = bot(7100001, 'planner');
const CODER = bot(7100002, 'coder');
const RACER = bot(7100003, 'racer');
const CHAT = { id: -1007100, type: 'supergroup', title: 'E2E Group' };
const PERSON = { id: 42, is_bot: false, first_name: 'Alice', username: 'alice' };
const FIRST = '127.0.0.1:18801';   // where the first hub listens
const MOVED = '127.0.0.1:18802';   // http_addr after it was changed while that hub runs
const RACE = '127.0.0.1:18803';    // where several bridges start at once
const MESSAGES = 20;

// Each getUpdates is recorded with the process that sent it, found by its connection's port.
const pollers = new Map();  // bot token -> Set of pids
const { api, home, env } = await startFakeBotApi(work, {
    bots: [PLANNER, CODER, RACER],
    intercept: ({ method, token, req }) => {
        if (method === 'getUpdates') {
            const pid = pidOfPort(req.socket.remotePort);
            if (!pollers.has(token)) pollers.set(token, new Set());
            pollers.get(token).add(pid ?? 'unknown');
        }
        return false;
    },
});

// The pid whose socket has `port` as its local loopback port (through the proxy, the
// fake sees the CONNECT socket's peer: the program's own connection).
function pidOfPort(port) {
    const hex = port.toString(16).toUpperCase().padStart(4, '0');
    const inodes = new Set();
    for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
        for (const row of fs.readFileSync(table, 'utf8').split('\n').slice(1)) {
            const fields = row.trim().split(/\s+/);
            if (fields.length > 9 && fields[1].endsWith(`:${hex}`)) inodes.add(fields[9]);
        }
    }
    for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
        try {
            for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
                const target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
                const inode = /^socket:\[(\d+)\]$/.exec(target)?.[1];
                if (inode && inodes.has(inode) && Number(pid) !== process.pid) return Number(pid);
            }
        } catch {
            // a process that ended meanwhile
        }
    }
    return null;
}

const configDir = path.join(home, '.config', 'quorvex');
fs.mkdirSync(configDir, { recursive: true });
const configFile = path.join(configDir, 'agents.toml');
const hubLog = path.join(configDir, 'hub.log');
const writeConfig = (file, addr, bots) => fs.writeFileSync(file, `[server]\nhttp_addr = "${addr}"\n\n` +
    bots.map((b) => `[[agents]]\nname = "${b.bot.username.replace('_bot', '')}"\ntoken = "${b.token}"\n`).join('\n'));

// The hubs of this run listening on `addr`, by their command line.
const hubsAt = (addr) => fs.readdirSync('/proc').filter((pid) => {
    try {
        const args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
        const environment = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
        return args[0] === binary && args[1] === '--hub' && args[2] === addr && environment.includes(`HOME=${home}`);
    } catch {
        return false;
    }
}).map(Number);

// The binary with these arguments and standard input closed; its status and output once it ends.
const run = (args, extraEnv = {}, limitMs = 30000) => new Promise((resolve) => {
    const started = Date.now();
    const child = spawn(binary, args, { env: { ...env, ...extraEnv }, stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '', err = '';
    child.stdout.on('data', (c) => { out += c; });
    child.stderr.on('data', (c) => { err += c; });
    const timer = setTimeout(() => child.kill('SIGKILL'), limitMs);
    child.on('close', (code, signal) => {
        clearTimeout(timer);
        resolve({ status: signal ?? code, out, err, took: Date.now() - started });
    });
    child.stdin.end();
});

// An MCP client with a bridge of its own.
const clients = [];
const openBridge = async (args) => {
    const transport = new StdioClientTransport({ command: binary, args, env, stderr: 'pipe' });
    const bridge = { stderr: '', client: new Client({ name: 'one-poller-e2e', version: '1.0.0' }) };
    transport.stderr.on('data', (chunk) => { bridge.stderr += chunk; });
    clients.push(bridge.client);
    await within(bridge.client.connect(transport), 30000, `connecting ${args.join(' ')}`);
    bridge.call = async (name, args) => {
        const result = await within(bridge.client.callTool({ name, arguments: args }), 30000, name);
        return result.content[0].text;
    };
    return bridge;
};

const refusal = (agent, addr, pid) => `the bot of agent ${agent} is already polled by the hub at ${addr} (pid ${pid}). ` +
    'Two processes polling one bot each see only part of its messages, so this one does not poll it; stop that ' +
    'process first, or use that hub';
const secrets = [PLANNER, CODER, RACER].map((b) => b.token.split(':')[1]);
const noSecrets = (text, what) => {
    for (const secret of secrets) assert.ok(!text.includes(secret), `a bot token in ${what}`);
};

let failed = false;
let seen = '';
try {
    writeConfig(configFile, FIRST, [PLANNER, CODER]);
    let planner, firstHub;
    await step('the first bridge starts the hub, which polls both bots', async () => {
        planner = await openBridge(['--agent', 'planner']);
        assert.match(await planner.call('whoami', {}), /planner_bot/);
        [firstHub] = hubsAt(FIRST);
        assert.ok(firstHub, 'a hub at the first address');
        await until('both bots polled by the hub', () => pollers.get(PLANNER.token)?.has(firstHub) &&
            pollers.get(CODER.token)?.has(firstHub), 5000);
    });

    await step('http_addr changed while the hub runs: the next bridge names the running hub and starts none',
        async () => {
            writeConfig(configFile, MOVED, [PLANNER, CODER]);
            const bridge = await run(['--agent', 'coder']);
            assert.equal(bridge.status, 1, bridge.err);
            assert.equal(bridge.out, '');
            assert.ok(bridge.err.endsWith(`Error: not starting a hub at ${MOVED}\n\nCaused by:\n    ` +
                `${refusal('planner', FIRST, firstHub)}\n`), bridge.err);
            assert.doesNotMatch(bridge.err, /starting one/);
            assert.ok(bridge.took < 5000, `the bridge ended after ${bridge.took} ms`);
            assert.deepEqual(hubsAt(MOVED), []);
            noSecrets(bridge.err, 'the bridge\'s standard error');
        });

    await step('a hub started by hand on another address with the same bots is refused, naming the running one',
        async () => {
            const hub = await run(['--hub', MOVED, '--config', configFile], {}, 15000);
            assert.equal(hub.status, 1, hub.err);
            assert.ok(hub.err.endsWith(`Error: ${refusal('planner', FIRST, firstHub)}\n`), hub.err);
            assert.doesNotMatch(hub.err, /MCP hub listening/);
            assert.ok(hub.took < 5000, `the hub ended after ${hub.took} ms`);
        });

    await step('stdio mode on a bot the hub polls is refused the same way', async () => {
        const stdio = await run([], { TELEGRAM_BOT_TOKEN: CODER.token, TELEGRAM_AGENT_NAME: 'solo' }, 15000);
        assert.equal(stdio.status, 1, stdio.err);
        assert.ok(stdio.err.endsWith(`Error: ${refusal('solo', FIRST, firstHub)}\n`), stdio.err);
        noSecrets(stdio.err, 'stdio mode\'s standard error');
    });

    await step(`all of ${MESSAGES} messages people write reach the one hub that polls the bot`, async () => {
        for (let i = 1; i <= MESSAGES; ++i) {
            api.personSays(CHAT, PERSON, `message ${i} of ${MESSAGES}`);
            await sleep(20);
        }
        await until('every message in the conversation', async () => {
            seen = await planner.call('get_conversation', { limit: 50 }).catch((e) => String(e));
            return (seen.match(/message \d+ of/g) ?? []).length === MESSAGES;
        }, 10000, 100);
        for (const token of [PLANNER.token, CODER.token]) {
            assert.deepEqual([...pollers.get(token)], [firstHub], 'one process polls each bot');
        }
    }, () => ` (the hub at ${FIRST} saw ${(seen.match(/message \d+ of/g) ?? []).length} of ${MESSAGES}; ` +
        `pollers of the planner bot: ${pollers.get(PLANNER.token)?.size ?? 0})`);

    await step('bridges started at once on a new address end on one hub, which polls its bot once', async () => {
        const raceConfig = path.join(work, 'race.toml');
        writeConfig(raceConfig, RACE, [RACER]);
        const bridges = await Promise.all(Array.from({ length: 4 }, () =>
            openBridge(['--agent', 'racer', '--config', raceConfig])));
        for (const bridge of bridges) assert.match(await bridge.call('whoami', {}), /racer_bot/);
        const hubs = hubsAt(RACE);
        assert.equal(hubs.length, 1, `hubs at ${RACE}: ${hubs}`);
        await until('the racer bot polled', () => pollers.get(RACER.token)?.size > 0, 5000);
        assert.deepEqual([...pollers.get(RACER.token)], hubs);
    });

    await step('a killed hub leaves its bots free: the moved address gets a hub of its own', async () => {
        process.kill(firstHub, 'SIGKILL');
        await until('the first hub gone', () => hubsAt(FIRST).length === 0, 5000);
        const moved = await openBridge(['--agent', 'coder']);
        assert.match(moved.stderr, new RegExp(`no hub running; starting one at ${MOVED}`));
        assert.match(await moved.call('whoami', {}), /coder_bot/);
        assert.equal(hubsAt(MOVED).length, 1);
    });

    await step('a FIFO at the hub log: the bridge ends at once with a clear error', async () => {
        const fifoHome = path.join(work, 'fifo-home');
        const fifoDir = path.join(fifoHome, '.config', 'quorvex');
        fs.mkdirSync(fifoDir, { recursive: true });
        writeConfig(path.join(fifoDir, 'agents.toml'), '127.0.0.1:18804', [bot(7100009, 'fifo')]);
        const fifo = path.join(fifoDir, 'hub.log');
        execFileSync('mkfifo', [fifo]);
        const bridge = await run(['--agent', 'fifo'], { HOME: fifoHome }, 10000);
        assert.equal(bridge.status, 1, bridge.err);
        assert.ok(bridge.err.endsWith(`Error: opening the hub log ${fifo}\n\nCaused by:\n    it is not a regular file\n`),
            bridge.err);
        assert.ok(bridge.took < 3000, `the bridge ended after ${bridge.took} ms`);
    });

    await step('no bot token in the hub log', async () => { noSecrets(fs.readFileSync(hubLog, 'utf8'), 'the hub log'); });
} catch (e) {
    failed = true;
    console.error(e);
} finally {
    for (const client of clients) await client.close().catch(() => {});
    for (const addr of [FIRST, MOVED, RACE]) for (const pid of hubsAt(addr)) process.kill(pid, 'SIGKILL');
    api.stop();
}
process.exit(failed ? 1 : 0);
