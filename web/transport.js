// The transport under the screen while a piece plays: the time, Position (a slider to
// seek with, by pointer or by the arrow keys), Pause (named Play while paused), Repeat
// (how many times more), Tempo, and a toggle for each voice with a way to solo it.
import {clock, ui} from './screen.js';

export const VOICES = 4;
export const ALL_VOICES = (1 << VOICES) - 1;

// How long Position and Tempo wait for a drag or a held key to rest before they act.
const SETTLE_MS = 40;

let dragging = false;

const settle = (fn) => {
  let timer = 0;
  return () => {
    clearTimeout(timer);
    timer = setTimeout(fn, SETTLE_MS);
  };
};

// The voices' toggles and solos, made once, in the roll's colours.
function voiceControls(transport, changed) {
  const buttons = [];
  for (let v = 0; v < VOICES; v++) {
    const toggle = document.createElement('button');
    toggle.type = 'button';
    toggle.className = `voice voice-${v}`;
    toggle.textContent = `voice ${v}`;
    const solo = document.createElement('button');
    solo.type = 'button';
    solo.className = 'solo';
    solo.textContent = 'solo';
    solo.setAttribute('aria-label', `solo voice ${v}`);
    toggle.addEventListener('click', () => {
      transport.voices ^= 1 << v;
      changed();
    });
    solo.addEventListener('click', () => {
      transport.voices = transport.voices === 1 << v ? ALL_VOICES : 1 << v;
      changed();
    });
    buttons.push(toggle, solo);
  }
  ui.voices.replaceChildren(...buttons);
}

// transport: {voices, tempo, repeat}, changed by the controls; changed() after each.
export function setupTransport({seek, togglePause, transport, changed}) {
  ui.position.addEventListener('input', settle(() => seek(Number(ui.position.value))));
  ui.position.addEventListener('pointerdown', () => (dragging = true));
  ui.position.addEventListener('pointerup', () => (dragging = false));
  ui.pause.addEventListener('click', togglePause);
  const set = () => {
    showTransportSettings(transport);
    changed();
  };
  ui.tempo.addEventListener(
    'input',
    settle(() => {
      transport.tempo = Number(ui.tempo.value);
      set();
    }),
  );
  ui.repeat.addEventListener('change', () => {
    const n = Math.round(Number(ui.repeat.value));
    transport.repeat = Number.isFinite(n) ? Math.min(Math.max(n, 0), Number(ui.repeat.max)) : 0;
    set();
  });
  voiceControls(transport, set);
  showTransportSettings(transport);
}

export function showTransportSettings({voices, tempo, repeat}) {
  ui.voices.querySelectorAll('.voice').forEach((b, v) => b.setAttribute('aria-pressed', String(!!(voices & (1 << v)))));
  ui.tempo.value = String(tempo);
  ui['tempo-shown'].textContent = `×${tempo.toFixed(2)}`;
  ui.repeat.value = String(repeat);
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
