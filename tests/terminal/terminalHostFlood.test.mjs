// A helper that re-joins as fast as it can, with a large chat history, against the built
// vantorel-host whose --json output goes to a pipe the test stops reading: the host's
// memory stays flat (its resident size, read from /proc, is bounded here) and, once the
// pipe is read again, every chat message is in the output exactly once. The server runs
// with its join and subscription limits lifted, so that the host's own bounds are what is
// tested; the server's limits have their own tests (server_tests).
//   node terminalHostFlood.test.mjs <vantorel-host> <vantorel-server> <web root> <node_modules>
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { fail, runHost, startServerWithToken, startXvfb, tokenStore, waitFor } from './terminalHarness.mjs';

const [hostBinary, serverBinary, webRoot, nodeModules] = process.argv.slice(2);
if (!hostBinary || !serverBinary || !webRoot || !nodeModules) {
  fail('usage: terminalHostFlood.test.mjs <vantorel-host> <vantorel-server> <web root> <node_modules>');
}
const WebSocket = createRequire(join(resolve(nodeModules), 'ws', 'package.json'))('ws');

const historyMessages = 106;  // of 16,000 bytes each: about 1.7 MB, near the server's history limit
const floodJoins = 2000;
const floodMs = 4000;
const rssGrowthLimit = 150 * 1024 * 1024;

function residentBytes(pid) {
  const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB$/m);
  return m ? Number(m[1]) * 1024 : 0;
}

// Opens a helper socket and resolves with it and its first message (the snapshot or a refusal).
function join_(url, origin, token) {
  return new Promise((resolveJoin, reject) => {
    const socket = new WebSocket(url, { headers: { Origin: origin }, maxPayload: 8 * 1024 * 1024 });
    const timer = setTimeout(() => { socket.terminate(); reject(new Error('no answer to a join')); }, 20000);
    socket.on('open', () => socket.send(JSON.stringify({ type: 'auth', token, video: true })));
    socket.once('message', (data) => {
      clearTimeout(timer);
      resolveJoin({ socket, first: JSON.parse(String(data)) });
    });
    socket.on('error', (error) => { clearTimeout(timer); reject(error); });
  });
}

const unlimited = ['--helper-join-burst', '1000000', '--helper-joins-per-minute', '1000000',
  '--subscription-burst', '100000', '--subscriptions-per-minute', '1000000',
  '--chat-burst', '1000', '--chat-per-minute', '1000000'];
const xvfb = await startXvfb({ width: 640, height: 480 });
const server = await startServerWithToken(serverBinary, webRoot, 'host@example.com', unlimited);
const store = tokenStore();
let host;
let exitState = null;
const sockets = [];
try {
  const stored = await runHost(hostBinary, ['--server', server.url, '--store-token-from-stdin'],
    { env: { ...store.env, DISPLAY: '' }, input: `${server.token}\n` });
  if (stored.code !== 0) fail(`storing the token exited ${stored.code}: ${stored.stderr}`);

  host = spawn(hostBinary, ['--server', server.url, '--json', '--no-browser'],
    { env: { ...process.env, ...store.env, DISPLAY: xvfb.display }, stdio: ['pipe', 'pipe', 'pipe'] });
  host.on('exit', (code, signal) => { exitState = { code, signal }; });
  host.stdin.on('error', () => {});
  let pending = '';
  const events = [];
  host.stdout.on('data', (chunk) => {
    pending += chunk;
    let end;
    while ((end = pending.indexOf('\n')) >= 0) {
      events.push(JSON.parse(pending.slice(0, end)));
      pending = pending.slice(end + 1);
    }
  });
  let stderr = '';
  host.stderr.on('data', (d) => { stderr += d; });
  const transcript = () => `${events.map((e) => JSON.stringify(e).slice(0, 200)).join('\n')}\n${stderr}`;

  const invite = await waitFor('the invite event', () => {
    if (exitState) fail(`the host exited (${JSON.stringify(exitState)}):\n${transcript()}`);
    return events.find((e) => e.event === 'invite');
  }, 30000);
  const fragment = new URLSearchParams(new URL(invite.url).hash.slice(1));
  const wsUrl = `${server.url.replace('http:', 'ws:')}/ws/${fragment.get('room')}/helper`;
  const helperToken = fragment.get('token');
  const baseline = residentBytes(host.pid);

  // From here on nobody reads the host's output while the helper fills the chat.
  host.stdout.pause();
  const { socket: writer } = await join_(wsUrl, server.url, helperToken);
  sockets.push(writer);
  const acks = new Set();
  writer.on('message', (data, isBinary) => {
    if (isBinary) return;  // the video the helper subscribed to
    const m = JSON.parse(String(data));
    if (m.type === 'ack') acks.add(m.id);
  });
  const ids = [];
  for (let i = 0; i < historyMessages; i += 1) {
    const id = `history-${i}`;
    ids.push(id);
    writer.send(JSON.stringify({ type: 'message', id, kind: 'text', text: `${i} `.padEnd(16000, 'x') }));
  }
  await waitFor('the history to be acknowledged', () => acks.size === historyMessages, 30000);

  // The flood: each join replaces the one before; four in flight at a time.
  let joins = 0;
  let maxResident = residentBytes(host.pid);
  const sampler = setInterval(() => { maxResident = Math.max(maxResident, residentBytes(host.pid)); }, 100);
  const started = Date.now();
  const joiner = async () => {
    while (joins < floodJoins && Date.now() - started < floodMs && !exitState) {
      joins += 1;
      const { socket, first } = await join_(wsUrl, server.url, helperToken);
      if (first.type !== 'snapshot') fail(`a join was answered ${JSON.stringify(first)}`);
      socket.terminate();
    }
  };
  await Promise.all([joiner(), joiner(), joiner(), joiner()]);
  clearInterval(sampler);
  maxResident = Math.max(maxResident, residentBytes(host.pid));
  const seconds = (Date.now() - started) / 1000;
  console.log(`[ figures ] ${joins} joins in ${seconds.toFixed(1)} s with ${historyMessages} messages of 16 KB; ` +
    `host resident ${(baseline / 1048576).toFixed(1)} MiB before, at most ${(maxResident / 1048576).toFixed(1)} MiB`);
  if (exitState) fail(`the host exited during the flood (${JSON.stringify(exitState)}):\n${transcript()}`);
  if (maxResident - baseline > rssGrowthLimit) {
    fail(`the host grew by ${((maxResident - baseline) / 1048576).toFixed(1)} MiB (limit ${rssGrowthLimit / 1048576})`);
  }

  // The output is read again: every message once, and the host still follows the chat.
  host.stdout.resume();
  const last = await join_(wsUrl, server.url, helperToken);
  sockets.push(last.socket);
  last.socket.send(JSON.stringify({ type: 'message', id: 'after-flood', kind: 'text', text: 'still there?' }));
  ids.push('after-flood');
  await waitFor('the last message in the host\'s output',
    () => events.some((e) => e.event === 'message' && e.id === 'after-flood'), 30000);
  const printed = events.filter((e) => e.event === 'message').map((e) => e.id);
  if (JSON.stringify(printed) !== JSON.stringify(ids)) {
    fail(`the host printed ${printed.length} messages, not the ${ids.length} sent once each in order`);
  }
  if (events.some((e) => e.event === 'dropped')) fail('output lines were dropped');

  host.kill('SIGINT');
  await waitFor('vantorel-host to exit', () => exitState, 30000);
  if (exitState.code !== 0) fail(`the host exited with ${JSON.stringify(exitState)}:\n${transcript()}`);
  console.log('ok   a re-joining helper with a large history against a host nobody reads');
} finally {
  for (const s of sockets) s.terminate();
  if (host && !exitState) host.kill('SIGKILL');
  await server.stop();
  await xvfb.stop();
  store.remove();
}
