// How late the picture is: for each frame drawn, the server's clock now (estimated from the
// `serverNow` of its snapshots and statuses) less the frame's instant in that clock (the host's
// capture instant; from an old host, the frame's arrival at the server).
// The label shows the median of the last second, twice a second; the sign that the link is
// the limit shows while that median stays above `slowMs`. The offset between the clocks is
// the largest seen (serverNow less the page's clock on arrival): the message that waited
// least on its way gives the closest estimate, so the delay shown leaves out at most the
// one-way time of that message.

// Above this the helper is told that the connection limits the picture.
export const slowMs = 400;
const windowMs = 1000;
const updateMs = 500;

export class Delay {
  constructor({ label, sign, text }) {
    this.label = label;
    this.sign = sign;
    this.text = text;
    this.offset = null;  // server clock less performance.now(), ms
    this.samples = [];   // { at, delay } of the last second
    this.shownAt = -Infinity;
    this.stats = { median: null, samples: 0, slow: false };
  }

  serverClock(serverNow) {
    const offset = serverNow - performance.now();
    if (this.offset === null || offset > this.offset) this.offset = offset;
  }

  drawn(serverMs) {
    if (this.offset === null) return;
    const now = performance.now();
    this.samples.push({ at: now, delay: Math.max(0, now + this.offset - serverMs) });
    while (this.samples.length && now - this.samples[0].at > windowMs) this.samples.shift();
    this.stats.samples += 1;
    if (now - this.shownAt >= updateMs) this.show(now);
  }

  show(now) {
    this.shownAt = now;
    const sorted = this.samples.map((s) => s.delay).sort((a, b) => a - b);
    const median = Math.round(sorted[Math.floor(sorted.length / 2)]);
    this.stats.median = median;
    this.label.textContent = this.text('delay.value', { ms: median });
    this.label.hidden = false;
    const slow = median > slowMs;
    if (slow !== this.stats.slow) {
      // A live region that stays in place, so that the sign is announced when it appears.
      this.stats.slow = slow;
      this.sign.textContent = slow ? this.text('delay.slow') : '';
    }
  }

  // No picture (the host left or stopped sharing, the session is over): nothing to say.
  clear() {
    this.samples = [];
    this.stats.median = null;
    this.stats.slow = false;
    this.label.hidden = true;
    this.label.textContent = '';
    this.sign.textContent = '';
  }
}
