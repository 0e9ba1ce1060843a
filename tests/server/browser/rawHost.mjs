// A host that speaks the session protocol directly (Node's WebSocket): signs
// in through the development sign-in page, creates a session, announces
// sharing and sends H.264 access units and tone packets on the media channels.
import { colourStream, fail, tonePacket, waitFor } from './harness.mjs';
import { createHash, randomBytes } from 'node:crypto';

function b64url(buffer) {
  return buffer.toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

async function openSocket(url, auth, expect) {
  const socket = new WebSocket(url);
  socket.binaryType = 'arraybuffer';
  const inbox = [];
  let closed = null;
  socket.onmessage = (e) => { if (typeof e.data === 'string') inbox.push(JSON.parse(e.data)); };
  socket.onclose = (e) => { closed = { code: e.code, reason: e.reason }; };
  await new Promise((resolve, reject) => { socket.onopen = resolve; socket.onerror = reject; });
  socket.send(JSON.stringify(auth));
  const reply = await waitFor(`${expect} on ${url}`, () => inbox.length > 0 && inbox.shift());
  if (reply.type !== expect) fail(`expected ${expect}, got ${JSON.stringify(reply)}`);
  return { socket, inbox, first: reply, closed: () => closed };
}

export class RawHost {
  constructor(serverUrl, framesTool) {
    this.server = serverUrl;
    this.framesTool = framesTool;
    this.clientId = randomBytes(8).toString('hex');
    this.colour = null;
    this.streams = {};
    this.messages = [];
    this.timers = [];
  }

  async signIn() {
    const verifier = b64url(randomBytes(32));
    const challenge = b64url(createHash('sha256').update(verifier).digest());
    const form = new URLSearchParams({ challenge, port: '50123', email: 'host@example.com' });
    const reply = await fetch(`${this.server}/account`, { method: 'POST', body: form, redirect: 'manual' });
    if (reply.status !== 303) fail(`sign-in answered ${reply.status}`);
    const code = new URL(reply.headers.get('location')).searchParams.get('code');
    const exchange = await fetch(`${this.server}/api/account/device/token`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ code, verifier }),
    });
    if (exchange.status !== 200) fail(`exchange answered ${exchange.status}`);
    this.token = (await exchange.json()).token;
  }

  async start() {
    await this.signIn();
    const created = await fetch(`${this.server}/api/sessions`, { method: 'POST', headers: { Authorization: `Bearer ${this.token}` } });
    if (created.status !== 201) fail(`session request answered ${created.status}`);
    this.credentials = await created.json();
    const { roomId, hostToken, helperToken } = this.credentials;
    this.invite = `${this.server}/assist#room=${roomId}&token=${helperToken}`;
    const ws = this.server.replace('http:', 'ws:');
    this.control = await openSocket(`${ws}/ws/${roomId}/host/control`,
      { type: 'auth', token: hostToken, clientId: this.clientId, imageChat: true, qualityTelemetry: 1, platform: 'linux', version: 'test' },
      'snapshot');
    this.control.socket.onmessage = (e) => {
      const m = JSON.parse(e.data);
      if (m.type === 'snapshot') this.snapshot = m;
      if (m.type === 'message') this.messages.push(m);
      if (m.type === 'ended') this.ended = true;
    };
    this.control.socket.send(JSON.stringify({ type: 'state', sharing: true, systemAudio: true, microphone: false }));
    await waitFor('sharing confirmed', () => this.snapshot && this.snapshot.sharing && this.snapshot.systemAudio);
    const auth = { type: 'auth', token: hostToken, clientId: this.clientId };
    this.video = await openSocket(`${ws}/ws/${roomId}/host/video`, auth, 'ready');
    this.audio = await openSocket(`${ws}/ws/${roomId}/host/audio`, auth, 'ready');
  }

  helperWatching() {
    return this.snapshot && this.snapshot.helperConnected && Number.isInteger(this.snapshot.helperVideoGeneration);
  }

  showColour(colour, rgb) {
    if (!this.streams[colour]) this.streams[colour] = colourStream(this.framesTool, rgb);
    this.colour = colour;
    this.frame = 0;
  }

  startMedia() {
    let samples = 0;
    this.timers.push(setInterval(() => {
      if (!this.colour || !this.helperWatching()) return;
      const units = this.streams[this.colour];
      this.video.socket.send(units[this.frame % units.length]);
      this.frame += 1;
    }, 33));
    this.timers.push(setInterval(() => {
      if (!this.snapshot || !this.snapshot.helperConnected) return;
      this.audio.socket.send(tonePacket(0, samples));
      samples += 1600;
    }, 100));
  }

  sendText(text) {
    const id = randomBytes(16).toString('hex').toUpperCase();
    this.control.socket.send(JSON.stringify({ type: 'message', id, kind: 'text', text }));
    return id;
  }

  async end() {
    for (const t of this.timers) clearInterval(t);
    this.control.socket.send(JSON.stringify({ type: 'end' }));
    await waitFor('the end confirmed', () => this.ended || (this.control.closed() && this.control.closed().code === 1000), 2000, 10);
    return true;
  }
}
