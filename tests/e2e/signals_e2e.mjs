// A stop by SIGTERM or SIGINT, in hub mode and in stdio mode, through the built
// binary and the fake Bot API: a chat learnt just before the signal, while the
// chat cache's writes are held back to one a second, is in the file once the
// process has ended; the process ends by that signal, as it did before it
// wrote anything on the way out, and within a few seconds.
// Usage: node signals_e2e.mjs QUORVEX_BINARY WORK_DIR (WORK_DIR holds ca.pem, key.pem, cert.pem)

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { startFakeBotApi } from './fake_bot_api.mjs';
import { sleep, step, until } from './harness.mjs';

const [binary, work] = process.argv.slice(2);
const BOT = {
    token: '7400001:AAE2e-stop-secret-token-do-not-leak',
    bot: { id: 7400001, is_bot: true, first_name: 'stop bot', username: 'stop_bot' },
};
const PERSON = { id: 42, is_bot: false, first_name: 'Pat', username: 'pat' };
const RUNS = 3;                  // of each mode and signal
const LEARNT_BEFORE_MS = 300;    // between the chat's update and the signal
const END_WITHIN_MS = 5000;      // the process's grace is 3 s; it ends well before with nothing stuck

const { api, env } = await startFakeBotApi(work, { bots: [BOT] });
const config = path.join(work, 'agents.toml');
fs.writeFileSync(config, `[[agents]]\nname = "stop"\ntoken = "${BOT.token}"\n`);

const modes = {
    hub: { args: ['--hub', '127.0.0.1:0', '--config', config], env: {}, ready: /MCP hub listening on/ },
    // Standard input stays open: the session goes on until the signal.
    stdio: { args: [], env: { TELEGRAM_BOT_TOKEN: BOT.token }, ready: null },
};

let run = 0;
let nextChat = -1009000;
const cachedIds = (file) => {
    try { return JSON.parse(fs.readFileSync(file, 'utf8')).map((c) => c.id); } catch { return []; }
};

// One process: a first chat written, a second learnt LEARNT_BEFORE_MS before `signal`.
async function stopOnce(mode, signal) {
    const home = path.join(work, `home-${++run}`);
    fs.mkdirSync(home, { recursive: true });
    const cacheFile = path.join(home, '.config', 'quorvex', 'chats.json');
    const polls = api.polls.length;
    const child = spawn(binary, mode.args, { env: { ...env, HOME: home, ...mode.env }, stdio: ['pipe', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const ended = new Promise((resolve) => child.on('exit', (code, sig) => resolve({ code, signal: sig, at: Date.now() })));
    try {
        if (mode.ready) await until(`no ready line (${stderr})`, () => mode.ready.test(stderr), 10000);
        await until('no getUpdates', () => api.polls.length > polls, 10000);
        const first = { id: nextChat--, type: 'supergroup', title: `first ${run}` };
        api.personSays(first, PERSON, 'hello');
        await until('the first chat never reached the file', () => cachedIds(cacheFile).includes(first.id), 5000, 20);
        // Within a second of that write: the saver holds the next one back.
        const last = { id: nextChat--, type: 'supergroup', title: `last ${run}` };
        api.personSays(last, PERSON, 'just before the stop');
        await sleep(LEARNT_BEFORE_MS);
        const sent = Date.now();
        child.kill(signal);
        const end = await Promise.race([ended, sleep(END_WITHIN_MS + 5000).then(() => null)]);
        if (end === null) child.kill('SIGKILL');
        return { end, took: end ? end.at - sent : null, onDisk: cachedIds(cacheFile).includes(last.id), stderr };
    } catch (e) {
        child.kill('SIGKILL');
        throw e;
    }
}

let failed = false;
try {
    for (const [modeName, mode] of Object.entries(modes)) {
        for (const signal of ['SIGTERM', 'SIGINT']) {
            const results = [];
            for (let i = 0; i < RUNS; ++i) results.push(await stopOnce(mode, signal));
            const kept = results.filter((r) => r.onDisk).length;
            try {
                await step(`${modeName} mode, ${signal}: a chat learnt ${LEARNT_BEFORE_MS} ms before it is on disk`, async () => {
                    assert.equal(kept, RUNS, results.find((r) => !r.onDisk)?.stderr);
                }, () => ` (${kept} of ${RUNS} runs)`);
            } catch { failed = true; }
            try {
                await step(`${modeName} mode, ${signal}: the process ends by that signal within ${END_WITHIN_MS} ms`, async () => {
                    for (const r of results) {
                        assert.ok(r.end, 'still running');
                        assert.deepEqual({ code: r.end.code, signal: r.end.signal }, { code: null, signal }, r.stderr);
                        assert.ok(r.took < END_WITHIN_MS, `took ${r.took} ms`);
                        assert.ok(!/^Error: /m.test(r.stderr), r.stderr);
                    }
                }, () => ` (longest ${Math.max(...results.map((r) => r.took ?? Infinity))} ms)`);
            } catch { failed = true; }
        }
    }
} catch (e) {
    failed = true;
    console.log(e);
} finally {
    api.stop();
}
process.exit(failed ? 1 : 0);
