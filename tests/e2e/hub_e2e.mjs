// Drives the built quorvex binary in hub mode with the official MCP SDK client
// over Streamable HTTP, against the fake Bot API: two agents at once, an agent
// added while the hub runs, a second hub on a taken address, and the idle exit.
// Usage: node hub_e2e.mjs QUORVEX_BINARY WORK_DIR (WORK_DIR holds ca.pem, key.pem, cert.pem)

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { startFakeBotApi } from './fake_bot_api.mjs';
import { Client, StreamableHTTPClientTransport, sleep, step, until } from './harness.mjs';


const [binary, work] = process.argv.slice(2);
const bot = (id, name) => ({
    token: `${id}:AAE2e-${name}-secret-token-do-not-leak`,
    bot: { id, is_bot: true, first_name: `${name} bot`, username: `${name}_bot` },
});
const BOTS = {
    alice: bot(7100001, 'alice'), bob: bot(7100002, 'bob'), carol: bot(7100003, 'carol'),
    dave: bot(7100004, 'dave'), erin: bot(7100005, 'erin'),
};
const CHAT = { id: -1004321, type: 'supergroup', title: 'E2E Group' };
const PERSON = { id: 42, is_bot: false, first_name: 'Pat', username: 'pat' };

const { api, env } = await startFakeBotApi(work, { bots: Object.values(BOTS) });
const configFile = (name, agents) => {
    const file = path.join(work, name);
    fs.writeFileSync(file, agents.map((a) => `[[agents]]\nname = "${a}"\ntoken = "${BOTS[a].token}"\n`).join('\n'));
    return file;
};
const pollsOf = (name) => api.polls.filter((t) => t === BOTS[name].token).length;

const hubs = [];
class Hub {
    constructor(args) {
        this.child = spawn(binary, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
        this.stderr = '';
        this.ended = null;
        this.child.stderr.on('data', (chunk) => { this.stderr += chunk; });
        this.exit = new Promise((resolve) => this.child.on('exit', (code, signal) => {
            this.ended = { code, signal };
            resolve(this.ended);
        }));
        hubs.push(this);
    }
    logged(text, ms = 10000) { return until(`no "${text}" logged`, () => this.stderr.includes(text), ms); }
    async origin() {
        const found = await until('no listening line', () => /MCP hub listening on http:\/\/(\S+)\/mcp — agents:/.exec(this.stderr), 10000);
        return found[1];
    }
    async ended_within(ms) {
        return Promise.race([this.exit, sleep(ms).then(() => { throw new Error(`still running after ${ms} ms`); })]);
    }
}

const clients = [];
const connect = async (url) => {
    const client = new Client({ name: 'quorvex-hub-e2e', version: '1.0.0' });
    await client.connect(new StreamableHTTPClientTransport(new URL(url)));
    clients.push(client);
    return client;
};
const textOf = (result) => {
    assert.equal(result.content.length, 1);
    assert.equal(result.content[0].type, 'text');
    assert.ok(!result.isError, result.content[0].text);
    return result.content[0].text;
};
const call = async (client, name, args = {}) => textOf(await client.callTool({ name, arguments: args }));
const whoamiOf = (name) => JSON.stringify({ id: BOTS[name].bot.id, username: BOTS[name].bot.username, first_name: BOTS[name].bot.first_name });


let failed = false;
try {
    const mainConfig = configFile('agents.toml', ['alice', 'bob']);
    const hub = new Hub(['--hub', '127.0.0.1:0', '--config', mainConfig]);
    // Started now, so that its idle checks run while the rest goes on.
    const idleStart = Date.now();
    const idle = new Hub(['--hub', '127.0.0.1:0', '--idle-shutdown', '1', '--config', configFile('idle.toml', ['erin'])]);
    const origin = await hub.origin();
    const idleOrigin = await idle.origin();

    await step('the listening lines name the bound port and each agent', async () => {
        assert.doesNotMatch(origin, /:0$/);
        await hub.logged(`  http://${origin}/mcp/alice   (or http://${origin}/mcp?agent=alice)\n`);
        await hub.logged(`  http://${origin}/mcp/bob   (or http://${origin}/mcp?agent=bob)\n`);
    });

    let alice, bob;
    await step('two SDK clients at once, on /mcp/alice and /mcp?agent=bob, each acting as its agent', async () => {
        [alice, bob] = await Promise.all([connect(`http://${origin}/mcp/alice`), connect(`http://${origin}/mcp?agent=bob`)]);
        assert.equal(alice.getServerVersion().name, 'quorvex');
        const [a, b] = await Promise.all([call(alice, 'whoami'), call(bob, 'whoami')]);
        assert.equal(a, whoamiOf('alice'));
        assert.equal(b, whoamiOf('bob'));
    });

    await step('the idle hub counts a heartbeat', async () => {
        const beat = await fetch(`http://${idleOrigin}/clients/4242/heartbeat`, { method: 'POST' });
        assert.equal(beat.status, 200);
        const health = await (await fetch(`http://${idleOrigin}/health`)).text();
        assert.equal(health, 'quorvex 0.5.0 agents=[erin] clients=1 idle_after=1 idle_for=-\n');
    });

    await step("a message sent as alice appears in bob's get_conversation", async () => {
        // The person's message makes the group the hub's one known chat.
        api.personSays(CHAT, PERSON, 'Good morning, agents');
        let seen = '';
        // Until the pollers have delivered it, no chat is known and the call is refused.
        for (let i = 0; i < 50 && !seen.includes('Good morning'); ++i) {
            await sleep(100);
            seen = await call(bob, 'get_conversation').catch(() => '');
        }
        assert.match(seen, /Good morning, agents/);
        const before = api.sent('sendMessage').length;
        assert.match(await call(alice, 'send_message', { text: 'Hello from alice' }), /^sent as #\d+$/);
        const [request] = api.sent('sendMessage').slice(before);
        assert.equal(request.token, BOTS.alice.token);
        const transcript = await call(bob, 'get_conversation');
        assert.ok(transcript.includes('Hello from alice'), transcript);
        assert.ok(transcript.includes('alice_bot'), transcript);
    });

    await step('a second hub on the taken address fails to bind and polls no bot', async () => {
        const second = new Hub(['--hub', origin, '--config', configFile('dave.toml', ['dave'])]);
        const { code, signal } = await second.ended_within(10000);
        assert.equal(signal, null);
        assert.equal(code, 1);
        assert.ok(second.stderr.endsWith(`Error: binding ${origin}\n\nCaused by:\n    Address already in use (os error 98)\n`), second.stderr);
        await sleep(200);
        assert.equal(pollsOf('dave'), 0);
        assert.equal(api.requests.filter((r) => r.token === BOTS.dave.token).length, 0);
    });

    await step('an agent added with --add-agent is picked up, polled and served on /mcp?agent=', async () => {
        const added = spawnSync(binary, ['--add-agent', 'carol', '--token', BOTS.carol.token, '--config', mainConfig], { env, encoding: 'utf8' });
        assert.equal(added.status, 0, added.stderr);
        assert.ok(added.stdout.startsWith(`added agent "carol" to ${mainConfig}\n`), added.stdout);
        await hub.logged(`picked up new agent carol from ${mainConfig} — reachable now at /mcp?agent=carol\n`, 25000);
        await until('no getUpdates as carol', () => pollsOf('carol') > 0, 5000);
        const carol = await connect(`http://${origin}/mcp?agent=carol`);
        assert.equal(await call(carol, 'whoami'), whoamiOf('carol'));
    });

    await step('the idle hub exits with status 0 after the last DELETE', async () => {
        // After its first check (10 s after its start), which counted the client.
        await sleep(Math.max(0, idleStart + 11000 - Date.now()));
        assert.equal(idle.ended, null, 'the idle hub ended while a client was counted');
        const gone = await fetch(`http://${idleOrigin}/clients/4242`, { method: 'DELETE' });
        assert.equal(gone.status, 200);
        assert.equal(await gone.text(), '');
        const health = await (await fetch(`http://${idleOrigin}/health`)).text();
        assert.match(health, /^quorvex 0\.5\.0 agents=\[erin\] clients=0 idle_after=1 idle_for=/);
        const { code, signal } = await idle.ended_within(15000);
        assert.equal(signal, null);
        assert.equal(code, 0);
        await idle.logged('no MCP client seen for 1s; shutting down the idle autostarted hub\n', 1);
    });

    await step('the main hub is still serving, and ends when killed', async () => {
        assert.equal(hub.ended, null);
        hub.child.kill('SIGTERM');
        const { code, signal } = await hub.ended_within(5000);
        assert.equal(code, null);
        assert.equal(signal, 'SIGTERM');
    });
} catch (e) {
    failed = true;
    console.error(e);
} finally {
    await Promise.all(clients.map((c) => c.close().catch(() => {})));
    for (const h of hubs) if (h.ended === null) h.child.kill('SIGKILL');
    api.stop();
}

const secrets = Object.values(BOTS).map((b) => b.token.split(':')[1]);
if (hubs.some((h) => secrets.some((s) => h.stderr.includes(s)))) {
    failed = true;
    console.error('FAIL a hub\'s standard error holds a bot token');
} else {
    console.log('ok   no hub\'s standard error holds a bot token');
}
if (failed) hubs.forEach((h, i) => console.error(`--- hub ${i} standard error ---\n${h.stderr}`));
process.exit(failed ? 1 : 0);
