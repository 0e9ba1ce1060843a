// Plays the host's sound: 16 kHz mono 16-bit PCM packets (one source byte,
// then little-endian samples) through Web Audio, and, where the browser decodes
// Opus (WebCodecs AudioDecoder) and the page said so in its "auth", Opus packets
// (the source byte plus 0x80, then one 20 ms Opus packet). Each source (0 system
// sound, 1 microphone) keeps its own schedule with a small jitter buffer; both are
// mixed through one gain node, which mutes them. Browsers start sound only after a click.

const sampleRate = 16000;
const targetDelay = 0.08; // seconds of jitter buffer
const maxDelay = 0.4; // beyond this the schedule restarts: latency stays bounded
const opusFlag = 0x80;
const opusFrameMicros = 20000;
const opusConfig = { codec: 'opus', sampleRate, numberOfChannels: 1 };

// Whether this browser decodes the host's Opus sound; the page declares "opusAudio" only then.
export async function opusSupported() {
  if (typeof AudioDecoder === 'undefined' || typeof EncodedAudioChunk === 'undefined') return false;
  let timer;
  // An answer that never comes counts as no: the page joins without Opus after a second.
  const late = new Promise((resolve) => { timer = setTimeout(() => resolve({ supported: false }), 1000); });
  try {
    const answer = await Promise.race([AudioDecoder.isConfigSupported(opusConfig), late]);
    return answer.supported === true;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

export class AudioPlayer {
  constructor() {
    this.context = null;
    this.output = null;
    this.muted = false;
    this.nextTime = [0, 0];
    this.decoders = [null, null]; // one Opus decoder per source, made at its first packet
    this.opusTime = [0, 0]; // the next chunk's timestamp per source, in microseconds
    this.stats = {
      received: 0, bytes: 0, played: 0, dropped: 0, bySource: [0, 0], opus: 0, opusDecoded: 0, opusErrors: 0,
    };
  }

  get running() {
    return this.context !== null && this.context.state === 'running';
  }

  // Must be called from a user gesture. Resolves to true once sound plays, and to false when
  // the browser refuses or does not start it within `deadlineMs` (a browser without a sound
  // output never settles the resume); the context is then dropped, so the next call (the
  // helper's retry) starts with a new one.
  async start(deadlineMs = 4000) {
    let context = this.context;
    if (!context) {
      try {
        context = new AudioContext();
      } catch {
        return false;
      }
      this.context = context;
      this.output = context.createGain();
      this.output.gain.value = this.muted ? 0 : 1;
      this.output.connect(context.destination);
    }
    if (context.state !== 'running') {
      let timer;
      const late = new Promise((resolve) => { timer = setTimeout(resolve, deadlineMs); });
      try {
        await Promise.race([context.resume(), late]);
      } catch {
        // Refused: the state below says so.
      } finally {
        clearTimeout(timer);
      }
    }
    if (context.state === 'running') return true;
    if (this.context === context) {
      this.context = null;
      this.output = null;
      context.close().catch(() => {});
    }
    return false;
  }

  // Packets keep arriving and playing, silently, so unmuting is immediate.
  setMuted(muted) {
    this.muted = muted;
    if (this.output) this.output.gain.value = muted ? 0 : 1;
  }

  push(bytes) {
    this.stats.received += 1;
    this.stats.bytes += bytes.length;
    if (bytes.length >= 2 && (bytes[0] === opusFlag || bytes[0] === (opusFlag | 1))) {
      this.pushOpus(bytes[0] & 1, bytes.subarray(1));
      return;
    }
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
    this.schedule(source, buffer);
  }

  pushOpus(source, packet) {
    this.stats.bySource[source] += 1;
    this.stats.opus += 1;
    if (!this.running || typeof AudioDecoder === 'undefined') {
      this.stats.dropped += 1;
      return;
    }
    let decoder = this.decoders[source];
    if (!decoder || decoder.state === 'closed') {
      try {
        decoder = new AudioDecoder({
          output: (data) => this.decoded(source, data),
          error: () => {
            this.stats.opusErrors += 1;
          },
        });
        decoder.configure(opusConfig);
      } catch {
        this.stats.opusErrors += 1;
        this.decoders[source] = null;
        return;
      }
      this.decoders[source] = decoder;
    }
    // A decoder that falls behind is not fed more: sound stays near real time.
    if (decoder.decodeQueueSize > 10) {
      this.stats.dropped += 1;
      return;
    }
    const timestamp = this.opusTime[source];
    this.opusTime[source] += opusFrameMicros;
    decoder.decode(new EncodedAudioChunk({ type: 'key', timestamp, data: packet }));
  }

  decoded(source, data) {
    try {
      if (!this.running || data.numberOfFrames === 0) return;
      const buffer = this.context.createBuffer(1, data.numberOfFrames, data.sampleRate);
      data.copyTo(buffer.getChannelData(0), { planeIndex: 0, format: 'f32-planar' });
      this.stats.opusDecoded += 1;
      this.schedule(source, buffer);
    } catch {
      this.stats.opusErrors += 1;
    } finally {
      data.close();
    }
  }

  schedule(source, buffer) {
    const now = this.context.currentTime;
    let at = this.nextTime[source];
    if (at < now || at > now + maxDelay) at = now + targetDelay;
    const node = this.context.createBufferSource();
    node.buffer = buffer;
    node.connect(this.output);
    node.start(at);
    this.nextTime[source] = at + buffer.duration;
    this.stats.played += 1;
  }
}
