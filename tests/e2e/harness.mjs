// What the end-to-end scenarios share: the official MCP SDK's client classes,
// from the test project's node_modules, and small helpers for steps and time limits.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const sdk = createRequire(path.join(here, '..', 'interop', 'package.json'));
export const { Client } = sdk('@modelcontextprotocol/sdk/client/index.js');
export const { StdioClientTransport } = sdk('@modelcontextprotocol/sdk/client/stdio.js');
export const { StreamableHTTPClientTransport } = sdk('@modelcontextprotocol/sdk/client/streamableHttp.js');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The promise's result, or an error naming `what` once `ms` have passed.
export const within = (promise, ms, what) => Promise.race([
    promise, sleep(ms).then(() => { throw new Error(`${what}: no result within ${ms} ms`); })]);

// The first truthy value of `test()` (which may return a promise), tried every
// `every` ms; an error naming `what` once `ms` have passed without one.
export const until = async (what, test, ms, every = 50) => {
    for (const end = Date.now() + ms; Date.now() < end; await sleep(every)) {
        const value = await test();
        if (value) return value;
    }
    throw new Error(`${what} within ${ms} ms`);
};

// Runs one named check and prints "ok" or "FAIL" with its name (and `suffix()`, when given).
export const step = async (name, body, suffix = () => '') => {
    try {
        await body();
        console.log(`ok   ${name}${suffix()}`);
    } catch (e) {
        console.log(`FAIL ${name}${suffix()}`);
        throw e;
    }
};

// The binary in stdio mode as the one agent of `token`, reaching the Bot API through `proxy`,
// with its home and the test CA in `work`; `stderr` collects its standard error as it comes.
export const stdioSession = ({ binary, work, token, proxy }) => {
    const home = path.join(work, 'home');
    fs.mkdirSync(home, { recursive: true });
    const transport = new StdioClientTransport({
        command: binary,
        args: [],
        env: {
            PATH: process.env.PATH,
            HOME: home,
            TELEGRAM_BOT_TOKEN: token,
            HTTPS_PROXY: proxy,
            SSL_CERT_FILE: path.join(work, 'ca.pem'),
            NO_COLOR: '1',
        },
        stderr: 'pipe',
    });
    const session = { transport, stderr: '' };
    transport.stderr.on('data', (chunk) => { session.stderr += chunk; });
    return session;
};

// Ends a stdio scenario: a failure too when standard error holds the bot token's
// secret part; standard error is shown on failure, and the exit status says the outcome.
export const endStdioScenario = (session, token, failed) => {
    if (session.stderr.includes(token.split(':')[1])) {
        failed = true;
        console.error('FAIL standard error holds the bot token');
    }
    if (failed) console.error(`--- quorvex standard error ---\n${session.stderr}`);
    process.exit(failed ? 1 : 0);
};
