// The page: the menu in its frame, the messages under it, and a piece playing with its
// transport and its piano roll. The library lives in a worker (library.js), the sound in an
// audio worklet (player.js); this thread draws, listens and keeps the address current.
import {ask, examples, soundReady, workerReady} from './start.js';
import {editorOpen, closeEditor, openEditor, setupEditor} from './editor.js';
import {menu, playingLine} from './facts.js';
import {download, readFile} from './files.js';
import {MAX_PIECES, chosen, escaped, field, letter, line, words} from './frame.js';
import {fragment, fromFragment} from './link.js';
import {SOUND} from './protocol.js';
import {hideRoll, moveCursor, seekOnRoll, showRoll} from './roll.js';
import {audio, outputTime, stopSound} from './sound.js';
import {clearScreen, drawMenu, entryButton, failed, say, ui} from './screen.js';
import {ALL_VOICES, VOICES, hideTransport, setupTransport, showPaused, showTime, showTransport, showTransportSettings} from './transport.js';

// The page's state.
export const state = {
  ready: false,
  entries: [], // {name, key, bytes, info: {seconds, ticks, warnings} | {message}, seconds}
  current: null, // the entry last chosen
  playing: null, // {entry, generation, rate, fromTick, position: {frames, time}, paused}
  generation: 0,
  debugging: false,
  // What the library plays: the voices that sound (a mask), the tempo, the repeats.
  transport: {voices: ALL_VOICES, tempo: 1, repeat: 0},
};

export {ask, audio, soundReady};
let nextKey = 1;

// ---- the worklet's reports

audio.onMessage = fromWorklet;

function fromWorklet({data}) {
  const p = state.playing;
  if (!p || data.generation !== p.generation) return;
  if (data.type === SOUND.POSITION && !p.paused) p.position = {frames: data.frames, time: data.time};
  if (data.type === SOUND.STARTED) p.startedAt = outputTime(data.time);
  if (data.type === SOUND.ENDED || data.type === SOUND.STOPPED) finishPlaying(data);
}

// ---- choosing and playing

const draw = () => drawMenu(state.entries, state.current, (i) => choose(i).catch(failed));

// What the player prints as a piece is chosen, and its refusal if it refuses it.
function announce(index) {
  const entry = state.entries[index];
  clearScreen();
  say('');
  say(line(menu.playing, letter(index), field(entry.name)));
  if (entry.info.message) say(entry.info.message);
}

async function choose(index, keyTime = performance.now()) {
  const entry = state.entries[index];
  await soundReady;
  await audio.context.resume();
  if (state.playing) stopPlaying();
  state.current = entry;
  // The worker has the play first, and renders while the screen is drawn.
  const playing = entry.info.message ? null : play(entry, (entry.seconds ?? 0) * ticksPerSecond(entry), keyTime);
  draw();
  announce(index);
  showListings().catch(failed);
  showDownloads(entry);
  if (editorOpen()) openEditor(ask, entry).catch(failed);
  if (entry.info.message) {
    hideRoll();
    keepLink();
    return;
  }
  if (entry.info.warnings) entry.info.warnings.trimEnd().split('\n').forEach(say);
  say(line(playingLine));
  showTransport(escaped(entry.name), entry.info.seconds);
  showRoll(ask, entry).catch(failed);
  await playing;
}

// The piece's ticks a second at tempo 1.
const ticksPerSecond = (entry) => (entry.info.seconds ? entry.info.ticks / entry.info.seconds : 0);

// Plays the entry from a tick on, counted on through the repeats (a new generation: what
// the worklet still holds of an earlier one is dropped).
async function play(entry, fromTick, keyTime = performance.now()) {
  const generation = ++state.generation;
  const rate = audio.context.sampleRate;
  const paused = state.playing?.paused ?? false;
  const tick = Math.max(0, Math.round(fromTick));
  state.playing = {entry, generation, rate, fromTick: tick, position: null, keyTime, startedAt: null, paused};
  document.body.dataset.state = 'playing';
  const answer = await ask('play', {key: entry.key, rate, generation, tick, transport: state.transport});
  if (answer.message) {
    say(answer.message);
    finishPlaying({});
    return;
  }
  if (state.playing?.generation !== generation) return;
  mediaPlaying(entry);
  keepLink();
  requestAnimationFrame(animate);
}

function stopPlaying() {
  const p = state.playing;
  if (!p) return;
  stopSound(p.generation);
  ask('stop');
  finishPlaying({});
}

// The piece is over (it ended, or was stopped): the screen is the menu again, as the
// player's is, and the focus stays where it was or goes to the piece's entry.
function finishPlaying(how) {
  const p = state.playing;
  if (!p) return;
  state.playing = null;
  if (p.paused) audio.context.resume();
  const focusWasHere = ui.playing.contains(document.activeElement) || document.activeElement === document.body;
  hideTransport();
  clearScreen();
  document.body.dataset.state = 'menu';
  mediaStopped();
  keepLink();
  if (focusWasHere) entryButton(state.entries.indexOf(p.entry))?.focus();
  if (how.underruns) console.warn(`the sound ran dry ${how.underruns} times`);
}

// The seconds of sound since the play began, and the tick that is sounding, counted on
// through the repeats.
function heard(p) {
  if (!p.position) return 0;
  const since = p.paused ? 0 : audio.context.currentTime - p.position.time;
  return p.position.frames / p.rate + Math.max(0, since);
}
const tickNow = (p) => p.fromTick + heard(p) * ticksPerSecond(p.entry) * state.transport.tempo;

// Where the sound is now in its pass, in seconds of the piece at tempo 1.
function elapsed(p) {
  const {ticks, seconds} = p.entry.info;
  const tick = tickNow(p);
  if (!ticks || tick >= ticks * (state.transport.repeat + 1)) return seconds;
  return Math.min((tick % ticks) / ticksPerSecond(p.entry), seconds);
}

let linkKept = 0;
function animate(now) {
  const p = state.playing;
  if (!p) return;
  const t = elapsed(p);
  showTime(t);
  moveCursor(t);
  // The address follows the time, now and then.
  if (now - linkKept > 2000) keepLink();
  requestAnimationFrame(animate);
}

// To a time of the pass that plays.
function seek(seconds) {
  const p = state.playing;
  if (!p) return;
  const {ticks} = p.entry.info;
  const to = Math.min(Math.max(0, seconds), p.entry.info.seconds);
  const pass = ticks ? Math.min(Math.floor(tickNow(p) / ticks), state.transport.repeat) : 0;
  showTime(to);
  moveCursor(to);
  play(p.entry, pass * ticks + to * ticksPerSecond(p.entry)).catch(failed);
}

// A change of the voices, the tempo or the repeats is heard at once: the piece goes on
// from where it is with them.
function transportChanged() {
  const p = state.playing;
  if (p) play(p.entry, tickNow(p)).catch(failed);
  keepLink();
}

async function togglePause() {
  const p = state.playing;
  if (!p) return;
  p.paused = !p.paused;
  if (p.paused) {
    p.position = {frames: Math.round(heard(p) * p.rate), time: audio.context.currentTime};
    await audio.context.suspend();
  } else {
    await audio.context.resume();
  }
  showPaused(p.paused);
  if ('mediaSession' in navigator) navigator.mediaSession.playbackState = p.paused ? 'paused' : 'playing';
  keepLink();
}

// ---- the address: the piece, its name and the time

async function keepLink() {
  linkKept = performance.now();
  const entry = state.current;
  if (!entry?.bytes) return;
  const seconds = state.playing?.entry === entry ? elapsed(state.playing) : (entry.seconds ?? 0);
  const hash = await fragment({name: entry.name, bytes: entry.bytes, seconds, settings: linkSettings()});
  history.replaceState(null, '', hash);
}

async function shareLink() {
  await keepLink();
  await navigator.clipboard.writeText(location.href);
  say('The link to this piece is copied.');
}

// The transport in the address, where it differs from the start's.
function linkSettings() {
  const {voices, tempo, repeat} = state.transport;
  const settings = {};
  if (voices !== ALL_VOICES) settings.voices = [...Array(VOICES).keys()].filter((v) => voices & (1 << v)).join(',');
  if (tempo !== 1) settings.tempo = String(tempo);
  if (repeat) settings.repeat = String(repeat);
  return settings;
}

// And back: what of it is sound is taken.
function takeSettings({voices, tempo, repeat}) {
  const t = state.transport;
  if (voices !== undefined) {
    const list = voices.split(',').filter((v) => /^[0-3]$/.test(v));
    t.voices = list.reduce((mask, v) => mask | (1 << Number(v)), 0);
  }
  if (Number(tempo) >= 0.25 && Number(tempo) <= 4) t.tempo = Number(tempo);
  if (/^\d{1,2}$/.test(repeat ?? '')) t.repeat = Number(repeat);
  showTransportSettings(t);
}

// A piece from the address: in the menu, chosen, ready to play from the time it gives.
async function openLink() {
  const link = await fromFragment(location.hash);
  if (!link) return;
  takeSettings(link.settings);
  const entry = await addPiece(link.name, link.bytes);
  if (!entry) return;
  entry.seconds = link.seconds;
  state.current = entry;
  draw();
  showDownloads(entry);
  if (entry.info.message) announce(state.entries.indexOf(entry));
}

// ---- the media keys

function mediaPlaying(entry) {
  if (!('mediaSession' in navigator)) return;
  navigator.mediaSession.metadata = new MediaMetadata({title: entry.name, artist: 'Quorvelandine'});
  navigator.mediaSession.playbackState = state.playing?.paused ? 'paused' : 'playing';
}

function mediaStopped() {
  if ('mediaSession' in navigator) navigator.mediaSession.playbackState = 'none';
}

function setupMediaKeys() {
  if (!('mediaSession' in navigator)) return;
  const step = (by) => () => {
    const at = state.entries.indexOf(state.current);
    const next = state.entries[(at + by + state.entries.length) % state.entries.length];
    if (next) choose(state.entries.indexOf(next)).catch(failed);
  };
  const actions = {
    play: () => (state.playing?.paused ? togglePause() : !state.playing && state.current && chooseCurrent()),
    pause: () => state.playing && !state.playing.paused && togglePause(),
    stop: stopPlaying,
    nexttrack: step(1),
    previoustrack: step(-1),
    seekto: (d) => seek(d.seekTime),
    seekforward: (d) => state.playing && seek(elapsed(state.playing) + (d.seekOffset ?? 10)),
    seekbackward: (d) => state.playing && seek(elapsed(state.playing) - (d.seekOffset ?? 10)),
  };
  for (const [action, handler] of Object.entries(actions)) {
    try {
      navigator.mediaSession.setActionHandler(action, handler);
    } catch {
      // An action this browser does not know.
    }
  }
}

const chooseCurrent = () => choose(state.entries.indexOf(state.current)).catch(failed);

// ---- listings and downloads

async function showListings() {
  const entry = state.current;
  ui.listings.hidden = !state.debugging || !entry || !!entry.info.message;
  if (ui.listings.hidden) return;
  const {build, score} = await ask('listings', {key: entry.key});
  ui['build-listing'].textContent = build;
  ui['score-listing'].textContent = score;
}

function setDebugging(on) {
  state.debugging = on;
  ui.debugging.checked = on;
  say(on ? words.testingOn : words.testingOff);
  showListings().catch(failed);
}

function showDownloads(entry) {
  const shown = escaped(entry.name);
  ui.wav.textContent = `Download WAV of ${shown}`;
  for (const id of ['wav', 'mus', 'mtx', 'mid', 'svg']) ui[id].disabled = !!entry.info.message;
  ui.mus.disabled = false;
  ui.mtx.disabled = false;
  ui.edit.disabled = false;
  ui.share.disabled = false;
}

// What each download button gives: from the worker's answer, the bytes and their type.
const DOWNLOADS = {
  wav: ['.wav', 'audio/wav', async (e) => (await ask('wav', {key: e.key, transport: state.transport})).wav],
  mus: ['.MUS', 'application/octet-stream', async (e) => e.bytes],
  mtx: ['.mtx', 'text/plain', async (e) => (await ask('text', {key: e.key})).text],
  mid: ['.mid', 'audio/midi', async (e) => (await ask('midi', {key: e.key})).midi],
  svg: ['.svg', 'image/svg+xml', async (e) => (await ask('roll', {key: e.key, title: e.name})).svg],
};

async function downloadAs(kind) {
  const entry = state.current;
  if (!entry) return;
  const [extension, type, make] = DOWNLOADS[kind];
  const bytes = await make(entry);
  if (bytes === undefined) return;
  download(entry.name, extension, bytes, type);
}

// ---- pieces: the examples, your own, and the editor's

// A piece into the menu (or a new version of one there), drawn again unless told.
async function addPiece(name, bytes, {redraw = true} = {}) {
  const existing = state.entries.find((e) => e.name === name);
  if (!existing && state.entries.length >= MAX_PIECES) {
    say(`There is no room in the menu for ${escaped(name)}: it holds ${MAX_PIECES} pieces.`);
    return null;
  }
  const entry = existing ?? {name, key: nextKey++};
  entry.bytes = bytes;
  entry.info = await ask('open', {key: entry.key, bytes});
  if (!existing) {
    state.entries.push(entry);
    // In byte order, as the catalogue sorts.
    state.entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  }
  if (redraw) draw();
  return entry;
}

async function addFiles(files) {
  for (const file of files) {
    const bytes = await readFile(file);
    // The input of a tool that makes a music file: one line on what to do, and no entry.
    const {advice} = await ask('advice', {bytes, name: `"${escaped(file.name)}"`});
    if (advice) {
      say(advice);
      continue;
    }
    const entry = await addPiece(file.name, bytes);
    if (entry && files.length === 1) await choose(state.entries.indexOf(entry));
  }
}

// The editor's good version becomes the piece: the roll is drawn again, and a playing
// piece goes on from where it is with it.
async function acceptEdit(entry, bytes) {
  const trial = await ask('open', {key: 0, bytes});
  if (trial.message) return trial;
  entry.bytes = bytes;
  entry.info = await ask('open', {key: entry.key, bytes});
  showDownloads(entry);
  showRoll(ask, entry).catch(failed);
  const p = state.playing;
  if (p?.entry === entry) {
    ui.total.textContent = '';
    showTransport(escaped(entry.name), entry.info.seconds);
    await play(entry, tickNow(p));
  } else {
    keepLink();
  }
  return null;
}

// ---- keys

const CONTROL_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'Tab', 'CapsLock', 'NumLock']);
const SLIDER_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']);

function onKey(e) {
  if (!state.ready || e.ctrlKey || e.metaKey || e.altKey || CONTROL_KEYS.has(e.key)) return;
  const target = e.target.closest?.('button, input, label, textarea') ?? null;
  // What is typed into a field is the field's; a slider keeps its keys.
  if (target?.matches('textarea, input[type="number"]')) return;
  if (target?.matches('input[type="range"]') && SLIDER_KEYS.has(e.key)) return;
  if (target && (e.key === 'Enter' || e.key === ' ')) return;
  e.preventDefault();
  if (state.playing) {
    if (e.key === ' ') togglePause().catch(failed);
    else stopPlaying();
    return;
  }
  if (e.key === '*') {
    setDebugging(!state.debugging);
    return;
  }
  const index = chosen(e.key, state.entries.length);
  if (index >= 0) choose(index, e.timeStamp).catch(failed);
  else if (e.key.length === 1) say(words.refused);
}

// ---- start

function listen() {
  document.addEventListener('keydown', onKey);
  ui.stop.addEventListener('click', stopPlaying);
  for (const kind of Object.keys(DOWNLOADS)) ui[kind].addEventListener('click', () => downloadAs(kind).catch(failed));
  ui.share.addEventListener('click', () => shareLink().catch(failed));
  ui.edit.addEventListener('click', () => {
    if (editorOpen()) closeEditor();
    else if (state.current) openEditor(ask, state.current).catch(failed);
  });
  ui.debugging.addEventListener('change', () => setDebugging(ui.debugging.checked));
  ui.file.addEventListener('change', () => {
    addFiles([...ui.file.files]).catch(failed);
    ui.file.value = '';
  });
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dragging');
    addFiles([...e.dataTransfer.files]).catch(failed);
  });
  setupTransport({
    seek,
    togglePause: () => togglePause().catch(failed),
    transport: state.transport,
    changed: transportChanged,
  });
  seekOnRoll(seek);
  setupEditor(ask, acceptEdit);
  setupMediaKeys();
}

// Ready when the library has opened every example and the sound's worklet is made (all
// begun by start.js); the menu is drawn once.
async function start() {
  await workerReady;
  const opened = examples.then((pieces) => Promise.all(pieces.map(([name, bytes]) => addPiece(name, bytes, {redraw: false}))));
  const [menuWords] = await Promise.all([ask('words'), opened, soundReady]);
  Object.assign(words, menuWords);
  await openLink();
  draw();
  listen();
  state.ready = true;
  performance.mark('ready');
  document.body.dataset.state = 'menu';
  // The offline worker once the page is up, so that it takes nothing from the start.
  if ('serviceWorker' in navigator) navigator.serviceWorker.register('sw.js').catch(failed);
}

start().catch((e) => {
  say(`The page could not start: ${e.message}`);
  document.body.dataset.state = 'failed';
});
