// The helper's WebSocket to the session server: authenticates with the
// helper token from the invite, reconnects after network failures, and hands
// JSON messages and media (first byte 1 video, 2 audio) to its listeners.

const retryDelays = [500, 1000, 2000, 4000, 5000];
// Refusals after which reconnecting cannot help.
const finalCodes = new Set(['unauthorized', 'unavailable', 'replaced', 'invalid_auth']);

export class Session {
  constructor({ room, token, onState, onMessage, onVideo, onAudio }) {
    this.room = room;
    this.token = token;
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
      // pointer: the page sends the helper's pointer and ink (a server that does not know it ignores the member).
      socket.send(JSON.stringify({ type: 'auth', token: this.token, video: true, pointer: 1 }));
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
      if (bytes[0] === 1) this.onVideo(bytes.subarray(1));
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
