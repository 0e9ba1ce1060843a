// The helper's WebSocket to the session server: authenticates with the
// helper token from the invite, reconnects after network failures, and hands
// JSON messages and media (first byte 1 video, 2 audio) to its listeners. It asks for timed
// video (`captureTimes`): first byte 3, then the frame's instant in the server's clock (the
// host's capture instant, or its arrival at the server from a host that sent none; ms, 8 bytes
// big-endian), then the unit; a server that does not know it sends byte 1 and no instant.

const retryDelays = [500, 1000, 2000, 4000, 5000];
// Refusals after which reconnecting cannot help.
const finalCodes = new Set(['unauthorized', 'unavailable', 'replaced', 'invalid_auth']);

export class Session {
  // `opusAudio`: the page decodes Opus sound and says so in its "auth".
  constructor({ room, token, opusAudio = false, onState, onMessage, onVideo, onAudio }) {
    this.room = room;
    this.token = token;
    this.opusAudio = opusAudio;
    this.onState = onState;
    this.onMessage = onMessage;
    this.onVideo = onVideo;
    this.onAudio = onAudio;
    this.socket = null;
    this.attempt = 0;
    this.finished = false;
    this.authenticated = false;
    this.timer = null;
  }

  url() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    return `${scheme}//${location.host}/ws/${encodeURIComponent(this.room)}/helper`;
  }

  connect() {
    if (this.finished) return;
    this.authenticated = false;
    const socket = new WebSocket(this.url());
    socket.binaryType = 'arraybuffer';
    this.socket = socket;
    socket.onopen = () => {
      if (socket !== this.socket) return;
      // pointer: the page sends the helper's pointer and ink; captureTimes: timed video;
      // control: the page can ask for remote control (a server that does not know them
      // ignores the members).
      const auth = { type: 'auth', token: this.token, video: true, pointer: 1, captureTimes: 1, control: 1 };
      if (this.opusAudio) auth.opusAudio = true;
      socket.send(JSON.stringify(auth));
    };
    socket.onmessage = (event) => {
      if (socket !== this.socket) return;
      if (typeof event.data === 'string') {
        let message;
        try {
          message = JSON.parse(event.data);
        } catch {
          return;
        }
        if (!message || typeof message !== 'object') return;
        if (message.type === 'snapshot') {
          this.authenticated = true;
          this.attempt = 0;
        }
        if (message.type === 'ended') {
          this.finish('ended');
        } else if (message.type === 'error' && finalCodes.has(message.code)) {
          this.finish(message.code);
        }
        this.onMessage(message);
        return;
      }
      const bytes = new Uint8Array(event.data);
      if (bytes.length < 2) return;
      if (bytes[0] === 1) this.onVideo(bytes.subarray(1), null);
      else if (bytes[0] === 3 && bytes.length > 9) {
        const at = Number(new DataView(bytes.buffer, bytes.byteOffset + 1, 8).getBigInt64(0));
        this.onVideo(bytes.subarray(9), at);
      }
      else if (bytes[0] === 2) this.onAudio(bytes.subarray(1));
    };
    socket.onclose = (event) => {
      if (socket !== this.socket) return;
      this.socket = null;
      if (this.finished) return;
      if (event.code === 1000 && event.reason === 'Session ended') {
        this.finish('ended');
        return;
      }
      if (event.code === 1008 && finalCodes.has(event.reason)) {
        this.finish(event.reason);
        return;
      }
      const delay = retryDelays[Math.min(this.attempt, retryDelays.length - 1)];
      this.attempt += 1;
      this.onState('reconnecting');
      this.timer = setTimeout(() => this.connect(), delay);
    };
  }

  send(object) {
    if (!this.socket || this.socket.readyState !== WebSocket.OPEN || !this.authenticated) return false;
    this.socket.send(JSON.stringify(object));
    return true;
  }

  // True when the socket has written everything it was given (nothing in flight).
  get idle() {
    return !!this.socket && this.socket.readyState === WebSocket.OPEN && this.socket.bufferedAmount === 0;
  }

  get connected() {
    return this.authenticated && this.socket && this.socket.readyState === WebSocket.OPEN;
  }

  finish(reason) {
    if (this.finished) return;
    this.finished = true;
    clearTimeout(this.timer);
    this.onState(reason);
    if (this.socket) this.socket.close(1000);
  }
}
