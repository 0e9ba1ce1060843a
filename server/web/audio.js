// Plays the host's sound: 16 kHz mono 16-bit PCM packets (one source byte,
// then little-endian samples) through Web Audio. Each source (0 system sound,
// 1 microphone) keeps its own schedule with a small jitter buffer; both are
// mixed at the destination. Browsers start sound only after a click.

const sampleRate = 16000;
const targetDelay = 0.08; // seconds of jitter buffer
const maxDelay = 0.4; // beyond this the schedule restarts: latency stays bounded

export class AudioPlayer {
  constructor() {
    this.context = null;
    this.nextTime = [0, 0];
    this.stats = { received: 0, played: 0, dropped: 0, bySource: [0, 0] };
  }

  get running() {
    return this.context !== null && this.context.state === 'running';
  }

  // Must be called from a user gesture.
  async start() {
    if (!this.context) this.context = new AudioContext();
    if (this.context.state !== 'running') await this.context.resume();
    return this.running;
  }

  push(bytes) {
    this.stats.received += 1;
    if (bytes.length < 3 || bytes.length % 2 === 0 || bytes[0] > 1) return;
    const source = bytes[0];
    this.stats.bySource[source] += 1;
    if (!this.running) {
      this.stats.dropped += 1;
      return;
    }
    const count = (bytes.length - 1) / 2;
    const view = new DataView(bytes.buffer, bytes.byteOffset + 1, count * 2);
    const buffer = this.context.createBuffer(1, count, sampleRate);
    const channel = buffer.getChannelData(0);
    for (let i = 0; i < count; i++) channel[i] = view.getInt16(i * 2, true) / 32768;
    const now = this.context.currentTime;
    let at = this.nextTime[source];
    if (at < now || at > now + maxDelay) at = now + targetDelay;
    const node = this.context.createBufferSource();
    node.buffer = buffer;
    node.connect(this.context.destination);
    node.start(at);
    this.nextTime[source] = at + buffer.duration;
    this.stats.played += 1;
  }
}
