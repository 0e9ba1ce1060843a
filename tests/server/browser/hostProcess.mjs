// The test's host: page_test_host (the app's HostConnection and x264 ScreenVideo)
// as a child process. The device token goes in on its standard input, commands
// follow one JSON object per line; its events come back one JSON object per line.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { fail, waitFor } from './harness.mjs';

export class HostProcess {
  constructor(hostTool, serverUrl) {
    this.events = [];
    this.messages = [];
    this.pointer = [];  // the pointer extension's messages, as the host received them
    this.snapshot = null;
    this.invite = null;
    this.ended = null;
    this.exit = null;
    this.log = '';
    this.child = spawn(hostTool, [serverUrl], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stderr.on('data', (d) => { this.log += d; });
    this.child.on('exit', (code, signal) => { this.exit = { code, signal }; });
    // Writes after the host has gone fail; the exit is reported instead.
    this.child.stdin.on('error', () => {});
    createInterface({ input: this.child.stdout }).on('line', (line) => this.receive(line));
  }

  receive(line) {
    let event;
    try {
      event = JSON.parse(line);
    } catch {
      this.log += `unreadable event line: ${line}\n`;
      return;
    }
    this.events.push(event);
    if (event.event === 'invite') this.invite = event.url;
    if (event.event === 'snapshot') this.snapshot = event;
    if (event.event === 'message') this.messages.push(event);
    if (event.event === 'pointer') this.pointer.push(event.message);
    if (event.event === 'ended') this.ended = event;
  }

  send(command) {
    if (this.exit) fail(`the host has exited (${JSON.stringify(this.exit)}):\n${this.log}`);
    this.child.stdin.write(`${JSON.stringify(command)}\n`);
  }

  // Hands the token over and waits for the session's invite link.
  async start(token) {
    this.child.stdin.write(`${token}\n`);
    await waitFor('the host\'s invite', () => {
      if (this.exit) fail(`the host exited before inviting (${JSON.stringify(this.exit)}):\n${this.log}`);
      return this.invite;
    }, 30000);
  }

  helperWatching() {
    return this.snapshot && this.snapshot.helperConnected && Number.isInteger(this.snapshot.helperVideoGeneration);
  }

  showColour(rgb) {
    this.send({ colour: rgb });
  }

  // Shares the tone, or no sound; resolves once the server confirmed the change.
  async setSound(on) {
    const before = this.events.filter((e) => e.event === 'sharing').length;
    this.send({ sound: on });
    await waitFor('the host to change its sound', () => this.events.filter((e) => e.event === 'sharing').length > before, 20000);
  }

  sendText(text) {
    this.send({ text });
  }

  // Ends the session; true when the server confirmed the end and the host exited cleanly.
  async end() {
    this.send({ end: true });
    await waitFor('the host to end the session', () => this.ended, 30000);
    await waitFor('the host to exit', () => this.exit, 30000);
    if (this.exit.code !== 0) fail(`the host exited with ${JSON.stringify(this.exit)}:\n${this.log}`);
    return this.ended.confirmed === true;
  }

  async stop() {
    if (this.exit) return;
    this.child.kill('SIGTERM');
    await waitFor('the host to stop', () => this.exit, 10000).catch(() => this.child.kill('SIGKILL'));
  }
}
