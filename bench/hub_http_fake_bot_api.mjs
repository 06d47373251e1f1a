// The benchmark's Bot API: the end-to-end tests' fake behind its loopback
// CONNECT proxy, with a test CA made here. Prints "proxy URL" and "ca PATH",
// then serves until its standard input closes.
//   node hub_http_fake_bot_api.mjs WORK_DIR TOKEN
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { FakeBotApi } from '../tests/e2e/fake_bot_api.mjs';

const [work, token] = process.argv.slice(2);
const file = (name) => path.join(work, name);
const openssl = (...args) => execFileSync('openssl', args, { stdio: 'ignore' });
openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=quorvex bench CA',
    '-keyout', file('ca-key.pem'), '-out', file('ca.pem'),
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
openssl('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=api.telegram.org',
    '-keyout', file('key.pem'), '-out', file('cert.csr'));
fs.writeFileSync(file('ext.cnf'), 'subjectAltName=DNS:api.telegram.org\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
openssl('x509', '-req', '-in', file('cert.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca-key.pem'),
    '-CAcreateserial', '-days', '2', '-extfile', file('ext.cnf'), '-out', file('cert.pem'));

const id = Number(token.split(':')[0]);
const api = new FakeBotApi({
    key: fs.readFileSync(file('key.pem')),
    cert: fs.readFileSync(file('cert.pem')),
    token,
    bot: { id, is_bot: true, first_name: 'Bench Bot', username: 'bench_bot' },
});
console.log(`proxy ${await api.start()}`);
console.log(`ca ${file('ca.pem')}`);
process.stdin.resume();
process.stdin.on('end', () => { api.stop(); process.exit(0); });
