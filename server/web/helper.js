// The helper's page: reads the room and token from the invite's fragment,
// joins the session and wires the screen (and how it is laid out), the sound,
// the chat, the countdown and the connection state together.
import { AudioPlayer } from './audio.js';
import { Chat } from './chat.js';
import { PictureLayout } from './picture.js';
import { PointerPad } from './pointer.js';
import { Session } from './session.js';
import { VideoView } from './video.js';

const $ = (id) => document.getElementById(id);
const status = $('status');
const countdownLabel = $('countdown');
const soundButton = $('sound');
const soundError = $('soundError');
const placeholder = $('placeholder');

const texts = {
  connecting: 'Connecting…',
  waiting: 'Connected – waiting for the host',
  paused: 'Connected – the host is not sharing',
  connected: 'Connected',
  reconnecting: 'Reconnecting…',
  ended: 'The session has ended',
  unavailable: 'This session is not available (it may have ended)',
  unauthorized: 'This invite link is not valid',
  invalid_auth: 'This invite link is not valid',
  replaced: 'The session was opened in another window',
  invalid: 'This invite link is not valid',
};

function setState(state) {
  const finalState = ['ended', 'unavailable', 'unauthorized', 'invalid_auth', 'replaced', 'invalid'].includes(state);
  status.dataset.state = finalState ? (state === 'ended' ? 'ended' : 'failed') : state;
  status.textContent = texts[state] || state;
  if (finalState) {
    $('overlayText').textContent = texts[state] || state;
    $('overlay').hidden = false;
    $('send').disabled = true;
    // The notice covers the page, outside the full-screen picture.
    picture.leaveFullScreen();
    video.stop();
    clearInterval(countdownTimer);
    countdownLabel.textContent = '';
  }
}

const inviteForm = /^[A-Za-z0-9_-]{1,128}$/;
function validInvite(room, token) {
  return typeof room === 'string' && typeof token === 'string' && inviteForm.test(room) && inviteForm.test(token)
    ? { room, token } : null;
}

// The invite from the address's fragment. Once read, the token leaves the address bar (and
// with it the history, bookmarks and anything that shows or shares the address); the tab
// keeps it for itself, so a reload of the page joins the same session again. A page opened
// without a fragment (that reload) takes the tab's invite.
const inviteKey = 'vantorel.invite';
function readInvite() {
  if (location.hash.length > 1) {
    const params = new URLSearchParams(location.hash.slice(1));
    const invite = validInvite(params.get('room'), params.get('token'));
    if (invite) {
      try {
        sessionStorage.setItem(inviteKey, JSON.stringify(invite));
      } catch {
        // Without storage a reload cannot rejoin; the session itself goes on.
      }
      history.replaceState(history.state, '', location.pathname + location.search);
    }
    return invite;
  }
  try {
    const kept = JSON.parse(sessionStorage.getItem(inviteKey));
    return kept ? validInvite(kept.room, kept.token) : null;
  } catch {
    return null;
  }
}

// Countdown: the server's remaining time, counted down on the page's clock.
let countdown = null;
let countdownTimer = null;
function updateCountdown() {
  if (!countdown) return;
  const left = Math.max(0, countdown.remainingMs - (performance.now() - countdown.at));
  const seconds = Math.ceil(left / 1000);
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = seconds % 60;
  const clock = h > 0 ? `${h}:${String(m).padStart(2, '0')}:${String(s).padStart(2, '0')}` : `${m}:${String(s).padStart(2, '0')}`;
  countdownLabel.textContent = `${clock} left`;
  countdownLabel.classList.toggle('warning', left <= countdown.warningMs);
}

const audio = new AudioPlayer();
let session = null;
const picture = new PictureLayout({
  container: $('screen'),
  area: $('pictureArea'),
  canvas: $('canvas'),
  actualSizeButton: $('actualSize'),
  fullScreenButton: $('fullScreen'),
});
const video = new VideoView($('canvas'), {
  onFrameSize: (width, height) => picture.setFrameSize(width, height),
  onNeedKeyframe: () => session && session.send({ type: 'video', enabled: true }),
  onFirstFrame: () => {
    placeholder.hidden = true;
  },
});

const pointer = new PointerPad({
  surface: $('ink'),
  drawButton: $('draw'),
  clearButton: $('clearInk'),
  send: (message) => session && session.send(message),
  canSend: () => !!session && session.idle,
});

const chat = new Chat({
  list: $('messages'),
  form: $('composer'),
  draft: $('draft'),
  asCode: $('asCode'),
  picker: $('picker'),
  error: $('chatError'),
  send: (message) => session && session.send(message),
});

let hostState = { hostConnected: false, sharing: false };
function applyStatus(message) {
  hostState = message;
  // Only a server and a host that both know the pointer extension say true.
  pointer.setAvailable(message.pointer === true);
  if (message.sessionCountdown && typeof message.sessionCountdown.remainingMs === 'number') {
    countdown = { remainingMs: message.sessionCountdown.remainingMs, warningMs: message.sessionCountdown.warningMs, at: performance.now() };
    updateCountdown();
  }
  if (!message.hostConnected) setState('waiting');
  else if (!message.sharing) setState('paused');
  else setState('connected');
  placeholder.textContent = !message.hostConnected
    ? 'Waiting for the host to connect…'
    : message.sharing
      ? (video.supported ? 'Waiting for the picture…' : 'This browser cannot show the screen (it needs WebCodecs and a secure connection).')
      : 'The host is not sharing the screen right now.';
  if (!message.sharing) placeholder.hidden = false;
  else if (video.stats.drawn > 0) placeholder.hidden = true;
}

function updateSoundButton() {
  soundButton.hidden = audio.running;
  if (audio.running) soundError.textContent = '';
}
let startingSound = false;
soundButton.addEventListener('click', async () => {
  if (startingSound) return;
  startingSound = true;
  soundButton.disabled = true;
  soundButton.textContent = 'Starting sound…';
  soundError.textContent = '';
  const started = await audio.start();
  startingSound = false;
  soundButton.disabled = false;
  soundButton.textContent = started ? 'Turn on sound' : 'Try sound again';
  if (!started) soundError.textContent = 'Sound could not start. Check that this computer has a sound output, then try again.';
  updateSoundButton();
});

const invite = readInvite();
if (!invite) {
  setState('invalid');
} else {
  session = new Session({
    room: invite.room,
    token: invite.token,
    onState: setState,
    onMessage: (message) => {
      switch (message.type) {
        case 'snapshot':
          chat.replaceHistory(message.messages);
          chat.resend();
          applyStatus(message);
          updateSoundButton();
          break;
        case 'status':
          applyStatus(message);
          break;
        case 'message':
          chat.receive(message);
          break;
        case 'ack':
          chat.acknowledge(message.id);
          break;
        case 'error':
          if (['invalid_message', 'id_conflict', 'message_limit'].includes(message.code)) chat.refused(message.code);
          break;
        default:
          break;
      }
    },
    onVideo: (bytes) => video.push(bytes),
    onAudio: (bytes) => {
      audio.push(bytes);
      updateSoundButton();
    },
  });
  setState('connecting');
  session.connect();
  countdownTimer = setInterval(updateCountdown, 1000);
}

// For diagnostics and the end-to-end test.
window.vantorel = {
  get state() { return status.dataset.state; },
  get video() { return video.stats; },
  get audio() { return { ...audio.stats, running: audio.running }; },
  get host() { return hostState; },
  get pointer() { return { ...pointer.stats, strokes: pointer.visibleStrokes, available: pointer.available }; },
};
