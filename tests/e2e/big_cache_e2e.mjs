// A big chat cache through the built binary: a file of 70,000 chats with long
// titles (some 21 MB, past what the hub once read) is read at start-up, written
// back with one chat more, and read again by the next start, with none lost.
// Usage: node big_cache_e2e.mjs QUORVEX_BINARY WORK_DIR (WORK_DIR holds ca.pem, key.pem, cert.pem)

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { startFakeBotApi } from './fake_bot_api.mjs';
import { step, until } from './harness.mjs';

const [binary, work] = process.argv.slice(2);
const BOT = {
    token: '7500001:AAE2e-cache-secret-token-do-not-leak',
    bot: { id: 7500001, is_bot: true, first_name: 'cache bot', username: 'cache_bot' },
};
const PERSON = { id: 42, is_bot: false, first_name: 'Pat', username: 'pat' };
const CHATS = 70000;
const TITLE_CHARS = 200;
const OLD_READ_LIMIT = 16 * 1024 * 1024;

const { api, home, env } = await startFakeBotApi(work, { bots: [BOT] });
const dir = path.join(home, '.config', 'quorvex');
const cacheFile = path.join(dir, 'chats.json');
fs.mkdirSync(dir, { recursive: true });
const chats = Array.from({ length: CHATS }, (_, i) => ({
    id: -1002000000000 - i, type: 'supergroup', title: `chat ${i} ${'t'.repeat(TITLE_CHARS)}`, username: null,
}));
fs.writeFileSync(cacheFile, JSON.stringify(chats, null, 2));
const cachedIds = () => {
    try { return new Set(JSON.parse(fs.readFileSync(cacheFile, 'utf8')).map((c) => c.id)); } catch { return new Set(); }
};

// The binary in stdio mode with its input open; `stop()` ends it by SIGTERM and waits for the end.
const start = () => {
    const child = spawn(binary, [], { env: { ...env, TELEGRAM_BOT_TOKEN: BOT.token }, stdio: ['pipe', 'ignore', 'pipe'] });
    const run = { child, stderr: '' };
    child.stderr.on('data', (chunk) => { run.stderr += chunk; });
    run.ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    run.stop = async () => { child.kill('SIGTERM'); return run.ended; };
    return run;
};

let failed = false;
let run = null;
try {
    const size = fs.statSync(cacheFile).size;
    assert.ok(size > OLD_READ_LIMIT, `the file is only ${size} bytes`);
    const fresh = { id: -1003000000001, type: 'supergroup', title: 'the newest chat' };

    await step(`a file of ${CHATS} chats (${(size / 1e6).toFixed(1)} MB) is read at start-up`, async () => {
        run = start();
        await until(`no remembered line (${run.stderr})`, () => run.stderr.includes(`remembered ${CHATS} chat(s) from ${cacheFile}`), 20000);
        assert.ok(!run.stderr.includes('could not read chat cache'), run.stderr);
    });

    await step('a new chat rewrites it with every chat', async () => {
        api.personSays(fresh, PERSON, 'hello');
        const ids = await until('the new chat never reached the file', () => {
            const seen = cachedIds();
            return seen.has(fresh.id) ? seen : null;
        }, 20000, 250);
        assert.equal(ids.size, CHATS + 1);
        assert.deepEqual(await run.stop(), { code: null, signal: 'SIGTERM' }, run.stderr);
        assert.ok(!/WARN/.test(run.stderr), run.stderr);
    });

    await step('the next start reads all of them back', async () => {
        run = start();
        await until(`no remembered line (${run.stderr})`, () => run.stderr.includes(`remembered ${CHATS + 1} chat(s) from ${cacheFile}`), 20000);
        assert.deepEqual(await run.stop(), { code: null, signal: 'SIGTERM' }, run.stderr);
        run = null;
    });
} catch (e) {
    failed = true;
    console.log(e);
} finally {
    run?.child.kill('SIGKILL');
    api.stop();
}
process.exit(failed ? 1 : 0);
