// The built vantorel-host and `vantorel-server issue-token` as a person or a script meets
// them, without a browser: usage errors, a missing X display, monitor choices that match
// nothing, bad token input, an operator asking for a token of an unknown account, a server
// that is down, with a stored token or none (the host keeps retrying, says that it cannot reach
// the server, offers no sign-in link, and stops on SIGINT), and the browser
// sign-in driven over HTTP: a refused stored token leads to the sign-in page, finishing it
// starts the session; a code the server does not know is answered and the sign-in goes on; the
// server named in the configuration files (the person's over the system-wide one) unless --server
// is given; a draining server's refusal of a new session is said in the host's words.
//   node terminalHostCli.test.mjs <vantorel-host> <vantorel-server> <web root>
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createServer } from 'node:net';
import { startServer } from '../server/browser/harness.mjs';
import { HostRun, fail, runHost, startServerWithToken, startXvfb, tempDir, tokenStore, waitFor } from './terminalHarness.mjs';

const [hostBinary, serverBinary, webRoot] = process.argv.slice(2);
if (!hostBinary || !serverBinary || !webRoot) fail('usage: terminalHostCli.test.mjs <vantorel-host> <vantorel-server> <web root>');

const results = { passed: 0, failed: 0 };
async function check(name, body) {
  try {
    await body();
    results.passed += 1;
    console.log(`ok   ${name}`);
  } catch (error) {
    results.failed += 1;
    console.log(`FAIL ${name}\n${error.stack || error}`);
  }
}

function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function issueToken(args) {
  return new Promise((resolve) => {
    execFile(serverBinary, ['issue-token', ...args], (error, stdout, stderr) => {
      resolve({ code: error ? error.code : 0, stdout, stderr });
    });
  });
}

const xvfb = await startXvfb({ width: 1280, height: 720, monitors: ['LEFT 640x720+0+0', 'RIGHT 640x720+640+0'] });
const server = await startServerWithToken(serverBinary, webRoot);
const stores = [];
const newStore = () => {
  const s = tokenStore();
  stores.push(s);
  return s;
};

try {
  // Each row: arguments, environment, expected exit code, a pattern standard error must show.
  const refusals = [
    { name: 'an unknown option', args: ['--bogus'], code: 2, err: /unknown option --bogus/ },
    { name: 'an option without its value', args: ['--display'], code: 2, err: /--display needs a value/ },
    { name: 'a value given to a switch', args: ['--json=yes'], code: 2, err: /--json takes no value/ },
    { name: 'a server that is not https', args: ['--server', 'ftp://example.com'], code: 2, err: /--server ftp:\/\/example.com: Use an HTTPS server URL/ },
    { name: 'plain http off loopback', args: ['--server', 'http://example.com'], code: 2, err: /Use an HTTPS server URL/ },
    { name: 'a server address with a path', args: ['--server', 'https://example.com/x'], code: 2, err: /no path/ },
    { name: 'no X display', args: [], env: { DISPLAY: '' }, code: 1, err: /No X display to share: DISPLAY is not set/ },
    { name: 'an X display that is not there', args: [], env: { DISPLAY: ':97' }, code: 1, err: /Cannot use the X display :97/ },
    { name: 'an unknown monitor name', args: ['--display', 'MIDDLE'], code: 2,
      err: /No monitor "MIDDLE" on this X display\. Monitors: LEFT \(640 x 720\), RIGHT \(640 x 720\)\./ },
    { name: 'a monitor number past the last', args: ['--display', '3'], code: 2, err: /No monitor "3"/ },
    { name: 'several monitors and no choice', args: [], code: 2, err: /has 2 monitors: LEFT .*Choose one with --display/ },
  ];
  for (const row of refusals) {
    await check(row.name, async () => {
      const store = newStore();
      const args = row.args.includes('--server') ? row.args : ['--server', server.url, ...row.args];
      const r = await runHost(hostBinary, args,
        { env: { DISPLAY: xvfb.display, ...store.env, ...row.env } });
      if (r.code !== row.code || !row.err.test(r.stderr)) {
        fail(`exit ${r.code} (expected ${row.code}); stderr:\n${r.stderr}`);
      }
    });
  }

  await check('--help names the exit codes', async () => {
    const r = await runHost(hostBinary, ['--help']);
    if (r.code !== 0 || !/Exit codes:/.test(r.stdout) || !/3  sign-in needed/.test(r.stdout)) fail(r.stdout);
  });

  await check('--json refusals are JSON events', async () => {
    const r = await runHost(hostBinary, ['--server', server.url, '--json', '--display', 'MIDDLE'],
      { env: { DISPLAY: xvfb.display, ...newStore().env } });
    const events = r.stdout.trim().split('\n').map((line) => JSON.parse(line));
    const last = events[events.length - 1];
    if (r.code !== 2 || r.stderr !== '' || last.event !== 'exit' || last.code !== 2 || !/MIDDLE/.test(last.text)) {
      fail(`exit ${r.code}: ${r.stdout} / ${r.stderr}`);
    }
  });

  for (const [name, input] of [['no token at all', ''], ['two words', 'abc def\n'], ['a character outside the token alphabet', 'abc!def\n'],
    ['two lines', 'abc\ndef\n'], ['an overlong token', `${'a'.repeat(5000)}\n`]]) {
    await check(`--store-token-from-stdin refuses ${name}`, async () => {
      const store = newStore();
      const r = await runHost(hostBinary, ['--server', server.url, '--store-token-from-stdin'], { env: store.env, input });
      if (r.code !== 1 || !/Standard input holds no device token/.test(r.stderr)) fail(`exit ${r.code}: ${r.stderr}`);
      if (input && r.stderr.includes(input.trim().slice(0, 20))) fail('the input was echoed');
    });
  }

  await check('issue-token refuses an unknown account and a bad address', async () => {
    const unknown = await issueToken(['--email', 'nobody@example.com', '--db', server.db]);
    if (unknown.code !== 1 || unknown.stdout !== '' || !/no account nobody@example.com/.test(unknown.stderr)) {
      fail(`unknown account: ${JSON.stringify(unknown)}`);
    }
    const bad = await issueToken(['--email', 'not-an-address', '--db', server.db]);
    if (bad.code !== 2 || bad.stdout !== '') fail(`bad address: ${JSON.stringify(bad)}`);
  });

  await check('a server that is down is retried until SIGINT', async () => {
    const port = await freePort();
    const down = `http://127.0.0.1:${port}`;
    const store = newStore();
    const stored = await runHost(hostBinary, ['--server', down, '--store-token-from-stdin'], { env: store.env, input: `${server.token}\n` });
    if (stored.code !== 0) fail(`storing: ${stored.stderr}`);
    const host = new HostRun(hostBinary, ['--server', down, '--display', 'LEFT', '--json'], { ...store.env, DISPLAY: xvfb.display });
    try {
      await waitFor('two retries', () => host.events().filter((e) => e.event === 'retry').length >= 2, 30000);
      const retries = host.events().filter((e) => e.event === 'retry');
      if (!(retries[1].retryInSeconds > retries[0].retryInSeconds)) fail(`no growing pause: ${JSON.stringify(retries)}`);
      if (!retries.every((e) => typeof e.text === 'string' && e.text.length > 0 && typeof e.time === 'string')) fail(JSON.stringify(retries));
      host.signal('SIGINT');
      const exit = await host.exited(20000);
      const events = host.events();
      const last = events[events.length - 1];
      if (exit.code !== 0 || last.event !== 'exit' || last.code !== 0) fail(`exit ${JSON.stringify(exit)}:\n${host.transcript()}`);
      if (host.err.length) fail(`--json wrote to standard error:\n${host.transcript()}`);
      if (events.some((e) => e.event === 'invite')) fail('an invite without a server');
    } finally {
      await host.stop();
    }
  });

  await check('a server that restarted under a session is said to have lost it', async () => {
    const port = await freePort();
    const first = await startServerWithToken(serverBinary, webRoot, 'host@example.com', ['--port', String(port)]);
    let second = null;
    const store = newStore();
    const stored = await runHost(hostBinary, ['--server', first.url, '--store-token-from-stdin'],
      { env: store.env, input: `${first.token}\n` });
    if (stored.code !== 0) fail(`storing: ${stored.stderr}`);
    const host = new HostRun(hostBinary, ['--server', first.url, '--display', 'LEFT', '--json', '--no-browser'],
      { ...store.env, DISPLAY: xvfb.display });
    try {
      await waitFor('the invite', () => host.events().find((e) => e.event === 'invite'), 30000);
      await first.crash();
      second = await startServer(serverBinary, webRoot, { extraArgs: ['--port', String(port)] });
      const exit = await host.exited(60000);
      const events = host.events();
      const last = events[events.length - 1];
      if (exit.code !== 1 || last.event !== 'exit' || last.code !== 1 ||
          !/^The server restarted and the session is gone/.test(last.text)) {
        fail(`exit ${JSON.stringify(exit)}:\n${host.transcript()}`);
      }
      if (events.some((e) => /rejected the request/.test(e.text || ''))) fail(`the raw refusal was shown:\n${host.transcript()}`);
    } finally {
      await host.stop();
      await first.stop();
      if (second) await second.stop();
    }
  });

  await check('with no stored token a server that is down is said to be unreachable and retried, no sign-in link', async () => {
    const down = `http://127.0.0.1:${await freePort()}`;
    const host = new HostRun(hostBinary, ['--server', down, '--display', 'LEFT', '--no-browser', '--json'],
      { ...newStore().env, DISPLAY: xvfb.display });
    try {
      await waitFor('two retries', () => host.events().filter((e) => e.event === 'retry').length >= 2, 30000);
      const retries = host.events().filter((e) => e.event === 'retry');
      if (!retries.every((e) => e.text.startsWith(`Cannot reach the server ${down}: `))) fail(JSON.stringify(retries));
      if (!(retries[1].retryInSeconds > retries[0].retryInSeconds)) fail(`no growing pause: ${JSON.stringify(retries)}`);
      if (host.events().some((e) => e.event === 'signIn')) fail(`a sign-in link for a server that is down:\n${host.transcript()}`);
      host.signal('SIGINT');
      const exit = await host.exited(20000);
      if (exit.code !== 0) fail(`exit ${JSON.stringify(exit)}:\n${host.transcript()}`);
    } finally {
      await host.stop();
    }
  });

  await check('the server comes from the configuration files (the person\'s over the system\'s), --server wins', async () => {
    const dir = tempDir('vantorel-term-config-');
    try {
      const system = `http://127.0.0.1:${await freePort()}`;
      const own = `http://127.0.0.1:${await freePort()}`;
      mkdirSync(join(dir, 'xdg', 'vantorel'), { recursive: true });
      writeFileSync(join(dir, 'xdg', 'vantorel', 'vantorel.conf'), `# the organisation's\nserver = ${system}\n`);
      const env = { ...newStore().env, DISPLAY: xvfb.display, XDG_CONFIG_DIRS: join(dir, 'xdg'), XDG_CONFIG_HOME: join(dir, 'home') };
      const startedFor = async (args, extra = {}) => {
        const host = new HostRun(hostBinary, [...args, '--display', 'LEFT', '--no-browser', '--json'], { ...env, ...extra });
        try {
          const start = await waitFor('the start event', () => host.events().find((e) => e.event === 'start'), 20000);
          host.signal('SIGINT');
          await host.exited(20000);
          return start.server;
        } finally {
          await host.stop();
        }
      };
      if (await startedFor([]) !== system) fail('the system-wide file is not used');
      mkdirSync(join(dir, 'home', 'vantorel'), { recursive: true });
      writeFileSync(join(dir, 'home', 'vantorel', 'vantorel.conf'), `server = ${own}\n`);
      if (await startedFor([]) !== own) fail('the person\'s file does not win over the system\'s');
      if (await startedFor(['--server', server.url]) !== server.url) fail('--server does not win');
      const help = await runHost(hostBinary, ['--help']);
      if (!help.stdout.includes('/etc/xdg/vantorel/vantorel.conf')) fail(`--help does not name the file:\n${help.stdout}`);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  // The browser sign-in without a browser: read the sign-in page's address from the host,
  // post the development sign-in form, and follow the redirect to the host's loopback callback.
  async function signInPage(host) {
    const event = await waitFor('the sign-in page', () => host.events().find((e) => e.event === 'signIn'), 30000);
    const page = new URL(event.url);
    if (page.origin !== server.url || page.pathname !== '/account') fail(`sign-in page ${event.url}`);
    return page;
  }

  await check('a refused token leads to the browser sign-in, which starts the session', async () => {
    const store = newStore();
    const stale = await runHost(hostBinary, ['--server', server.url, '--store-token-from-stdin'],
      { env: store.env, input: 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n' });
    if (stale.code !== 0) fail(`storing: ${stale.stderr}`);
    const host = new HostRun(hostBinary, ['--server', server.url, '--display', '2', '--no-browser', '--json'],
      { ...store.env, DISPLAY: xvfb.display });
    try {
      const page = await signInPage(host);
      if (!host.events().some((e) => e.event === 'account' && e.text === 'Sign-in expired. Sign in again.')) {
        fail(`no expired notice:\n${host.transcript()}`);
      }
      const form = new URLSearchParams({ challenge: page.searchParams.get('challenge'), port: page.searchParams.get('port'),
        state: page.searchParams.get('state'), email: 'host@example.com' });
      const reply = await fetch(`${server.url}/account`, { method: 'POST', body: form, redirect: 'manual' });
      if (reply.status !== 303) fail(`sign-in form answered ${reply.status}`);
      const callback = await fetch(reply.headers.get('location'));
      if (callback.status !== 200) fail(`callback answered ${callback.status}`);
      await waitFor('the invite', () => host.events().find((e) => e.event === 'invite'), 30000);
      if (!host.events().some((e) => e.event === 'account' && e.email === 'host@example.com')) fail('no account event');
      host.signal('SIGTERM');
      const exit = await host.exited(30000);
      if (exit.code !== 0) fail(`exit ${JSON.stringify(exit)}:\n${host.transcript()}`);
    } finally {
      await host.stop();
    }
  });

  // Any local process can reach the loopback callback: only this sign-in's state with a code
  // the server accepts ends it. Another user (nobody) who signed in at the server with the
  // same challenge forges a callback; then come a callback without the state and one with
  // the state and a code the server does not know; the real one still signs in.
  await check('forged and junk callbacks are answered and the real sign-in goes on', async () => {
    if (process.getuid() !== 0) fail('needs root to run a process as nobody');
    const host = new HostRun(hostBinary, ['--server', server.url, '--display', 'LEFT', '--no-browser', '--json'],
      { ...newStore().env, DISPLAY: xvfb.display });
    try {
      const page = await signInPage(host);
      const port = page.searchParams.get('port');
      const challenge = page.searchParams.get('challenge');
      const state = page.searchParams.get('state');
      if (!state || state.length !== 43) fail(`sign-in page without a 43-character state: ${page}`);
      const signIn = async (email, withState) => {
        const form = new URLSearchParams({ challenge, port, email, ...(withState ? { state } : {}) });
        const reply = await fetch(`${server.url}/account`, { method: 'POST', body: form, redirect: 'manual' });
        if (reply.status !== 303) fail(`sign-in form answered ${reply.status}`);
        return reply.headers.get('location');
      };
      // The attacker's code is real (made for this challenge), its state a guess.
      const forgedLocation = `${await signIn('attacker@example.com', false)}&state=${'A'.repeat(43)}`;
      const forger = spawn(process.execPath, ['-e', `fetch(process.argv[1]).then(async (r) => {
          process.stdout.write(r.status + ' ' + await r.text()); }, (e) => { process.stdout.write('failed ' + e); });`,
        forgedLocation], { uid: 65534, gid: 65534, stdio: ['ignore', 'pipe', 'inherit'] });
      let forged = '';
      forger.stdout.on('data', (d) => { forged += d; });
      await new Promise((resolve) => forger.on('exit', resolve));
      if (forged !== '400 Invalid callback.') fail(`the forged callback was answered: ${forged}`);
      const noState = await fetch(`http://127.0.0.1:${port}/callback?code=${'B'.repeat(43)}`);
      if (noState.status !== 400) fail(`a callback without the state answered ${noState.status}`);
      const unknown = await fetch(`http://127.0.0.1:${port}/callback?code=${'B'.repeat(43)}&state=${state}`);
      const unknownText = await unknown.text();
      if (unknown.status !== 400 || !/did not accept/.test(unknownText)) {
        fail(`an unknown code answered ${unknown.status} ${unknownText}`);
      }
      if (host.exit) fail(`a junk callback ended the sign-in:\n${host.transcript()}`);

      const callback = await fetch(await signIn('host@example.com', true));
      const landed = await callback.text();
      if (callback.status !== 200 || landed !== 'Signed in as host@example.com. Return to Vantorel to continue.') {
        fail(`callback answered ${callback.status} ${landed}`);
      }
      await waitFor('the invite', () => host.events().find((e) => e.event === 'invite'), 30000);
      const accounts = host.events().filter((e) => e.event === 'account' && e.email);
      if (accounts.length !== 1 || accounts[0].email !== 'host@example.com') fail(`accounts ${JSON.stringify(accounts)}`);
      if (host.events().some((e) => e.event === 'error')) fail(`an error was shown:\n${host.transcript()}`);
      host.signal('SIGTERM');
      const exit = await host.exited(30000);
      if (exit.code !== 0) fail(`exit ${JSON.stringify(exit)}:\n${host.transcript()}`);
    } finally {
      await host.stop();
    }
  });

  await check('a draining server refuses a new session in words the host prints', async () => {
    const socketDir = tempDir('vantorel-term-admin-');
    const socket = join(socketDir, 'admin.sock');
    const draining = await startServerWithToken(serverBinary, webRoot, 'host@example.com',
      ['--drain-seconds', '60', '--admin-socket', socket]);
    try {
      // A room without a host keeps the drain going (it would stop at once without one).
      const created = await fetch(`${draining.url}/api/sessions`, { method: 'POST', headers: { Authorization: `Bearer ${draining.token}` } });
      if (created.status !== 201) fail(`session answered ${created.status}`);
      const drain = await new Promise((resolve) => {
        execFile(serverBinary, ['drain', '--admin-socket', socket], (error, stdout, stderr) => resolve({ code: error ? error.code : 0, stdout, stderr }));
      });
      if (drain.code !== 0 || !/draining: 1 session running/.test(drain.stdout)) fail(`drain: ${JSON.stringify(drain)}`);
      const store = newStore();
      const stored = await runHost(hostBinary, ['--server', draining.url, '--store-token-from-stdin'], { env: store.env, input: `${draining.token}\n` });
      if (stored.code !== 0) fail(`storing: ${stored.stderr}`);
      const r = await runHost(hostBinary, ['--server', draining.url, '--display', 'LEFT'], { env: { ...store.env, DISPLAY: xvfb.display } });
      const text = 'The server is not starting new sessions right now (it is about to restart). Try again in a few minutes.';
      if (r.code !== 1 || !r.stdout.concat(r.stderr).includes(`Error: ${text}`)) fail(`exit ${r.code}:\n${r.stdout}\n${r.stderr}`);
    } finally {
      await draining.stop();
      rmSync(socketDir, { recursive: true, force: true });
    }
  });
} finally {
  await server.stop();
  await xvfb.stop();
  for (const s of stores) s.remove();
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exitCode = results.failed ? 1 : 0;
