// A private PulseAudio with a null sink for a browser under test, so that it has a sound
// output (Firefox's AudioContext never starts without one). `pulseFolder()` makes the
// folder and the environment first; `startPulse()` then starts the server there, so a test
// can launch the browser before the sound server exists.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function pulseFolder() {
  const dir = mkdtempSync(join(tmpdir(), 'vantorel-browser-pulse-'));
  const runtime = join(dir, 'rt');
  const home = join(dir, 'home');
  mkdirSync(runtime, { mode: 0o700 });
  mkdirSync(home, { mode: 0o700 });
  // The browser's own environment: only this sound server, never one inherited.
  const env = { XDG_RUNTIME_DIR: runtime, PULSE_SERVER: `unix:${runtime}/pulse/native` };
  return { dir, env: { ...env, HOME: home }, browserEnv: env };
}

// Starts PulseAudio in `folder` (from pulseFolder) and waits until it answers.
export async function startPulse(folder) {
  const env = { ...folder.env, PATH: '/usr/bin:/bin', LANG: 'C' };
  const child = spawn('/usr/bin/pulseaudio', ['--daemonize=no', '-n', '--exit-idle-time=-1', '--use-pid-file=no',
    '--disallow-exit', `--log-target=file:${join(folder.dir, 'pulse.log')}`, '--load=module-native-protocol-unix',
    '--load=module-null-sink sink_name=browser_sink rate=48000'], { env, stdio: 'ignore' });
  const log = () => { try { return readFileSync(join(folder.dir, 'pulse.log'), 'utf8'); } catch { return ''; } };
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`PulseAudio exited:\n${log()}`);
    if (spawnSync('/usr/bin/pactl', ['info'], { env, stdio: 'ignore' }).status === 0) {
      spawnSync('/usr/bin/pactl', ['set-default-sink', 'browser_sink'], { env, stdio: 'ignore' });
      return {
        log,
        async stop() {
          if (child.exitCode === null && child.signalCode === null) {
            child.kill('SIGKILL');
            await new Promise((r) => child.on('exit', r));
          }
        },
      };
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  child.kill('SIGKILL');
  throw new Error(`PulseAudio did not start:\n${log()}`);
}
