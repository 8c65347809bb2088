// The transport under the screen while a piece plays: the time, Position (a slider to
// seek with, by pointer or by the arrow keys) and Pause (named Play while paused).
import {clock, ui} from './screen.js';

// How long Position waits for a drag or a held arrow key to rest before it seeks.
const SEEK_SETTLE_MS = 40;

let dragging = false;

export function setupTransport({seek, togglePause}) {
  let timer = 0;
  ui.position.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(() => seek(Number(ui.position.value)), SEEK_SETTLE_MS);
  });
  ui.position.addEventListener('pointerdown', () => (dragging = true));
  ui.position.addEventListener('pointerup', () => (dragging = false));
  ui.pause.addEventListener('click', togglePause);
}

export function showTransport(name, seconds) {
  ui.now.textContent = name;
  ui.total.textContent = clock(seconds);
  ui.position.max = String(seconds);
  showPaused(false);
  showTime(0);
  ui.playing.hidden = false;
}

export function showTime(seconds) {
  ui.elapsed.textContent = clock(seconds);
  if (!dragging && document.activeElement !== ui.position) ui.position.value = String(seconds);
  ui.position.setAttribute('aria-valuetext', `${clock(seconds)} of ${ui.total.textContent}`);
}

export function showPaused(paused) {
  ui.pause.textContent = paused ? 'Play' : 'Pause';
}

export const hideTransport = () => (ui.playing.hidden = true);
