// The helper's page: reads the room and token from the invite's fragment,
// joins the session and wires the screen (and how it is laid out), the sound,
// the chat, the countdown and the connection state together. Texts come from the
// language's catalogue (i18n.js).
import { AudioPlayer, opusSupported } from './audio.js';
import { Chat } from './chat.js';
import { RemoteControl } from './control.js';
import { Delay } from './delay.js';
import { t, translate } from './i18n.js';
import { PictureLayout } from './picture.js';
import { PointerPad } from './pointer.js';
import { Session } from './session.js';
import { VideoView } from './video.js';

translate();

const $ = (id) => document.getElementById(id);
const status = $('status');
const countdownLabel = $('countdown');
const soundButton = $('sound');
const muteButton = $('mute');
const soundNote = $('soundNote');
const soundError = $('soundError');
const placeholder = $('placeholder');
const announcer = $('announcer');

// The state's text, and for the final ones what the helper can do next.
const texts = {
  connecting: 'status.connecting',
  waiting: 'status.waiting',
  paused: 'status.paused',
  connected: 'status.connected',
  reconnecting: 'status.reconnecting',
  ended: 'status.ended',
  unavailable: 'status.unavailable',
  unauthorized: 'status.invalid',
  invalid_auth: 'status.invalid',
  replaced: 'status.replaced',
  invalid: 'status.invalid',
};
const hints = {
  ended: 'notice.ended',
  unavailable: 'notice.unavailable',
  unauthorized: 'notice.invalid',
  invalid_auth: 'notice.invalid',
  invalid: 'notice.invalid',
  replaced: 'notice.replaced',
};

function announce(text) {
  announcer.textContent = text;
}

let currentState = 'connecting';
function setState(state) {
  currentState = state;
  const finalState = state in hints;
  status.dataset.state = finalState ? (state === 'ended' ? 'ended' : 'failed') : state;
  const text = texts[state] ? t(texts[state]) : state;
  status.textContent = text;
  chat.setConnected(state === 'connected' || state === 'waiting' || state === 'paused');
  // A closed socket ends control on the server; a new one starts from its snapshot.
  if (state === 'reconnecting' || state in hints) control.setState('unavailable');
  if (finalState) {
    $('overlayText').textContent = text;
    $('overlayHint').textContent = t(hints[state]);
    // The tab that lost the session to another one can take it back: a reload joins again
    // from the invite this tab kept (and the other tab is then the one replaced).
    $('useThisTab').hidden = state !== 'replaced';
    $('overlay').hidden = false;
    $('send').disabled = true;
    // The notice covers the page, outside the full-screen picture; the rest of the page
    // leaves the keyboard's and the screen reader's way.
    picture.leaveFullScreen();
    document.querySelector('header').inert = true;
    document.querySelector('main').inert = true;
    $('overlay').focus();
    video.stop();
    delay.clear();
    audio.setMuted(true);
    clearInterval(countdownTimer);
    countdownLabel.textContent = '';
    updateSoundControls();
  }
}
$('useThisTab').addEventListener('click', () => location.reload());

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

// Countdown: the server's remaining time, counted down on the page's clock. Crossing the
// warning threshold is announced once.
let countdown = null;
let countdownTimer = null;
let warned = false;
function updateCountdown() {
  if (!countdown) return;
  const left = Math.max(0, countdown.remainingMs - (performance.now() - countdown.at));
  const seconds = Math.ceil(left / 1000);
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = seconds % 60;
  const clock = h > 0 ? `${h}:${String(m).padStart(2, '0')}:${String(s).padStart(2, '0')}` : `${m}:${String(s).padStart(2, '0')}`;
  countdownLabel.textContent = t('countdown.left', { time: clock });
  const warning = left <= countdown.warningMs;
  countdownLabel.classList.toggle('warning', warning);
  if (warning && !warned && left > 0) announce(t('countdown.warning', { count: Math.ceil(seconds / 60) }));
  warned = warning;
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
const delay = new Delay({ label: $('delay'), sign: $('slowLink'), text: t });
const video = new VideoView($('canvas'), {
  onDrawn: (serverMs) => delay.drawn(serverMs),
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

// Remote control, only with the host's consent: the server says where it stands.
const control = new RemoteControl({
  surface: $('ink'),
  bar: $('controlBar'),
  requestButton: $('requestControl'),
  waiting: $('controlWaiting'),
  withdrawButton: $('withdrawControl'),
  active: $('controlActive'),
  stopButton: $('stopControl'),
  note: $('controlNote'),
  message: $('controlMessage'),
  announce,
  send: (message) => !!session && session.send(message),
  canSend: () => !!session && session.idle,
});

const chat = new Chat({
  scroller: $('messages'),
  list: $('messageList'),
  form: $('composer'),
  draft: $('draft'),
  asCode: $('asCode'),
  picker: $('picker'),
  pickButton: $('pickImage'),
  waiting: $('chatWaiting'),
  error: $('chatError'),
  send: (message) => session && session.send(message),
});

let hostState = { hostConnected: false, sharing: false, systemAudio: false, microphone: false };
function applyStatus(message) {
  hostState = message;
  if (typeof message.serverNow === 'number') delay.serverClock(message.serverNow);
  if (!message.sharing || !message.hostConnected) delay.clear();
  // Only a server and a host that both know the pointer extension say true. While the helper
  // controls the host, the host's own pointer shows where the helper is: no second marker.
  pointer.setAvailable(message.pointer === true && message.control !== 'granted', { hide: message.control === 'granted' });
  // A server or host without the control extension says nothing: unavailable.
  control.setState(message.control);
  if (message.sessionCountdown && typeof message.sessionCountdown.remainingMs === 'number') {
    countdown = { remainingMs: message.sessionCountdown.remainingMs, warningMs: message.sessionCountdown.warningMs, at: performance.now() };
    updateCountdown();
  }
  if (!message.hostConnected) setState('waiting');
  else if (!message.sharing) setState('paused');
  else setState('connected');
  placeholder.textContent = t(!message.hostConnected
    ? 'placeholder.hostAway'
    : message.sharing
      ? (video.supported ? 'placeholder.picture' : 'placeholder.unsupported')
      : 'placeholder.notSharing');
  if (!message.sharing) placeholder.hidden = false;
  else if (video.stats.drawn > 0) placeholder.hidden = true;
  updateSoundControls();
}

// Sound: offered only while the host shares some; once it plays, a mute switch.
function hostSharesSound() {
  return hostState.hostConnected && (hostState.systemAudio === true || hostState.microphone === true);
}
function updateSoundControls() {
  const over = currentState in hints;
  const offered = !over && hostSharesSound();
  soundButton.hidden = !offered || audio.running;
  muteButton.hidden = !offered || !audio.running;
  const noSound = !over && hostState.hostConnected && !hostSharesSound();
  soundNote.hidden = !noSound;
  soundNote.textContent = noSound ? t('sound.none') : '';
  if (audio.running || !offered) soundError.textContent = '';
}
let startingSound = false;
soundButton.addEventListener('click', async () => {
  if (startingSound) return;
  startingSound = true;
  soundButton.disabled = true;
  soundButton.textContent = t('sound.starting');
  soundError.textContent = '';
  const started = await audio.start();
  startingSound = false;
  soundButton.disabled = false;
  soundButton.textContent = t(started ? 'sound.turnOn' : 'sound.retry');
  if (!started) soundError.textContent = t('sound.failed');
  const focused = document.activeElement === soundButton;
  updateSoundControls();
  // The mute switch takes the button's place, and the keyboard's focus with it.
  if (started && focused && !muteButton.hidden) muteButton.focus();
});
muteButton.addEventListener('click', () => {
  const muted = muteButton.getAttribute('aria-pressed') !== 'true';
  muteButton.setAttribute('aria-pressed', String(muted));
  audio.setMuted(muted);
  announce(muted ? t('sound.muted') : '');
});

const invite = readInvite();
if (!invite) {
  setState('invalid');
} else {
  session = new Session({
    room: invite.room,
    token: invite.token,
    opusAudio: await opusSupported(),
    onState: setState,
    onMessage: (message) => {
      switch (message.type) {
        case 'snapshot':
          chat.replaceHistory(message.messages);
          chat.resend();
          applyStatus(message);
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
    onVideo: (bytes, serverMs) => video.push(bytes, serverMs),
    onAudio: (bytes) => audio.push(bytes),
  });
  setState('connecting');
  session.connect();
  countdownTimer = setInterval(updateCountdown, 1000);
}

// For diagnostics and the end-to-end test.
window.vantorel = {
  get state() { return status.dataset.state; },
  get video() { return video.stats; },
  get delay() { return delay.stats; },
  get audio() {
    return { ...audio.stats, running: audio.running, muted: audio.muted, opusDeclared: session?.opusAudio === true };
  },
  // The node all sound goes through before the speakers (null before sound starts).
  get soundOutput() { return audio.output; },
  get host() { return hostState; },
  get pointer() { return { ...pointer.stats, strokes: pointer.visibleStrokes, available: pointer.available }; },
  get control() { return { ...control.stats, state: control.state, heldKeys: [...control.heldKeys], heldButtons: [...control.heldButtons] }; },
};
