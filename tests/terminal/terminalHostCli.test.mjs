// The built vantorel-host and `vantorel-server issue-token` as a person or a script meets
// them, without a browser: usage errors, a missing X display, monitor choices that match
// nothing, bad token input, an operator asking for a token of an unknown account, a server
// that is down (the host keeps retrying, says so, and stops on SIGINT), and the browser
// sign-in driven over HTTP: a refused stored token leads to the sign-in page, finishing it
// starts the session; a code the server does not know ends with exit code 3.
//   node terminalHostCli.test.mjs <vantorel-host> <vantorel-server> <web root>
import { execFile } from 'node:child_process';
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
        email: 'host@example.com' });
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

  await check('a sign-in code the server does not know ends with exit code 3', async () => {
    const host = new HostRun(hostBinary, ['--server', server.url, '--display', 'LEFT', '--no-browser', '--json'],
      { ...newStore().env, DISPLAY: xvfb.display });
    try {
      const page = await signInPage(host);
      const callback = await fetch(`http://127.0.0.1:${page.searchParams.get('port')}/callback?code=${'B'.repeat(43)}`);
      if (callback.status !== 200) fail(`callback answered ${callback.status}`);
      const exit = await host.exited(30000);
      const events = host.events();
      const last = events[events.length - 1];
      if (exit.code !== 3 || last.event !== 'exit' || last.code !== 3 || !/^Sign-in did not complete/.test(last.text)) {
        fail(`exit ${JSON.stringify(exit)}:\n${host.transcript()}`);
      }
    } finally {
      await host.stop();
    }
  });
} finally {
  await server.stop();
  await xvfb.stop();
  for (const s of stores) s.remove();
}
console.log(`${results.passed} passed, ${results.failed} failed`);
process.exitCode = results.failed ? 1 : 0;
