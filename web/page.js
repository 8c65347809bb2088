// The page: the menu in its frame, the messages under it, and a piece playing with its
// time, its progress and its piano roll. The library lives in a worker (library.js), the
// sound in an audio worklet (worklet.js); this thread only draws and listens.
import {MAX_PIECES, chosen, field, frameLines, letter} from './frame.js';

// The player reads at most this much of a file: a longer one is "Music file too large."
const READ_LIMIT = 10000;

const $ = (id) => document.getElementById(id);
const ui = {
  menu: $('menu'),
  console: $('console'),
  playing: $('playing'),
  now: $('now'),
  elapsed: $('elapsed'),
  total: $('total'),
  progress: $('progress'),
  stop: $('stop'),
  file: $('file'),
  wav: $('wav'),
  debugging: $('debugging'),
  roll: $('roll'),
  rollImage: $('roll-image'),
  cursor: $('cursor'),
  listings: $('listings'),
  buildListing: $('build-listing'),
  scoreListing: $('score-listing'),
};

// The page's state; `window.quorvelandine` shows it to the tests.
const state = {
  ready: false,
  entries: [], // {name, key, info: {seconds, ticks, warnings} | {message}}
  current: null, // the entry last chosen
  playing: null, // {entry, generation, rate, frames, position: {frames, time}}
  generation: 0,
  debugging: false,
};

// ---- the library's worker

const worker = new Worker(new URL('./library.js', import.meta.url), {type: 'module'});
const waiting = new Map();
let nextId = 1;
let nextKey = 1;
const workerReady = new Promise((resolve, reject) => {
  worker.addEventListener('error', (e) => reject(new Error(e.message || 'the library did not load')));
  worker.addEventListener('message', function first({data}) {
    if (!data.ready) return;
    worker.removeEventListener('message', first);
    resolve();
  });
});
worker.addEventListener('message', ({data}) => {
  const call = waiting.get(data.id);
  if (!call) return;
  waiting.delete(data.id);
  if (data.error) call.reject(new Error(data.error));
  else call.resolve(data);
});

function ask(op, args = {}, transfer = []) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, {resolve, reject});
    worker.postMessage({op, id, ...args}, transfer);
  });
}

// ---- sound

let audio = null; // {context, node, ready}
const audioQuery = new URLSearchParams(location.search);

// Made as the page starts, so that the first key does not wait for the worklet to load;
// a browser lets it sound only from a gesture on, which resume() in choose() is. The
// worklet talks to the worker through a channel of their own.
function ensureAudio() {
  if (audio) return audio.ready;
  const rate = Number(audioQuery.get('rate')) || undefined;
  const context = new AudioContext(rate ? {sampleRate: rate} : {});
  audio = {context, node: null};
  audio.ready = (async () => {
    await context.audioWorklet.addModule(new URL('./worklet.js', import.meta.url));
    const node = new AudioWorkletNode(context, 'quorvelandine-player', {
      numberOfInputs: 0,
      outputChannelCount: [1],
    });
    node.connect(context.destination);
    node.port.onmessage = fromWorklet;
    const channel = new MessageChannel();
    node.port.postMessage({type: 'worker'}, [channel.port1]);
    worker.postMessage({op: 'worklet'}, [channel.port2]);
    audio.node = node;
  })();
  return audio.ready;
}

function fromWorklet({data}) {
  const p = state.playing;
  if (data.type === 'recorded') {
    recorded?.(data);
    return;
  }
  if (!p || data.generation !== p.generation) return;
  if (data.type === 'position') p.position = {frames: data.frames, time: data.time};
  if (data.type === 'started') p.startedAt = outputTime(data.time);
  if (data.type === 'ended' || data.type === 'stopped') finishPlaying(data);
}

// When a moment of the audio context's clock reaches the ears, on the page's clock.
function outputTime(contextTime) {
  const {contextTime: c, performanceTime: p} = audio.context.getOutputTimestamp();
  return p + (contextTime - c) * 1000;
}

// ---- the screen

function say(line) {
  ui.console.append(line + '\n');
  ui.console.scrollTop = ui.console.scrollHeight;
}

// What went wrong in the page itself (not the player's refusals, which say() shows), told
// on the screen and the console alike; the page stays usable.
function failed(e) {
  say(`The page failed: ${e.message}`);
  console.error(e);
}

function clearScreen() {
  ui.console.textContent = '';
}

function drawMenu() {
  // The entry that has the focus keeps it when the menu is drawn again.
  const focused = ui.menu.contains(document.activeElement)
    ? document.activeElement.getAttribute('aria-keyshortcuts')
    : null;
  const names = state.entries.map((e) => e.name);
  const pre = document.createElement('pre');
  frameLines(names).forEach((parts, i) => {
    if (i) pre.append('\n');
    for (const part of parts) {
      if (typeof part === 'string') {
        pre.append(part);
        continue;
      }
      const entry = state.entries[part.entry];
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = part.text;
      button.setAttribute('aria-keyshortcuts', letter(part.entry));
      button.setAttribute('aria-label', `${letter(part.entry)}: play ${entry.name}`);
      if (entry === state.current) button.setAttribute('aria-current', 'true');
      button.addEventListener('click', () => choose(part.entry).catch(failed));
      pre.append(button);
    }
  });
  ui.menu.replaceChildren(...pre.childNodes);
  if (focused) ui.menu.querySelector(`[aria-keyshortcuts="${focused}"]`)?.focus();
}

const clock = (seconds) => {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};

// ---- choosing and playing

async function choose(index, keyTime = performance.now()) {
  const entry = state.entries[index];
  await ensureAudio();
  await audio.context.resume();
  if (state.playing) stopPlaying();
  state.current = entry;
  drawMenu();
  clearScreen();
  say('');
  say(`Playing ${letter(index)}) ${field(entry.name)}`);
  showListings().catch(failed);
  ui.wav.textContent = `Download WAV of ${entry.name}`;
  ui.wav.disabled = !!entry.info.message;
  if (entry.info.message) {
    say(entry.info.message);
    ui.roll.hidden = true;
    return;
  }
  if (entry.info.warnings) entry.info.warnings.trimEnd().split('\n').forEach(say);
  say('Playing the music now. (any key will stop it)');
  const generation = ++state.generation;
  const rate = audio.context.sampleRate;
  state.playing = {entry, generation, rate, frames: 0, position: null, keyTime, startedAt: null};
  showRoll(entry).catch(failed);
  ui.now.textContent = entry.name;
  ui.total.textContent = clock(entry.info.seconds);
  ui.elapsed.textContent = clock(0);
  ui.progress.value = 0;
  ui.playing.hidden = false;
  document.body.dataset.state = 'playing';
  const answer = await ask('play', {key: entry.key, rate, generation});
  if (answer.message) {
    say(answer.message);
    finishPlaying({});
    return;
  }
  if (state.playing?.generation === generation) state.playing.frames = answer.frames;
  requestAnimationFrame(tick);
}

function stopPlaying() {
  const p = state.playing;
  if (!p) return;
  audio.node.port.postMessage({type: 'stop', generation: p.generation});
  ask('stop');
  finishPlaying({});
}

function finishPlaying(how) {
  state.playing = null;
  ui.playing.hidden = true;
  document.body.dataset.state = 'menu';
  if (how.underruns) console.warn(`the sound ran dry ${how.underruns} times`);
}

// Where the sound is now, in seconds from the start of the piece.
function elapsed(p) {
  if (!p.position) return 0;
  const since = audio.context.currentTime - p.position.time;
  return Math.min(p.position.frames / p.rate + Math.max(0, since), p.entry.info.seconds);
}

function tick() {
  const p = state.playing;
  if (!p) return;
  const t = elapsed(p);
  ui.elapsed.textContent = clock(t);
  ui.progress.value = p.entry.info.seconds ? t / p.entry.info.seconds : 0;
  moveCursor(t);
  requestAnimationFrame(tick);
}

// ---- the piano roll

let roll = null; // {url, left, pxPerSecond}

async function showRoll(entry) {
  const {svg} = await ask('roll', {key: entry.key, title: entry.name});
  if (roll) URL.revokeObjectURL(roll.url);
  const url = URL.createObjectURL(new Blob([svg], {type: 'image/svg+xml'}));
  roll = {url, ...rollGeometry(svg, entry.info)};
  ui.rollImage.src = url;
  ui.rollImage.alt = `Piano roll of ${entry.name}: its notes by time and pitch, a colour a voice`;
  ui.roll.hidden = false;
  ui.roll.scrollLeft = 0;
  moveCursor(0);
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
function moveCursor(seconds) {
  if (!roll) return;
  ui.cursor.hidden = !roll.shown;
  const x = roll.left + roll.pxPerSecond * seconds;
  ui.cursor.style.transform = `translateX(${x}px)`;
  const view = ui.roll;
  if (x < view.scrollLeft || x > view.scrollLeft + view.clientWidth * 0.8) {
    view.scrollLeft = Math.max(0, x - view.clientWidth / 3);
  }
}

// ---- listings and the WAV file

async function showListings() {
  const entry = state.current;
  ui.listings.hidden = !state.debugging || !entry || !!entry.info.message;
  if (ui.listings.hidden) return;
  const {build, score} = await ask('listings', {key: entry.key});
  ui.buildListing.textContent = build;
  ui.scoreListing.textContent = score;
}

function setDebugging(on) {
  state.debugging = on;
  ui.debugging.checked = on;
  say(`Testing ${on ? 'on' : 'off'}`);
  showListings().catch(failed);
}

async function downloadWav() {
  const entry = state.current;
  if (!entry) return;
  const answer = await ask('wav', {key: entry.key});
  if (answer.message) {
    say(answer.message);
    return;
  }
  const url = URL.createObjectURL(new Blob([answer.wav], {type: 'audio/wav'}));
  const a = document.createElement('a');
  a.href = url;
  a.download = entry.name.replace(/\.[^.]*$/, '') + '.wav';
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// ---- pieces: the examples, and your own

async function addPiece(name, bytes) {
  const existing = state.entries.find((e) => e.name === name);
  if (!existing && state.entries.length >= MAX_PIECES) {
    say(`There is no room in the menu for ${name}: it holds ${MAX_PIECES} pieces.`);
    return null;
  }
  const entry = existing ?? {name, key: nextKey++};
  entry.info = await ask('open', {key: entry.key, bytes});
  if (!existing) {
    state.entries.push(entry);
    // In byte order, as the catalogue sorts.
    state.entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  }
  drawMenu();
  return entry;
}

async function addFiles(files) {
  for (const file of files) {
    const bytes = new Uint8Array(await file.slice(0, READ_LIMIT).arrayBuffer());
    const entry = await addPiece(file.name, bytes);
    if (entry && files.length === 1) await choose(state.entries.indexOf(entry));
  }
}

// ---- keys

const CONTROL_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'Tab', 'CapsLock', 'NumLock']);

function onKey(e) {
  if (!state.ready || e.ctrlKey || e.metaKey || e.altKey || CONTROL_KEYS.has(e.key)) return;
  const onControl = e.target.closest?.('button, input, label');
  if (onControl && (e.key === 'Enter' || e.key === ' ')) return;
  e.preventDefault();
  if (state.playing) {
    stopPlaying();
    return;
  }
  if (e.key === '*') {
    setDebugging(!state.debugging);
    return;
  }
  const index = chosen(e.key, state.entries.length);
  if (index >= 0) choose(index, e.timeStamp).catch(failed);
  else if (e.key.length === 1) say("Don't type that!");
}

// ---- start

async function start() {
  await workerReady;
  await ensureAudio();
  const names = await (await fetch('examples/index.json')).json();
  for (const name of names) {
    const bytes = new Uint8Array(await (await fetch(`examples/${name}`)).arrayBuffer());
    await addPiece(name, bytes);
  }
  document.addEventListener('keydown', onKey);
  ui.stop.addEventListener('click', stopPlaying);
  ui.wav.addEventListener('click', () => downloadWav().catch(failed));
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
  state.ready = true;
  performance.mark('ready');
  document.body.dataset.state = 'menu';
}

// For the tests: the state, the audio context's rate, and the next piece's first frames as
// the worklet played them.
let recorded = null;
window.quorvelandine = {
  state,
  ask,
  async sampleRate() {
    await ensureAudio();
    return audio.context.sampleRate;
  },
  async record(frames) {
    await ensureAudio();
    const done = new Promise((resolve) => {
      recorded = ({samples, underruns}) => {
        recorded = null;
        resolve({samples: Array.from(samples), underruns});
      };
    });
    audio.node.port.postMessage({type: 'record', frames});
    this.recorded = () => done;
  },
};

start().catch((e) => {
  say(`The page could not start: ${e.message}`);
  document.body.dataset.state = 'failed';
});
