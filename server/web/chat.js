// The chat: the host's and the helper's messages in server order, text and
// code (monospaced) and images, and the helper's own sending with resends
// until the server acknowledges. Images pasted, dropped or picked are
// re-encoded to PNG of at most 1280 px and 262,144 base64 characters.
// The list is a live log: rendering keeps the items already shown, so assistive technology
// announces only the messages that are new.
import { t } from './i18n.js';

const maxTextBytes = 16384;
const maxImageSide = 1280;
const maxImageBase64 = 262144;
const maxPending = 32;

function newId() {
  if (crypto.randomUUID) return crypto.randomUUID().toUpperCase();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('').toUpperCase();
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

// The bidirectional formatting characters (embeddings and overrides U+202A-U+202E, isolates
// U+2066-U+2069, the marks U+200E, U+200F, U+061C), shown as U+FFFD so that a text cannot
// pose as another ("report\u202Etxt.exe" as "reportexe.txt"); the same set as the host's
// (core/crypto/Utf8's isBidiControl). The message itself stays as it was sent.
const bidiControls = /[\u202A-\u202E\u2066-\u2069\u200E\u200F\u061C]/g;

export function neutraliseBidiControls(text) {
  return text.replace(bidiControls, '\uFFFD');
}

function isBlank(text) {
  return text.trim().length === 0;
}

async function pngBase64(blob) {
  const bitmap = await createImageBitmap(blob);
  try {
    let scale = Math.min(1, maxImageSide / Math.max(bitmap.width, bitmap.height));
    for (let attempt = 0; attempt < 12; attempt++) {
      const width = Math.max(1, Math.round(bitmap.width * scale));
      const height = Math.max(1, Math.round(bitmap.height * scale));
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      canvas.getContext('2d').drawImage(bitmap, 0, 0, width, height);
      const url = canvas.toDataURL('image/png');
      const data = url.slice(url.indexOf(',') + 1);
      if (data.length <= maxImageBase64) return data;
      scale *= 0.75;
    }
  } finally {
    bitmap.close();
  }
  throw new Error(t('chat.imageTooLarge'));
}

function senderText(message, pending) {
  return t(message.sender === 'helper' ? 'chat.you' : 'chat.host') + (pending ? ` · ${t('chat.sending')}` : '');
}

export class Chat {
  constructor({ scroller, list, form, draft, asCode, picker, pickButton, waiting, error, send }) {
    this.scroller = scroller;
    this.list = list;
    this.waiting = waiting;
    this.connected = false;
    this.form = form;
    this.draft = draft;
    this.asCode = asCode;
    this.picker = picker;
    this.error = error;
    this.sendMessage = send;
    this.messages = new Map(); // id -> message from the server
    this.pending = new Map(); // id -> outgoing message awaiting its ack
    this.form.addEventListener('submit', (event) => {
      event.preventDefault();
      this.sendDraft();
    });
    this.draft.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && !event.shiftKey && !this.asCode.checked) {
        event.preventDefault();
        this.sendDraft();
      }
    });
    this.draft.addEventListener('paste', (event) => {
      const item = [...(event.clipboardData?.items || [])].find((i) => i.type.startsWith('image/'));
      if (item) {
        event.preventDefault();
        this.sendImage(item.getAsFile());
      }
    });
    this.form.addEventListener('dragover', (event) => {
      event.preventDefault();
      this.form.classList.add('dragging');
    });
    this.form.addEventListener('dragleave', () => this.form.classList.remove('dragging'));
    this.form.addEventListener('drop', (event) => {
      event.preventDefault();
      this.form.classList.remove('dragging');
      const file = [...(event.dataTransfer?.files || [])].find((f) => f.type.startsWith('image/'));
      if (file) this.sendImage(file);
    });
    // The file input itself stays out of sight; its button is an ordinary, focusable one.
    pickButton.addEventListener('click', () => this.picker.click());
    this.picker.addEventListener('change', () => {
      const file = this.picker.files[0];
      this.picker.value = '';
      if (file) this.sendImage(file);
    });
  }

  showError(text) {
    this.error.textContent = text || '';
  }

  queue(kind, text) {
    if (this.pending.size >= maxPending) {
      this.showError(t('chat.tooMany'));
      return false;
    }
    const message = { type: 'message', id: newId(), kind, text };
    this.pending.set(message.id, message);
    this.sendMessage(message);
    this.render();
    return true;
  }

  sendDraft() {
    const text = this.draft.value;
    if (isBlank(text)) return;
    if (new TextEncoder().encode(text).length > maxTextBytes) {
      this.showError(t('chat.tooLong', { limit: maxTextBytes }));
      return;
    }
    this.showError('');
    if (this.queue(this.asCode.checked ? 'code' : 'text', text)) this.draft.value = '';
  }

  async sendImage(blob) {
    this.showError('');
    try {
      this.queue('image', await pngBase64(blob));
    } catch (error) {
      this.showError(error.message || t('chat.imageUnreadable'));
    }
  }

  // After every (re)connection: everything unacknowledged goes out again.
  resend() {
    for (const message of this.pending.values()) this.sendMessage(message);
  }

  acknowledge(id) {
    if (this.pending.delete(id)) this.render();
  }

  refused(code) {
    // The server will never accept what is waiting; keep the draft empty but say so.
    if (this.pending.size > 0) {
      this.pending.clear();
      this.render();
    }
    this.showError(t(code === 'message_limit' ? 'chat.full' : 'chat.refused'));
  }

  receive(message) {
    if (!message || typeof message.id !== 'string') return;
    this.pending.delete(message.id);
    this.messages.set(message.id, message);
    this.render();
  }

  replaceHistory(messages) {
    for (const message of messages || []) this.messages.set(message.id, message);
    for (const id of this.pending.keys()) if (this.messages.has(id)) this.pending.delete(id);
    this.render();
  }

  // Whether the session can send now; while it cannot, the page says how many messages wait.
  setConnected(connected) {
    this.connected = connected;
    this.updateWaiting();
  }

  updateWaiting() {
    const count = this.pending.size;
    this.waiting.textContent = !this.connected && count > 0 ? t('chat.waiting', { count }) : '';
  }

  render() {
    const stick = this.scroller.scrollHeight - this.scroller.scrollTop - this.scroller.clientHeight < 30;
    const ordered = [...this.messages.values()].sort((a, b) => a.seq - b.seq);
    const wanted = ordered.map((m) => ({ message: m, pending: false }));
    for (const m of this.pending.values()) wanted.push({ message: { ...m, sender: 'helper' }, pending: true });
    // Items are reused while their message and its state stay the same; only changes touch the list.
    const shown = new Map([...this.list.children].map((li) => [li.dataset.key, li]));
    let at = 0;
    for (const { message, pending } of wanted) {
      const key = message.id;
      let li = shown.get(key);
      if (li) {
        shown.delete(key);
        // Acknowledged: the same item, without its "sending…".
        if (li.classList.contains('pending') !== pending) {
          li.classList.toggle('pending', pending);
          li.querySelector('.sender').textContent = senderText(message, pending);
        }
      } else {
        li = this.item(message, pending);
      }
      li.dataset.key = key;
      const current = this.list.children[at];
      if (current !== li) this.list.insertBefore(li, current || null);
      at += 1;
    }
    for (const stale of shown.values()) stale.remove();
    this.updateWaiting();
    if (stick) this.scroller.scrollTop = this.scroller.scrollHeight;
  }

  item(message, pending) {
    const li = document.createElement('li');
    li.className = message.sender === 'helper' ? 'helper' : 'host';
    if (pending) li.classList.add('pending');
    li.dataset.id = message.id;
    li.dataset.kind = message.kind;
    const sender = document.createElement('div');
    sender.className = 'sender';
    sender.textContent = senderText(message, pending);
    li.append(sender);
    if (message.kind === 'image') {
      const img = document.createElement('img');
      img.alt = t(message.sender === 'helper' ? 'chat.yourImage' : 'chat.hostImage');
      img.src = `data:image/png;base64,${message.text}`;
      li.append(img);
    } else if (message.kind === 'code') {
      const pre = document.createElement('pre');
      const code = document.createElement('code');
      code.textContent = neutraliseBidiControls(message.text);
      pre.append(code);
      li.append(pre);
    } else {
      const body = document.createElement('div');
      body.className = 'body';
      body.textContent = neutraliseBidiControls(message.text);
      li.append(body);
    }
    return li;
  }
}
