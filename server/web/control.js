// The helper's remote control of the host's computer (the control extension), only with the
// host's consent. The server says where control stands ("control" in its snapshot and
// status): unavailable, available (the helper may ask), requested (the host is asked) or
// granted. The controls follow it: "Request control"; "Waiting for the host…" with a way to
// withdraw; "You control the host's computer" with "Stop control" and a note on the browser's
// own shortcuts. A request that goes back to available without a grant is the host's "no".
//
// While granted, the mouse over the picture (the layer exactly over it, as the pointer
// extension's) moves and clicks on the host, in fractions of the picture; the wheel turns in
// whole steps; keys go by their physical code (KeyboardEvent.code, the table of keys.js) while
// the picture has the focus, and the page does not act on them. Shift+Escape leaves the
// picture (the focus goes to "Stop control") without reaching the host. Every key and button
// held down is released (its "up" sent) when control ends, when the picture or the page loses
// the focus or the page is hidden, and before "controlRelease".
//
// Sending: events wait in a queue and go in "input" messages of at most 32 events, at most 60
// messages a second, each only after the socket wrote the previous one (bufferedAmount 0);
// moves that wait merge into the newest one. Nothing is sent but while granted.

import { t } from './i18n.js';
import { keyCodes } from './keys.js';
import { pictureFraction } from './pointer.js';

const sendInterval = 1000 / 60;
const maxEventsPerMessage = 32;
const maxWheelSteps = 10;
// What one wheel step is in each of WheelEvent's delta modes: pixels, lines, pages.
const wheelUnits = [100, 3, 0.1];
const declinedShownMs = 6000;
// A request the server dropped unanswered (beyond its rate) may be made again after this.
const requestRetryMs = 10000;

export class RemoteControl {
  constructor({ surface, bar, requestButton, waiting, withdrawButton, active, stopButton, note, message, announce, send, canSend }) {
    this.surface = surface;
    this.bar = bar;  // holds the buttons and texts below
    this.requestButton = requestButton;
    this.waiting = waiting;
    this.withdrawButton = withdrawButton;
    this.active = active;
    this.stopButton = stopButton;
    this.note = note;
    this.message = message;  // a short line: "The host declined."
    this.announce = announce;
    this.send = send;  // (message) => sent?
    this.canSend = canSend;  // () => true when the socket has nothing unsent
    this.state = 'unavailable';
    this.withdrawing = false;
    this.asking = false;
    this.queue = [];
    this.releaseWaiting = false;
    this.heldKeys = new Set();
    this.heldButtons = new Set();
    this.lastPlace = null;
    this.wheel = { x: 0, y: 0 };
    this.lastSent = -Infinity;
    this.timer = null;
    this.messageTimer = null;
    this.requestTimer = null;
    this.stats = { messagesSent: 0, eventsSent: 0, keysIgnored: 0 };

    requestButton.addEventListener('click', () => this.request());
    withdrawButton.addEventListener('click', () => this.withdraw());
    stopButton.addEventListener('click', () => this.stop());
    surface.addEventListener('pointermove', (event) => this.moved(event));
    surface.addEventListener('pointerdown', (event) => this.down(event));
    surface.addEventListener('pointerup', (event) => this.up(event));
    surface.addEventListener('pointercancel', (event) => this.up(event));
    surface.addEventListener('wheel', (event) => this.turned(event), { passive: false });
    surface.addEventListener('contextmenu', (event) => {
      if (this.granted) event.preventDefault();
    });
    surface.addEventListener('keydown', (event) => this.key(event, true));
    surface.addEventListener('keyup', (event) => this.key(event, false));
    surface.addEventListener('blur', () => this.releaseKeys());
    window.addEventListener('blur', () => this.releaseAll());
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') this.releaseAll();
    });
    this.show();
  }

  get granted() {
    return this.state === 'granted';
  }

  // The server's word ("control" in a snapshot or status); anything else: unavailable.
  setState(state) {
    const next = ['available', 'requested', 'granted'].includes(state) ? state : 'unavailable';
    const before = this.state;
    if (next === before) {
      this.show();
      return;
    }
    const focused = document.activeElement;
    const hadFocus = focused === this.surface || this.bar.contains(focused);
    this.state = next;
    clearTimeout(this.requestTimer);
    this.asking = false;
    if (before === 'granted') {
      // The host no longer takes the input: nothing of it goes any more, and nothing stays held.
      this.heldKeys.clear();
      this.heldButtons.clear();
      this.queue = [];
      this.releaseWaiting = false;
      this.say(t('control.ended'));
    }
    if (before === 'requested' && next === 'available' && !this.withdrawing) {
      this.say(t('control.declined'), true);
    }
    if (next !== 'requested') this.withdrawing = false;
    if (next === 'requested') this.say(t('control.waiting'));
    if (next === 'granted') {
      this.say(t('control.active'));
      this.message.textContent = '';
    }
    this.show();
    // The button the helper used gives way to the next one, and the keyboard's focus with it.
    if (hadFocus && (focused.hidden || (focused === this.surface && !this.granted))) {
      const shown = [this.stopButton, this.withdrawButton, this.requestButton].find((b) => !b.hidden);
      if (shown) shown.focus();
    }
  }

  say(text, shown = false) {
    this.announce(text);
    clearTimeout(this.messageTimer);
    this.message.textContent = shown ? text : '';
    if (shown) this.messageTimer = setTimeout(() => { this.message.textContent = ''; }, declinedShownMs);
  }

  show() {
    const s = this.state;
    this.requestButton.hidden = s !== 'available';
    this.waiting.hidden = s !== 'requested';
    this.withdrawButton.hidden = s !== 'requested';
    this.active.hidden = s !== 'granted';
    this.stopButton.hidden = s !== 'granted';
    this.note.hidden = s !== 'granted';
    const on = s === 'granted';
    this.surface.dataset.control = String(on);
    // While granted the picture takes the focus and the keys; otherwise it stays out of the way.
    if (on) {
      this.surface.tabIndex = 0;
      this.surface.removeAttribute('aria-hidden');
      this.surface.setAttribute('role', 'application');
      this.surface.setAttribute('aria-label', t('control.surface'));
      this.surface.style.touchAction = 'none';
    } else {
      this.surface.removeAttribute('tabindex');
      this.surface.removeAttribute('role');
      this.surface.removeAttribute('aria-label');
      this.surface.setAttribute('aria-hidden', 'true');
    }
  }

  request() {
    if (this.state !== 'available' || this.asking) return;
    if (!this.send({ type: 'controlRequest' })) return;
    // The server answers with a status; one beyond its rate is dropped without an answer. The
    // button stays enabled (a disabled one would drop the keyboard's focus); clicks meanwhile
    // do nothing.
    this.asking = true;
    this.requestTimer = setTimeout(() => { this.asking = false; }, requestRetryMs);
  }

  withdraw() {
    if (this.state !== 'requested') return;
    this.withdrawing = true;
    this.send({ type: 'controlRelease' });
  }

  // "Stop control": everything held is let go first, then control goes back.
  stop() {
    if (!this.granted) return;
    this.releaseAll();
    this.releaseWaiting = true;
    this.schedule();
  }

  moved(event) {
    if (!this.granted) return;
    const at = pictureFraction(this.surface, event);
    if (!at) return;
    this.lastPlace = at;
    const last = this.queue[this.queue.length - 1];
    const move = { kind: 'move', x: at[0], y: at[1] };
    if (last && last.kind === 'move') this.queue[this.queue.length - 1] = move;
    else this.queue.push(move);
    this.schedule();
  }

  down(event) {
    if (!this.granted) return;
    const button = event.pointerType === 'mouse' ? [1, 2, 3][event.button] : 1;
    const at = pictureFraction(this.surface, event);
    if (!button || !at) return;
    event.preventDefault();
    this.surface.focus({ preventScroll: true });
    // A drag that leaves the picture goes on until the button is up.
    try {
      this.surface.setPointerCapture(event.pointerId);
    } catch {
      // A pointer the browser already let go of.
    }
    this.lastPlace = at;
    if (this.heldButtons.has(button)) return;
    this.heldButtons.add(button);
    this.push({ kind: 'button', button, down: true, x: at[0], y: at[1] });
  }

  up(event) {
    if (!this.granted) return;
    const button = event.pointerType === 'mouse' ? [1, 2, 3][event.button] : 1;
    if (!button || !this.heldButtons.has(button)) return;
    const at = pictureFraction(this.surface, event) || this.lastPlace;
    if (!at) return;
    this.heldButtons.delete(button);
    this.push({ kind: 'button', button, down: false, x: at[0], y: at[1] });
  }

  turned(event) {
    if (!this.granted) return;
    event.preventDefault();
    const unit = wheelUnits[event.deltaMode] ?? wheelUnits[0];
    const steps = (axis, delta) => {
      // A turn the other way starts afresh; what is less than a step waits for the next event.
      if (Math.sign(delta) !== Math.sign(this.wheel[axis])) this.wheel[axis] = 0;
      this.wheel[axis] += delta / unit;
      const whole = Math.trunc(this.wheel[axis]);
      this.wheel[axis] -= whole;
      return Math.max(-maxWheelSteps, Math.min(maxWheelSteps, whole));
    };
    const dx = steps('x', event.deltaX);
    const dy = steps('y', event.deltaY);
    if (dx === 0 && dy === 0) return;
    const last = this.queue[this.queue.length - 1];
    if (last && last.kind === 'wheel' && Math.abs(last.dx + dx) <= maxWheelSteps && Math.abs(last.dy + dy) <= maxWheelSteps
      && (last.dx + dx !== 0 || last.dy + dy !== 0)) {
      last.dx += dx;
      last.dy += dy;
      this.schedule();
      return;
    }
    this.push({ kind: 'wheel', dx, dy });
  }

  key(event, down) {
    if (!this.granted) return;
    if (down && event.code === 'Escape' && event.shiftKey) {
      // The way out of the picture for the keyboard; the blur lets go of the keys.
      event.preventDefault();
      event.stopPropagation();
      this.stopButton.focus();
      return;
    }
    if (!keyCodes.has(event.code)) {
      this.stats.keysIgnored += 1;
      return;
    }
    // The page does nothing with the key itself (no scrolling, no Escape out of full screen).
    event.preventDefault();
    event.stopPropagation();
    if (down) {
      // The host's own auto-repeat repeats a held key.
      if (event.repeat || this.heldKeys.has(event.code)) return;
      this.heldKeys.add(event.code);
    } else {
      if (!this.heldKeys.has(event.code)) return;
      this.heldKeys.delete(event.code);
    }
    this.push({ kind: 'key', code: event.code, down });
  }

  releaseKeys() {
    if (!this.granted) return;
    for (const code of this.heldKeys) this.push({ kind: 'key', code, down: false });
    this.heldKeys.clear();
  }

  releaseAll() {
    if (!this.granted) return;
    this.releaseKeys();
    const at = this.lastPlace || [0.5, 0.5];
    for (const button of this.heldButtons) this.push({ kind: 'button', button, down: false, x: at[0], y: at[1] });
    this.heldButtons.clear();
  }

  push(event) {
    this.queue.push(event);
    this.schedule();
  }

  schedule() {
    if (this.timer !== null) return;
    const wait = Math.max(0, this.lastSent + sendInterval - performance.now());
    this.timer = setTimeout(() => {
      this.timer = null;
      this.flush();
    }, wait);
  }

  flush() {
    if (!this.granted || (!this.queue.length && !this.releaseWaiting)) return;
    if (!this.canSend()) {
      // The previous message is still in flight: look again shortly; moves merge meanwhile.
      this.timer = setTimeout(() => {
        this.timer = null;
        this.flush();
      }, 4);
      return;
    }
    if (this.queue.length) {
      const events = this.queue.splice(0, maxEventsPerMessage);
      if (!this.send({ type: 'input', events })) {
        this.queue.unshift(...events);
        return;
      }
      this.stats.messagesSent += 1;
      this.stats.eventsSent += events.length;
    } else {
      this.releaseWaiting = false;
      this.send({ type: 'controlRelease' });
    }
    this.lastSent = performance.now();
    if (this.queue.length || this.releaseWaiting) this.schedule();
  }
}
