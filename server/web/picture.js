// How the host's screen sits in its area. Fitted (the default): the largest
// size that fits the area at the stream's aspect ratio, smaller or larger than
// the stream. Actual size: one stream pixel on one screen pixel, scrolled when
// larger than the area. Full screen puts the screen's container (picture and
// its buttons) on the whole display; the button's label follows the browser's
// fullscreenchange, so leaving by Escape or by the browser's own controls
// shows too.

import { t } from './i18n.js';

export class PictureLayout {
  constructor({ container, area, canvas, actualSizeButton, fullScreenButton }) {
    this.container = container;
    this.area = area;
    this.canvas = canvas;
    this.actualSizeButton = actualSizeButton;
    this.fullScreenButton = fullScreenButton;
    this.width = 0;
    this.height = 0;
    this.actualSize = false;

    actualSizeButton.addEventListener('click', () => this.setActualSize(!this.actualSize));
    fullScreenButton.addEventListener('click', () => this.toggleFullScreen());
    // A page inside a frame without permission, or a browser without the API.
    fullScreenButton.hidden = !document.fullscreenEnabled;
    document.addEventListener('fullscreenchange', () => this.fullScreenChanged());
    // Browsers that leave the Escape key to the page (headless ones) still leave on it.
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && this.isFullScreen()) this.leaveFullScreen();
    });
    new ResizeObserver(() => this.layout()).observe(area);
    this.watchPixelRatio();
    this.setActualSize(false);
    this.fullScreenChanged();
  }

  // The stream's frame size, in its own pixels.
  setFrameSize(width, height) {
    this.width = width;
    this.height = height;
    this.layout();
  }

  setActualSize(on) {
    this.actualSize = on;
    this.actualSizeButton.setAttribute('aria-pressed', String(on));
    this.area.dataset.fit = on ? 'actual' : 'fit';
    // Scrollable only in actual size: then the keyboard can scroll it.
    if (on) this.area.tabIndex = 0;
    else this.area.removeAttribute('tabindex');
    this.layout();
  }

  isFullScreen() {
    return document.fullscreenElement === this.container;
  }

  toggleFullScreen() {
    if (this.isFullScreen()) {
      this.leaveFullScreen();
    } else {
      // Refused (no user gesture, a policy): the page stays as it is.
      this.container.requestFullscreen().catch(() => {});
    }
  }

  leaveFullScreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  }

  fullScreenChanged() {
    const on = this.isFullScreen();
    this.fullScreenButton.textContent = t(on ? 'picture.exitFullScreen' : 'picture.fullScreen');
    this.layout();
  }

  // Zoom and moving the window to another display change the pixel ratio.
  watchPixelRatio() {
    const query = matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`);
    query.addEventListener('change', () => {
      this.layout();
      this.watchPixelRatio();
    }, { once: true });
  }

  layout() {
    const style = this.canvas.style;
    if (!this.width || !this.height) {
      style.width = '0px';
      style.height = '0px';
      return;
    }
    let width;
    let height;
    if (this.actualSize) {
      const ratio = window.devicePixelRatio || 1;
      width = this.width / ratio;
      height = this.height / ratio;
    } else {
      const areaWidth = this.area.clientWidth;
      const areaHeight = this.area.clientHeight;
      if (areaWidth * this.height <= areaHeight * this.width) {
        width = areaWidth;
        height = Math.min(areaHeight, Math.round((areaWidth * this.height) / this.width));
      } else {
        height = areaHeight;
        width = Math.min(areaWidth, Math.round((areaHeight * this.width) / this.height));
      }
    }
    style.width = `${width}px`;
    style.height = `${height}px`;
  }
}
