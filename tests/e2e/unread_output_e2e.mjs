// A client that writes lines of garbage and never reads standard output, in
// stdio mode and through the bridge: once the answers waiting for it pass the
// output bound, input is not read any more, so memory stays flat for as long
// as it writes; once it reads, every line has had its answer.
// Usage: node unread_output_e2e.mjs QUORVEX_BINARY WORK_DIR (WORK_DIR holds ca.pem, key.pem, cert.pem)

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { startFakeBotApi } from './fake_bot_api.mjs';
import { sleep, step, until, within } from './harness.mjs';

const [binary, work] = process.argv.slice(2);
const BOT = {
    token: '7300001:AAE2e-unread-secret-token-do-not-leak',
    bot: { id: 7300001, is_bot: true, first_name: 'unread bot', username: 'unread_bot' },
};
const GARBAGE = 'this line is no JSON at all, and never will be\n';
const WRITE_MS = 8000;
const SETTLE_MS = 1500;
// The output bound is 1 MiB of answers; with the pipes, the buffers and the process itself a
// few dozen MB. Without it, each line's answer stays queued: hundreds of MB in these 8 s.
const PEAK_LIMIT_MB = 120;
// What the process may take of the garbage while nobody reads: the answers to fill the bound
// (each twice its line) and the two pipes. Without the bound, all it is given.
const TAKEN_LIMIT_MB = 8;
// The process may not reserve more than this, so one without the bound fails here rather than the machine.
const ADDRESS_SPACE = 3 * 1024 * 1024 * 1024;

const { api, env } = await startFakeBotApi(work, { bots: [BOT] });
const config = path.join(work, 'agents.toml');
fs.writeFileSync(config, `[[agents]]\nname = "unread"\ntoken = "${BOT.token}"\n`);

const vmMb = (pid, field) => {
    const found = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return Math.round(Number(found[1]) / 1024);
};
const line = (message) => `${JSON.stringify(message)}\n`;
const handshake = line({ jsonrpc: '2.0', id: 0, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'unread-e2e', version: '1' } } }) +
    line({ jsonrpc: '2.0', method: 'notifications/initialized' });

const children = [];
const start = (args) => {
    const child = spawn('prlimit', [`--as=${ADDRESS_SPACE}`, binary, ...args],
        { env: { ...env, TELEGRAM_BOT_TOKEN: BOT.token }, stdio: ['pipe', 'pipe', 'pipe'] });
    children.push(child);
    const proc = { child, stderr: '' };
    child.stderr.on('data', (c) => { proc.stderr += c; });
    child.stdin.on('error', () => {});
    proc.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal ?? code)));
    return proc;
};

// Writes garbage for WRITE_MS without reading a byte of standard output (the stream stays paused,
// so the pipe fills and stays full), then reads everything once the input is closed.
const floodWithoutReading = async (name, proc) => {
    const { child } = proc;
    child.stdin.write(handshake);
    const chunk = GARBAGE.repeat(1000);
    let written = 0;
    const end = Date.now() + WRITE_MS;
    while (Date.now() < end) {
        if (child.stdin.writableLength < chunk.length) {
            child.stdin.write(chunk);
            written += chunk.length;
        } else {
            await sleep(10);
        }
    }
    const takenMb = (written - child.stdin.writableLength) / (1024 * 1024);
    await sleep(SETTLE_MS);
    const settled = vmMb(child.pid, 'VmRSS');
    const peak = vmMb(child.pid, 'VmHWM');
    console.log(`     ${name}: peak RSS ${peak} MB, settled RSS ${settled} MB, ${takenMb.toFixed(1)} MB of ` +
        `garbage taken in ${WRITE_MS / 1000} s`);

    assert.ok(peak < PEAK_LIMIT_MB, `${name}: peak RSS ${peak} MB`);
    assert.ok(takenMb < TAKEN_LIMIT_MB, `${name}: ${takenMb.toFixed(1)} MB taken while nobody read`);

    // Now the client reads, and ends its input: every line, the handshake's included, is answered.
    let lines = 0;
    let parseErrors = 0;
    let pending = '';
    child.stdout.on('data', (c) => {
        pending += c;
        const parts = pending.split('\n');
        pending = parts.pop();
        for (const part of parts) {
            ++lines;
            if (JSON.parse(part).error?.code === -32700) ++parseErrors;
        }
    });
    child.stdin.end();
    const status = await within(proc.exited, 30000, `${name}: the end`);
    assert.equal(status, 0, `${name}: ${proc.stderr}`);
    assert.equal(parseErrors, written / GARBAGE.length, `${name}: a parse error for every line of garbage`);
    assert.equal(lines, parseErrors + 1, `${name}: and the answer to initialize`);
};

// Each mode is tried whatever became of the other.
let failed = false;
const attempt = async (name, body) => {
    try {
        await step(name, body);
    } catch (e) {
        failed = true;
        console.error(e);
    }
};
try {
    await attempt('stdio mode: a client that never reads holds its input back, and every line is answered', async () => {
        await floodWithoutReading('stdio mode', start(['--config', config]));
    });

    await attempt('the bridge: a client that never reads holds its input back, and every line is answered', async () => {
        const hub = start(['--hub', '127.0.0.1:0', '--config', config]);
        const found = await until('no listening line', () => /MCP hub listening on http:\/\/(\S+)\/mcp/.exec(hub.stderr),
            10000);
        await floodWithoutReading('the bridge', start(['--connect', `http://${found[1]}/mcp?agent=unread`]));
    });
} finally {
    for (const child of children) child.kill('SIGKILL');
    api.stop();
}
process.exit(failed ? 1 : 0);
