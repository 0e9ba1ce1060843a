// Shows the host's screen: H.264 access units (Annex B) through WebCodecs'
// VideoDecoder. Deltas are dropped until a key frame; every unit that arrives
// after it is decoded, unless the decoder itself has fallen behind (its queue
// holds units that have waited longer than `behindMs`), when the page skips to
// the next key frame. Only the newest decoded frame is drawn on each animation
// frame and the others are closed at once, so drawing never holds the decoder
// back.
//
// Measurement hook: when an automation driver has put a `vantorelFrameMeter` object on the
// page before its scripts ran (the glass-to-glass meter in bench/glass does), it is told when
// each access unit arrives, is decoded and is drawn. Pages opened any other way have none,
// and nothing here looks for one again. Its `oldSkipRule` (the benchmark's run of the former
// page) skips to the next key frame whenever more than 2 units wait for the decoder.

function nalTypes(bytes) {
  const types = [];
  for (let i = 0; i + 3 < bytes.length; i++) {
    if (bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 1) {
      types.push({ type: bytes[i + 3] & 0x1f, at: i + 3 });
      i += 2;
    }
  }
  return types;
}

// The decoder is behind when the oldest unit it holds was handed to it this long ago: a
// burst of units the link delivered together (after a large key frame) decodes in a few
// milliseconds each and never comes near it.
const behindMs = 250;
// Or when it holds this many units (a second at 30 frames a second), whatever their age.
const behindUnits = 30;

function hex(byte) {
  return byte.toString(16).padStart(2, '0');
}

export class VideoView {
  constructor(canvas, { onNeedKeyframe, onFirstFrame, onFrameSize } = {}) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d', { alpha: false });
    this.onNeedKeyframe = onNeedKeyframe || (() => {});
    this.onFirstFrame = onFirstFrame || (() => {});
    this.onFrameSize = onFrameSize || (() => {});
    this.supported = typeof VideoDecoder !== 'undefined';
    this.decoder = null;
    this.codec = null;
    this.waitingForKeyframe = true;
    this.newest = null;
    this.timestamp = 0;
    this.meter = typeof globalThis.vantorelFrameMeter === 'object' ? globalThis.vantorelFrameMeter : null;
    this.oldSkipRule = this.meter?.oldSkipRule === true;
    // When each unit the decoder still holds was handed to it, oldest first.
    this.pending = [];
    this.stats = {
      received: 0, decoded: 0, drawn: 0, dropped: 0, behind: 0, errors: 0, width: 0, height: 0, format: null,
      colorSpace: null,
    };
    this.drawLoop = this.drawLoop.bind(this);
    requestAnimationFrame(this.drawLoop);
  }

  makeDecoder() {
    this.decoder = new VideoDecoder({
      output: (frame) => {
        this.pending.shift();
        this.stats.decoded += 1;
        if (this.meter) this.meter.decoded(frame.timestamp);
        // How the browser says the frame was decoded, for diagnostics.
        this.stats.format = frame.format;
        this.stats.colorSpace = frame.colorSpace ? frame.colorSpace.toJSON() : null;
        if (this.newest) this.newest.close();
        this.newest = frame;
      },
      error: () => {
        this.stats.errors += 1;
        this.reset();
        this.onNeedKeyframe();
      },
    });
  }

  reset() {
    if (this.decoder && this.decoder.state !== 'closed') {
      try {
        this.decoder.close();
      } catch {
        // already closed by its own error
      }
    }
    this.decoder = null;
    this.codec = null;
    this.waitingForKeyframe = true;
    this.pending = [];
  }

  behind() {
    const queued = this.decoder.decodeQueueSize;
    if (this.oldSkipRule) return queued > 2;
    // Units decoded without an output (none expected) must not look old.
    while (this.pending.length > queued) this.pending.shift();
    return queued >= behindUnits || (this.pending.length > 0 && performance.now() - this.pending[0] > behindMs);
  }

  push(bytes) {
    this.stats.received += 1;
    if (!this.supported) return;
    const types = nalTypes(bytes);
    const keyframe = types.some((t) => t.type === 5);
    if (!keyframe && this.waitingForKeyframe) {
      this.stats.dropped += 1;
      return;
    }
    if (keyframe) {
      const sps = types.find((t) => t.type === 7);
      if (!sps || sps.at + 3 >= bytes.length) {
        this.stats.dropped += 1;
        return;
      }
      const codec = `avc1.${hex(bytes[sps.at + 1])}${hex(bytes[sps.at + 2])}${hex(bytes[sps.at + 3])}`;
      if (!this.decoder || this.codec !== codec) {
        this.reset();
        this.makeDecoder();
        this.decoder.configure({ codec, optimizeForLatency: true, hardwareAcceleration: 'no-preference' });
        this.codec = codec;
      }
      this.waitingForKeyframe = false;
    } else if (this.behind()) {
      // The decoder fell behind: skip to the next key frame.
      this.waitingForKeyframe = true;
      this.stats.dropped += 1;
      this.stats.behind += 1;
      return;
    }
    this.timestamp += 33333;
    if (this.meter) this.meter.received(this.timestamp, bytes.length);
    try {
      this.decoder.decode(new EncodedVideoChunk({ type: keyframe ? 'key' : 'delta', timestamp: this.timestamp, data: bytes }));
      this.pending.push(performance.now());
    } catch {
      this.stats.errors += 1;
      this.reset();
      this.onNeedKeyframe();
    }
  }

  drawLoop() {
    const frame = this.newest;
    if (frame) {
      this.newest = null;
      const width = frame.displayWidth;
      const height = frame.displayHeight;
      if (this.canvas.width !== width || this.canvas.height !== height) {
        this.canvas.width = width;
        this.canvas.height = height;
        this.stats.width = width;
        this.stats.height = height;
        this.onFrameSize(width, height);
      }
      this.context.drawImage(frame, 0, 0, width, height);
      if (this.meter) this.meter.painted(frame.timestamp, this.context);
      frame.close();
      if (this.stats.drawn === 0) this.onFirstFrame();
      this.stats.drawn += 1;
    }
    requestAnimationFrame(this.drawLoop);
  }

  stop() {
    this.reset();
    if (this.newest) {
      this.newest.close();
      this.newest = null;
    }
  }
}
