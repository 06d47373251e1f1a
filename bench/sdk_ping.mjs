// The official SDK's stdio client timing sequential pings against one server:
//   node sdk_ping.mjs <calls> <warm-up> <command> [args...]
// The server inherits this process's environment. Prints {"median_us": N}.
const sdk = new URL('../tests/interop/node_modules/@modelcontextprotocol/sdk/dist/esm/', import.meta.url);
const { Client } = await import(new URL('client/index.js', sdk));
const { StdioClientTransport } = await import(new URL('client/stdio.js', sdk));

const [calls, warmUp, command, ...args] = process.argv.slice(2);
const deadline = setTimeout(() => { console.error('sdk_ping timed out'); process.exit(1); }, 120000);

const transport = new StdioClientTransport({ command, args, env: { ...process.env }, stderr: 'ignore' });
const client = new Client({ name: 'bench', version: '1.0.0' });
await client.connect(transport);
for (let i = 0; i < Number(warmUp); i++) await client.ping();
const samples = [];
for (let i = 0; i < Number(calls); i++) {
  const start = process.hrtime.bigint();
  await client.ping();
  samples.push(Number(process.hrtime.bigint() - start) / 1000);
}
samples.sort((a, b) => a - b);
await client.close();
clearTimeout(deadline);
console.log(JSON.stringify({ median_us: samples[Math.floor(samples.length / 2)] }));
