// The piano roll: mus-roll's picture of the piece, a cursor where the sound is, the view
// following it, and a click or a drag on it to seek.
import {ui} from './screen.js';

let roll = null; // {url, left, pxPerSecond, shown}

export async function showRoll(ask, entry) {
  const {svg} = await ask('roll', {key: entry.key, title: entry.name});
  if (roll) URL.revokeObjectURL(roll.url);
  const url = URL.createObjectURL(new Blob([svg], {type: 'image/svg+xml'}));
  roll = {url, svg, ...rollGeometry(svg, entry.info)};
  ui['roll-image'].src = url;
  ui['roll-image'].alt = `Piano roll of ${entry.name}: its notes by time and pitch, a colour a voice`;
  ui.roll.hidden = false;
  return svg;
}

export function hideRoll() {
  ui.roll.hidden = true;
}

// The roll's time axis, from the picture: the scale across (pixels a tick) and where tick 0
// is, read off a note, whose left edge stands on its tick.
function rollGeometry(svg, info) {
  const doc = new DOMParser().parseFromString(svg, 'image/svg+xml');
  const pxPerTick = Number(doc.documentElement.getAttribute('data-px-per-tick'));
  const note = doc.querySelector('rect.note');
  const left = note ? Number(note.getAttribute('x')) - pxPerTick * Number(note.dataset.tick) : 0;
  const ticksPerSecond = info.seconds ? info.ticks / info.seconds : 0;
  return {left, pxPerSecond: pxPerTick * ticksPerSecond, shown: !!note};
}

// The cursor stands where the sound is, and the roll scrolls to keep it in sight.
export function moveCursor(seconds) {
  if (!roll) return;
  ui.cursor.hidden = !roll.shown;
  const x = roll.left + roll.pxPerSecond * seconds;
  ui.cursor.style.transform = `translateX(${x}px)`;
  const view = ui.roll;
  if (x < view.scrollLeft || x > view.scrollLeft + view.clientWidth * 0.8) {
    view.scrollLeft = Math.max(0, x - view.clientWidth / 3);
  }
}

// A press on the roll, and a drag on from it, seek to the time under the pointer.
export function seekOnRoll(seek) {
  const frame = ui['roll-frame'];
  const at = (e) => {
    if (!roll?.pxPerSecond) return;
    const x = e.clientX - frame.getBoundingClientRect().left;
    seek(Math.max(0, (x - roll.left) / roll.pxPerSecond));
  };
  frame.addEventListener('pointerdown', (e) => {
    frame.setPointerCapture(e.pointerId);
    at(e);
  });
  frame.addEventListener('pointermove', (e) => {
    if (frame.hasPointerCapture(e.pointerId)) at(e);
  });
}
