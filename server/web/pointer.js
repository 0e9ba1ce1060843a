// The helper's pointer and ink over the shared picture (the pointer extension).
// While the pointer is over the picture its place goes to the host, as fractions
// of the picture (0..1 both ways, so actual size, fitted and full screen all map
// the same); dragging with "Draw" on, or with Shift held, draws a stroke. Mouse,
// touch and pen all come as Pointer Events.
//
// Sending: at most one update per 1/60 s, and only when the socket has written
// the previous one (bufferedAmount 0): while one is in flight, newer positions
// replace the waiting one, and stroke points gather (at most 64 per message).
//
// What the helper sees: strokes are drawn here at once, in the colours and
// width the host's overlay uses, so the host's copy arriving in the video lands
// under them; they fade 3 s after they end (as on the host), and "Clear" or
// Escape removes them on both sides. The pointer itself is the browser's own
// cursor: the page draws no second marker for it, so the only other one is the
// host's marker in the video, which trails the cursor by the video's delay.
// A touch or pen contact, which has no cursor, shows a small ring while down. A finger on the
// picture points (and draws with Draw on) rather than scrolling the page, except on an
// actual-size picture, which it scrolls unless Draw is on.

import { t } from './i18n.js';

const sendInterval = 1000 / 60;
const maxPointsPerMessage = 64;
const maxPointsPerStroke = 2048;
const fadeAfterMs = 2500;
const goneAfterMs = 3000;
// Points closer than this (a fraction of the picture) to the last one are skipped.
const minStep = 0.002;

// The host's overlay draws the same: a light core on a dark edge, readable on light and dark content.
export const inkStyle = { core: 'rgb(255, 214, 0)', edge: 'rgba(0, 0, 0, 0.75)', width: 4, edgeWidth: 7 };

const round = (v) => Math.round(Math.min(1, Math.max(0, v)) * 10000) / 10000;

// Where an event is on `surface` (the layer exactly over the picture), in fractions of the
// picture, 0..1 both ways; null while the picture has no size. Fitted, actual size and full
// screen all map the same. The remote control (control.js) uses the same mapping.
export function pictureFraction(surface, event) {
  const r = surface.getBoundingClientRect();
  if (!r.width || !r.height) return null;
  return [round((event.clientX - r.left) / r.width), round((event.clientY - r.top) / r.height)];
}

export class PointerPad {
  constructor({ surface, drawButton, clearButton, send, canSend }) {
    this.surface = surface;
    this.drawButton = drawButton;
    this.clearButton = clearButton;
    this.send = send;  // (message) => sent?
    this.canSend = canSend;  // () => true when the socket has nothing unsent
    this.context = surface.getContext('2d');
    this.available = false;
    this.drawMode = false;
    this.strokes = [];  // { points: [[x, y]...], endedAt: ms or null }
    this.current = null;  // the stroke being drawn
    this.strokeNumber = 0;
    this.contact = null;  // a touch or pen contact's place, for its ring
    // What waits to be sent.
    this.pendingPointer = null;  // { visible, x, y }
    this.pendingInk = [];  // { stroke, points: [], end }
    this.pendingClear = false;
    this.lastSent = -Infinity;
    this.timer = null;
    this.stats = { pointerSent: 0, inkSent: 0, clearSent: 0, coalesced: 0 };

    // The buttons' names come from the page's catalogue (data-i18n); their hints too.
    drawButton.title = t('pointer.drawHint');
    drawButton.setAttribute('aria-pressed', 'false');
    clearButton.title = t('pointer.clearHint');
    drawButton.addEventListener('click', () => this.setDrawMode(!this.drawMode));
    clearButton.addEventListener('click', () => this.clear());
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && this.available) this.clear();
    });
    surface.addEventListener('pointermove', (event) => this.moved(event));
    surface.addEventListener('pointerdown', (event) => this.down(event));
    surface.addEventListener('pointerup', (event) => this.up(event));
    surface.addEventListener('pointercancel', (event) => this.up(event));
    surface.addEventListener('pointerleave', (event) => this.left(event));
    new ResizeObserver(() => this.resize()).observe(surface);
    const area = surface.closest('[data-fit]');
    if (area) {
      new MutationObserver(() => this.updateTouchAction()).observe(area, { attributes: true, attributeFilter: ['data-fit'] });
    }
    this.render = this.render.bind(this);
    requestAnimationFrame(this.render);
    this.setAvailable(false);
  }

  // Whether the host takes the pointer now (the server's "pointer" in the status). `hide`:
  // the host still takes it, but the page stops pointing (the helper controls the host's own
  // pointer instead), so the host is told to hide the marker first.
  setAvailable(on, { hide = false } = {}) {
    const wasAvailable = this.available;
    this.available = on;
    this.drawButton.hidden = !on;
    this.clearButton.hidden = !on;
    this.surface.dataset.available = String(on);
    if (!on) {
      this.endStroke();
      this.strokes = [];
      this.pendingPointer = null;
      this.pendingInk = [];
      this.pendingClear = false;
      if (hide && wasAvailable) this.queuePointer({ visible: false });
    }
    this.updateTouchAction();
  }

  setDrawMode(on) {
    this.drawMode = on;
    this.drawButton.setAttribute('aria-pressed', String(on));
    this.surface.dataset.draw = String(on);
    this.updateTouchAction();
  }

  // A finger points and draws on the picture; only an actual-size picture, which may need
  // scrolling, leaves touch to the browser unless Draw is on.
  updateTouchAction() {
    const area = this.surface.closest('[data-fit]');
    const scrollable = area && area.dataset.fit === 'actual';
    this.surface.style.touchAction = this.available && (this.drawMode || !scrollable) ? 'none' : 'auto';
  }

  place(event) {
    return pictureFraction(this.surface, event);
  }

  moved(event) {
    if (!this.available) return;
    const at = this.place(event);
    if (!at) return;
    if (event.pointerType !== 'mouse') this.contact = this.current || event.buttons ? at : null;
    if (this.current && this.current.pointerId === event.pointerId) {
      // Every point the browser merged into this event, for a smooth stroke.
      const events = event.getCoalescedEvents ? event.getCoalescedEvents() : [];
      for (const e of events.length ? events : [event]) {
        const p = this.place(e);
        if (p) this.addPoint(p);
      }
      return;
    }
    this.queuePointer({ visible: true, x: at[0], y: at[1] });
  }

  down(event) {
    if (!this.available) return;
    const drawing = this.drawMode || event.shiftKey;
    const at = this.place(event);
    if (!at) return;
    if (event.pointerType !== 'mouse') this.contact = at;
    if (!drawing || (event.pointerType === 'mouse' && event.button !== 0)) {
      this.queuePointer({ visible: true, x: at[0], y: at[1] });
      return;
    }
    event.preventDefault();
    this.surface.setPointerCapture(event.pointerId);
    this.startStroke(event.pointerId, at);
  }

  up(event) {
    if (event.pointerType !== 'mouse') this.contact = null;
    if (this.current && this.current.pointerId === event.pointerId) this.endStroke();
    // A lifted finger or pen leaves no pointer behind.
    if (event.pointerType !== 'mouse' && this.available) this.queuePointer({ visible: false });
  }

  left(event) {
    if (this.current && this.current.pointerId === event.pointerId) return;  // captured: still drawing
    this.contact = null;
    if (this.available) this.queuePointer({ visible: false });
  }

  startStroke(pointerId, at) {
    this.endStroke();
    this.strokeNumber = this.strokeNumber >= 2147483647 ? 1 : this.strokeNumber + 1;
    this.current = { pointerId, number: this.strokeNumber, points: [at], endedAt: null };
    this.strokes.push(this.current);
    this.queueInk(this.current.number, at, false);
  }

  addPoint(p) {
    const s = this.current;
    const last = s.points[s.points.length - 1];
    if (Math.hypot(p[0] - last[0], p[1] - last[1]) < minStep) return;
    if (s.points.length >= maxPointsPerStroke) {
      // A stroke has at most 2048 points: a long one goes on as a new stroke.
      const { pointerId } = s;
      this.endStroke();
      this.startStroke(pointerId, last);
    }
    this.current.points.push(p);
    this.queueInk(this.current.number, p, false);
  }

  endStroke() {
    const s = this.current;
    if (!s) return;
    this.current = null;
    s.endedAt = performance.now();
    const waiting = this.pendingInk[this.pendingInk.length - 1];
    if (waiting && waiting.stroke === s.number) {
      waiting.end = true;
    } else {
      this.pendingInk.push({ stroke: s.number, points: [s.points[s.points.length - 1]], end: true });
    }
    this.schedule();
  }

  clear() {
    this.endStroke();
    this.strokes = [];
    this.pendingInk = [];
    this.pendingClear = true;
    this.schedule();
  }

  queuePointer(pointer) {
    if (this.pendingPointer) this.stats.coalesced += 1;
    this.pendingPointer = pointer;
    this.schedule();
  }

  queueInk(stroke, point, end) {
    const waiting = this.pendingInk[this.pendingInk.length - 1];
    if (waiting && waiting.stroke === stroke && !waiting.end && waiting.points.length < maxPointsPerMessage) {
      waiting.points.push(point);
    } else {
      this.pendingInk.push({ stroke, points: [point], end });
    }
    // Drawing moves the host's pointer along: no separate pointer update meanwhile.
    this.pendingPointer = null;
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

  // One message per turn: a clear first, then ink, then the newest pointer place.
  flush() {
    if (!this.pendingClear && !this.pendingInk.length && !this.pendingPointer) return;
    if (!this.canSend()) {
      // The previous message is still in flight: look again shortly, keeping only the newest.
      this.timer = setTimeout(() => {
        this.timer = null;
        this.flush();
      }, 4);
      return;
    }
    let message;
    if (this.pendingClear) {
      this.pendingClear = false;
      message = { type: 'inkClear' };
      this.stats.clearSent += 1;
    } else if (this.pendingInk.length) {
      const ink = this.pendingInk.shift();
      message = { type: 'ink', stroke: ink.stroke, points: ink.points.flat(), end: ink.end };
      this.stats.inkSent += 1;
    } else {
      message = { type: 'pointer', ...this.pendingPointer };
      this.pendingPointer = null;
      this.stats.pointerSent += 1;
    }
    this.send(message);
    this.lastSent = performance.now();
    if (this.pendingClear || this.pendingInk.length || this.pendingPointer) this.schedule();
  }

  resize() {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.round(this.surface.clientWidth * ratio);
    const height = Math.round(this.surface.clientHeight * ratio);
    if (this.surface.width !== width || this.surface.height !== height) {
      this.surface.width = width;
      this.surface.height = height;
    }
  }

  // Strokes that have ended fade out and go; drawn on every animation frame while there are any.
  render() {
    requestAnimationFrame(this.render);
    const now = performance.now();
    this.strokes = this.strokes.filter((s) => s.endedAt === null || now - s.endedAt < goneAfterMs);
    const c = this.context;
    const { width, height } = this.surface;
    c.clearRect(0, 0, width, height);
    if (!width || !height) return;
    const ratio = window.devicePixelRatio || 1;
    c.lineCap = 'round';
    c.lineJoin = 'round';
    for (const s of this.strokes) {
      const age = s.endedAt === null ? 0 : now - s.endedAt;
      c.globalAlpha = age <= fadeAfterMs ? 1 : Math.max(0, 1 - (age - fadeAfterMs) / (goneAfterMs - fadeAfterMs));
      for (const [style, w] of [[inkStyle.edge, inkStyle.edgeWidth], [inkStyle.core, inkStyle.width]]) {
        c.strokeStyle = style;
        c.lineWidth = w * ratio;
        c.beginPath();
        s.points.forEach(([x, y], i) => (i ? c.lineTo(x * width, y * height) : c.moveTo(x * width, y * height)));
        if (s.points.length === 1) c.lineTo(s.points[0][0] * width + 0.01, s.points[0][1] * height);
        c.stroke();
      }
    }
    c.globalAlpha = 1;
    if (this.contact) {
      c.lineWidth = 3 * ratio;
      c.strokeStyle = inkStyle.edge;
      c.beginPath();
      c.arc(this.contact[0] * width, this.contact[1] * height, 14 * ratio, 0, 2 * Math.PI);
      c.stroke();
      c.lineWidth = 2 * ratio;
      c.strokeStyle = inkStyle.core;
      c.stroke();
    }
  }

  // For the tests: the strokes on the page and how many are still visible.
  get visibleStrokes() {
    return this.strokes.length;
  }
}
