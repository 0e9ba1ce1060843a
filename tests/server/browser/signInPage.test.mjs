// The password sign-in page in headless Chromium against vantorel-server:
// the page's own form signs in and lands on the app's loopback callback with a
// code; a wrong password shows the message; a form on another site that hides
// its origin (no-referrer, so the browser sends "Origin: null") is refused.
// Usage: node signInPage.test.mjs <vantorel-server> <web root> <node_modules>
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fail, launchBrowser, startServer } from './harness.mjs';

const [serverBinary, webRoot, nodeModules] = process.argv.slice(2);
if (!nodeModules) fail('usage: signInPage.test.mjs <vantorel-server> <web root> <node_modules>');

// A plain page server on its own port: the app's callback listener, or another site.
async function listen(handler) {
  const server = createServer(handler);
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, port: server.address().port };
}

const challenge = 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM';
const dir = mkdtempSync(join(tmpdir(), 'vantorel-signin-'));
const db = join(dir, 'db.sqlite3');
execFileSync(serverBinary, ['add-account', '--db', db, '--email', 'owner@example.com', '--iterations', '1000'],
  { input: 'right password\n', stdio: ['pipe', 'ignore', 'inherit'] });

let server;
let browser;
const callbacks = [];
const app = await listen((req, res) => {
  if (req.url.startsWith('/callback')) callbacks.push(req.url);  // not the browser's icon requests
  res.end('signed in');
});
let hostile;
try {
  server = await startServer(serverBinary, webRoot, { dir, db, development: false });
  browser = await launchBrowser(nodeModules);
  const page = await browser.newPage();
  // The app's secret state rides along, through a failed attempt, to the callback.
  const state = 'Zm9yIHRoaXMgc2lnbi1pbiBvbmx5LCAzMiBieXRlcyE';
  const signInUrl = `${server.url}/account?challenge=${challenge}&port=${app.port}&state=${state}`;

  // A wrong password: the page again, with the message.
  await page.goto(signInUrl);
  await page.fill('#email', 'owner@example.com');
  await page.fill('#password', 'wrong');
  await Promise.all([page.waitForSelector('#message', { timeout: 20000 }), page.click('#submit')]);
  const message = await page.textContent('#message');
  if (!/wrong/.test(message)) fail(`unexpected message: ${message}`);
  console.log('wrong password: shown');

  // The right one, from the page the server re-rendered: back to the app with a code.
  await page.fill('#password', 'right password');
  await Promise.all([page.waitForURL(/127\.0\.0\.1:\d+\/callback\?code=/, { timeout: 20000 }), page.click('#submit')]);
  const code = new URL(page.url()).searchParams.get('code');
  if (!code || code.length !== 43) fail(`callback without a code: ${page.url()}`);
  if (new URL(page.url()).searchParams.get('state') !== state) fail(`callback without the state: ${page.url()}`);
  console.log('right password: redirected to the callback with a code');

  // Another site posting the same form while hiding its origin.
  const form = `<!doctype html><meta name="referrer" content="no-referrer">
    <form id="f" method="post" action="${server.url}/account">
      <input name="challenge" value="${challenge}"><input name="port" value="${app.port}">
      <input name="email" value="owner@example.com"><input name="password" value="right password">
    </form><script>document.getElementById('f').submit()</script>`;
  hostile = await listen((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end(form);
  });
  const before = callbacks.length;
  const attack = await browser.newPage();
  const refused = attack.waitForResponse((r) => r.url() === `${server.url}/account`, { timeout: 20000 });
  await attack.goto(`http://localhost:${hostile.port}/`);
  const reply = await refused;
  const sent = await reply.request().allHeaders();
  console.log(`foreign form: Origin ${sent.origin}, Sec-Fetch-Site ${sent['sec-fetch-site']}, answered ${reply.status()}`);
  if (reply.status() !== 403) fail(`a foreign form was answered ${reply.status()}`);
  if (callbacks.length !== before) fail('a foreign form reached the callback');
  console.log('PASS');
} catch (error) {
  console.error(error.stack || String(error));
  if (server) console.error(server.log());
  process.exitCode = 1;
} finally {
  await browser?.close();
  await server?.stop();
  app.server.close();
  hostile?.server.close();
}
