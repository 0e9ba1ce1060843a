// Remote control's input delay from the helper page's event to an X client on the host, through
// the whole path: headless Chromium on the real helper page, granted control, moves the mouse
// over the picture (DevTools protocol input events, as a person's mouse arrives) `moves` times
// at `rate` a second (60 unless told: the page sends at most 60 input messages a second, so at
// that rate most moves wait for the page's next send); the page sends them to vantorel-server, which relays them to model_test_host
// (HostRuntime: the app's connection, AppModel, X11 capture and the XTest injector), which
// injects them onto the second of two RandR monitors of a private Xvfb; xev's window covers that
// monitor and reports each MotionNotify.
//
// One clock: the page's event time is performance.timeOrigin + event.timeStamp (the wall
// clock); the arrival is the X server's timestamp of the motion (CLOCK_MONOTONIC in ms, the time
// the XTest request was carried out and the event sent to xev), turned into the wall clock by
// this process's reading of both clocks. The time from that stamp to xev's report being read (by
// a small process that only stamps xev's lines) is printed as well: it shows that the X client
// had the event then (it is not in the delay).
//
// Links: "loopback" (everything on 127.0.0.1), and the ShapedLink profiles (home, dsl, mobile):
// the server and the host in the rig's server namespace (the host's link is not the subject: it
// reaches the server through a forwarder on that namespace's 127.0.0.1), the browser in its client namespace; the
// helper's uplink (page -> server) carries the profile, its downlink (the video) is unshaped
// ("rate=1000,delay=0"), so the goal is the profile's one-way delay + 20 ms. The shaped links
// need root; without the rig they are said to be skipped.
//
//   node bench/control/pageControl.mjs [--build build/release] [--moves 600] [--rate 60]
//                                      [--links loopback,home,dsl,mobile]
// Every wait is bounded.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { deviceToken, fail, startServer, waitFor } from '../../tests/server/browser/harness.mjs';
import { ModelHostProcess, startXvfb } from '../../tests/server/browser/sessionParts.mjs';
import { exited, lines } from '../glass/processes.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const nodeModules = join(root, 'server/web/tests/node_modules');
const [monitorWidth, monitorHeight] = [640, 360];
const firstPlace = 20;
const placesPerSweep = 600;
const serverPort = 8080;  // inside the rig's namespaces
// One-way delays of the ShapedLink profiles (tests/support/ShapedLink.h).
const profileDelayMs = { home: 25, dsl: 40, mobile: 75 };

function options(argv) {
  const o = { build: 'build/release', moves: 600, rate: 60, links: ['loopback', 'home', 'dsl', 'mobile'] };
  for (let i = 0; i + 1 < argv.length; i += 2) {
    const [name, value] = [argv[i], argv[i + 1]];
    if (name === '--build') o.build = value;
    else if (name === '--moves') o.moves = Number(value);
    else if (name === '--rate') o.rate = Number(value);
    else if (name === '--links') o.links = value.split(',');
    else fail(`unknown option ${name}`);
  }
  if (!Number.isInteger(o.moves) || o.moves < 10 || o.moves > 6000) fail('--moves is 10 to 6000');
  if (!(o.rate >= 1 && o.rate <= 250)) fail('--rate is 1 to 250 moves a second');
  for (const link of o.links) if (link !== 'loopback' && !profileDelayMs[link]) fail(`unknown link ${link}`);
  return o;
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil(p * sorted.length) - 1)];
const ms = (v) => (Number.isFinite(v) ? v.toFixed(1) : '-');

// The X server's millisecond timestamp (CLOCK_MONOTONIC, 32 bits) on the wall clock.
function xTimeToWall(xTime) {
  const mono = Number(process.hrtime.bigint() / 1000000n);
  const wallMinusMono = Date.now() - mono;
  let full = mono - (mono % 2 ** 32) + xTime;
  if (full > mono + 2 ** 31) full -= 2 ** 32;
  return full + wallMinusMono;
}

// A wrapper that runs `program` in the network namespace `ns`.
function inNamespace(dir, ns, program) {
  const wrapper = join(dir, `${program.split('/').pop()}-in-${ns}`);
  writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec ${ns} ${program} "$@"\n`);
  chmodSync(wrapper, 0o700);
  return wrapper;
}

// The rig for a shaped link: "ready <server ns> <client ns> ..." once up.
async function startLink(bin, up) {
  const child = spawn(join(bin, 'tests/support/shaped_link'), ['--down', 'rate=1000,delay=0', '--up', up,
    '--forward', String(serverPort)], { stdio: ['pipe', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  let ready = null;
  let unavailable = null;
  lines(child.stdout, (line) => {
    if (line.startsWith('ready ')) ready = line.split(' ');
    else if (line.startsWith('unavailable ')) unavailable = line.slice(12);
  });
  await waitFor('the shaped link', () => {
    if (unavailable) return true;
    if (exited(child)) fail(`shaped_link exited:\n${log}`);
    return ready;
  }, 30000);
  if (unavailable) return { unavailable };
  return {
    serverNs: ready[1],
    clientNs: ready[2],
    async stop() {
      if (exited(child)) return;
      const gone = new Promise((r) => child.once('exit', r));
      child.stdin.end();
      await gone;
    },
  };
}

async function launchChromium(executablePath) {
  const require = createRequire(join(nodeModules, 'playwright-core', 'package.json'));
  const { chromium } = require('playwright-core');
  return chromium.launch({
    executablePath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// One run on `linkName`: the delays of the moves matched at the X client, and xev's report lag.
async function runCase(bin, linkName, moves, rate) {
  const dir = mkdtempSync(join(tmpdir(), 'vantorel-control-bench-'));
  const cleanups = [];
  try {
    const xvfb = await startXvfb(2 * monitorWidth, monitorHeight);
    cleanups.push(() => xvfb.stop());
    for (const [name, x, primary] of [['LEFT', 0, 'screen'], ['RIGHT', monitorWidth, 'none']]) {
      execFileSync('xrandr', ['--display', xvfb.display, '--setmonitor', name,
        `${monitorWidth}/169x${monitorHeight}/95+${x}+0`, primary], { timeout: 10000 });
    }
    xvfb.paint('#1e78c8');

    let serverUrl;
    let token;
    let hostTool = join(bin, 'tests/server/model_test_host');
    let chromiumPath = '/usr/bin/chromium';
    if (linkName === 'loopback') {
      const server = await startServer(join(bin, 'server/vantorel-server'), join(root, 'server/web'), { dir });
      cleanups.push(() => server.stop());
      serverUrl = server.url;
      token = await deviceToken(serverUrl);
    } else {
      const link = await startLink(bin, linkName);
      if (link.unavailable) return { unavailable: link.unavailable };
      cleanups.push(() => link.stop());
      const db = join(dir, 'db.sqlite3');
      const server = spawn('ip', ['netns', 'exec', link.serverNs, join(bin, 'server/vantorel-server'), 'serve',
        '--listen', '127.1.0.1', '--port', String(serverPort), '--db', db, '--web-root', join(root, 'server/web'),
        '--development'], { stdio: ['ignore', 'pipe', 'pipe'] });
      cleanups.push(async () => { if (!exited(server)) { server.kill('SIGTERM'); await new Promise((r) => server.once('exit', r)); } });
      let out = '';
      let log = '';
      server.stdout.on('data', (d) => { out += d; });
      server.stderr.on('data', (d) => { log += d; });
      await waitFor('the server in the rig', () => {
        if (exited(server)) fail(`vantorel-server exited:\n${log}`);
        return out.includes('server address:');
      }, 20000);
      token = execFileSync(join(bin, 'server/vantorel-server'), ['issue-token', '--email', 'host@example.com', '--db', db,
        '--create'], { stdio: ['ignore', 'pipe', 'pipe'] }).toString().trim();
      serverUrl = `http://127.0.0.1:${serverPort}`;
      // The host allows plain HTTP only to 127.0.0.1: a forwarder from the server namespace's
      // 127.0.0.1 to the server (the client namespace's 127.0.0.1 reaches it through the link).
      const forward = `const net=require("net");net.createServer((c)=>{const u=net.connect(${serverPort},"127.1.0.1");`
        + 'for(const s of [c,u]){s.setNoDelay(true);s.on("error",()=>{c.destroy();u.destroy();});s.on("close",()=>{c.destroy();u.destroy();});}'
        + `c.pipe(u);u.pipe(c);}).listen(${serverPort},"127.0.0.1",()=>console.log("ready"));`;
      const forwarder = spawn('ip', ['netns', 'exec', link.serverNs, process.execPath, '-e', forward], { stdio: ['ignore', 'pipe', 'pipe'] });
      cleanups.push(() => forwarder.kill());
      let forwarderOut = '';
      forwarder.stdout.on('data', (d) => { forwarderOut += d; });
      await waitFor('the forwarder in the rig', () => {
        if (exited(forwarder)) fail('the forwarder exited');
        return forwarderOut.includes('ready');
      }, 10000);
      hostTool = inNamespace(dir, link.serverNs, hostTool);
      chromiumPath = inNamespace(dir, link.clientNs, '/usr/bin/chromium');
    }

    // The X client: xev's window over the second monitor. Its reports go through a small
    // process of their own that stamps each line as it reads it (this one is busy driving the
    // browser).
    const stamper = 'process.stdin.setEncoding("utf8");let b="";process.stdin.on("data",(d)=>{const t=Date.now();'
      + 'b+=d;const l=b.split("\\n");b=l.pop();process.stdout.write(l.map((x)=>t+" "+x+"\\n").join(""));});';
    const xev = spawn('sh', ['-c', `exec xev -display ${xvfb.display} -geometry ${monitorWidth}x${monitorHeight}+${monitorWidth}+0 `
      + `-event mouse | exec ${process.execPath} -e '${stamper}'`], { stdio: ['ignore', 'pipe', 'pipe'] });
    cleanups.push(() => xev.kill());
    const arrivals = [];  // [root x, wall time of the X stamp, wall time xev's report was read]
    lines(xev.stdout, (line) => {
      const m = line.match(/^(\d+) .*time (\d+), \((-?\d+),(-?\d+)\), root:\((-?\d+),(-?\d+)\)/);
      if (m) arrivals.push([Number(m[5]), xTimeToWall(Number(m[2])), Number(m[1])]);
    });
    await waitFor('the X client\'s window', () => {
      try {
        execFileSync('xwininfo', ['-display', xvfb.display, '-name', 'Event Tester'], { stdio: 'ignore' });
        return true;
      } catch {
        return false;
      }
    }, 20000);

    const dataHome = join(dir, 'data');
    const host = new ModelHostProcess(hostTool, serverUrl, xvfb.display, dataHome, 2);
    cleanups.push(() => host.stop());
    host.giveToken(token);
    const invite = await host.waitForLine('the invite', (l) => l.event === 'invite', 90000);

    const browser = await launchChromium(chromiumPath);
    cleanups.push(() => browser.close());
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(invite.line.url);
    await waitFor('the page to draw the picture', () => page.evaluate(() => window.vantorel.video.drawn > 0), 30000);
    await waitFor('the page to offer control', () => page.isVisible('#requestControl'), 20000);
    const from = host.lines.length;
    await page.click('#requestControl');
    await host.waitForLine('the model to ask', (l) => l.event === 'control' && l.state === 'asked', 20000, from);
    host.send({ control: 'allow' });
    await waitFor('the page to be granted', () => page.evaluate(() => window.vantorel.control.state === 'granted'), 20000);
    const box = await page.evaluate(() => {
      const r = document.getElementById('ink').getBoundingClientRect();
      return { x: r.left, y: r.top, width: r.width, height: r.height };
    });
    await page.evaluate(() => {
      const ink = document.getElementById('ink');
      window.benchEvents = [];
      ink.addEventListener('pointermove', (e) => {
        const r = ink.getBoundingClientRect();
        window.benchEvents.push([(e.clientX - r.left) / r.width, performance.timeOrigin + e.timeStamp]);
      });
    });
    const clockBefore = Date.now();
    const pageNow = await page.evaluate(() => performance.timeOrigin + performance.now());
    const clockAfter = Date.now();
    const clockSkew = pageNow - (clockBefore + clockAfter) / 2;

    const arrivalsBefore = arrivals.length;
    const started = performance.now();
    for (let i = 0; i < moves; i += 1) {
      const due = started + (i * 1000) / rate;
      const wait = due - performance.now();
      if (wait > 0) await new Promise((r) => setTimeout(r, wait));
      const place = firstPlace + (i % placesPerSweep);
      await page.mouse.move(box.x + (place / (monitorWidth - 1)) * box.width, box.y + 0.5 * box.height);
    }
    const events = await page.evaluate(() => window.benchEvents);
    const lastPlace = monitorWidth + firstPlace + ((moves - 1) % placesPerSweep);
    await waitFor('the last move at the X client', () => arrivals.slice(arrivalsBefore).some(([x]) => Math.abs(x - lastPlace) <= 1),
      20000).catch(() => {});

    // Each page event to the first later motion at its place (within a pixel), in order.
    const seen = arrivals.slice(arrivalsBefore);
    const delays = [];
    const lags = [];
    let next = 0;
    for (const [fraction, at] of events) {
      const x = monitorWidth + Math.round(fraction * (monitorWidth - 1));
      let j = next;
      while (j < seen.length && (Math.abs(seen[j][0] - x) > 1 || seen[j][1] < at - 1)) j += 1;
      if (j === seen.length) continue;
      delays.push(seen[j][1] - at);
      lags.push(seen[j][2] - seen[j][1]);
      next = j + 1;
    }
    delays.sort((a, b) => a - b);
    lags.sort((a, b) => a - b);
    if (host.exit) fail(`the host exited: ${host.log}`);
    return { events: events.length, delays, lags, clockSkew };
  } finally {
    for (const cleanup of cleanups.reverse()) await Promise.resolve().then(cleanup).catch(() => {});
    rmSync(dir, { recursive: true, force: true });
  }
}

async function main() {
  const o = options(process.argv.slice(2));
  const bin = resolve(root, o.build);
  console.log(`remote control, page event -> X client on the host: ${o.moves} moves at ${o.rate} a second per link`);
  console.log('| link | page events | matched | delay p50 / p95 / p99 ms | goal p95 | xev report lag p50 / p95 ms |');
  console.log('|---|---|---|---|---|---|');
  let status = 0;
  for (const linkName of o.links) {
    let r;
    try {
      r = await runCase(bin, linkName, o.moves, o.rate);
    } catch (error) {
      console.log(`| ${linkName} | failed: ${String(error.message).split('\n')[0]} |`);
      status = 1;
      continue;
    }
    if (r.unavailable) {
      console.log(`shaped links skipped: ${r.unavailable}`);
      break;
    }
    const goal = linkName === 'loopback' ? 30 : profileDelayMs[linkName] + 20;
    const goalText = linkName === 'loopback' ? '≤ 30' : `≤ ${goal} (${profileDelayMs[linkName]} one way + 20)`;
    const p95 = percentile(r.delays, 0.95);
    console.log(`| ${linkName} | ${r.events} | ${r.delays.length} | ${ms(percentile(r.delays, 0.5))} / ${ms(p95)} / `
      + `${ms(percentile(r.delays, 0.99))} | ${goalText}${p95 <= goal ? '' : ' (missed)'} | `
      + `${ms(percentile(r.lags, 0.5))} / ${ms(percentile(r.lags, 0.95))} |`);
    if (process.env.VANTOREL_BENCH_VERBOSE) console.log(`  page clock minus this process's: ${r.clockSkew.toFixed(2)} ms`);
    if (r.delays.length < r.events * 0.9) status = 1;
  }
  process.exitCode = status;
}

await main();
