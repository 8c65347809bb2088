// The library's own thread: a module worker that holds libquorvelandine (WebAssembly), and
// the music tools once they are first asked for, and answers the page (protocol.js). While a piece plays it renders ahead of the audio worklet
// and hands it the samples straight through their own channel, so a busy page never
// starves the sound.
import {listingBuild, listingScore, menuWords, rateDefault} from './facts.js';
import {SOUND} from './protocol.js';
import createQuorvelandine from './quorvelandine.js';

// How far ahead of what the worklet has played the samples are rendered, and in what
// pieces. The first piece is small so that the first note goes out at once.
const AHEAD_SECONDS = 1.0;
export const CHUNK_FRAMES = 4096;
const FIRST_CHUNK_FRAMES = 1024;
const MESSAGE_SIZE = 256;

const decoder = new TextDecoder();
const encoder = new TextEncoder();

// Bytes and text into and out of one of the page's WebAssembly modules.
function calls(module) {
  // Views are taken afresh: the memory may have grown since the last call.
  const heap = () => module.HEAPU8;
  function withBytes(bytes, fn) {
    const at = module._malloc(Math.max(bytes.length, 1));
    heap().set(bytes, at);
    try {
      return fn(at, bytes.length);
    } finally {
      module._free(at);
    }
  }
  // What the last of the module's qv_web_ calls left: as bytes, or as text.
  const outBytes = () => heap().slice(module._qv_web_out(), module._qv_web_out() + module._qv_web_out_size());
  return {
    module,
    heap,
    withBytes,
    withText: (text, fn) => withBytes(encoder.encode(text + '\0'), (at, n) => fn(at, n - 1)),
    outBytes,
    outText: () => decoder.decode(outBytes()),
  };
}

// The first module: the library, with what the menu and playing need.
export const lib = await createQuorvelandine();
const {heap, withBytes, withText, outText} = calls(lib);

// The second: mus-dis, mus-asm and mus-midi's export, loaded the first time one is asked
// for (and again after a failed load, once the network is back).
let tools = null;
function loadTools() {
  tools ??= import('./quorvelandine-tools.js')
    .then(async ({default: create}) => calls(await create()))
    .catch((e) => {
      tools = null;
      throw e;
    });
  return tools;
}

// Calls one of the library's snprintf-style text functions and returns the whole text.
function readText(fn, ...args) {
  const length = fn(...args, 0, 0);
  const at = lib._malloc(length + 1);
  try {
    fn(...args, at, length + 1);
    return decoder.decode(heap().subarray(at, at + length));
  } finally {
    lib._free(at);
  }
}

// Opens a piece; {piece} or {message} with the player's own words.
export function open(bytes) {
  return withBytes(bytes, (at, size) => {
    const message = lib._malloc(MESSAGE_SIZE);
    try {
      const piece = lib._qv_open(at, size, message, MESSAGE_SIZE);
      if (piece) return {piece};
      return {message: lib.UTF8ToString(message)};
    } finally {
      lib._free(message);
    }
  });
}

function describe(piece) {
  return {
    ticks: lib._qv_length_ticks(piece),
    seconds: lib._qv_length_seconds(piece),
    warnings: readText(lib._qv_warnings, piece),
  };
}

// The pieces the page knows, by its own numbers: their bytes, and one open piece each.
const pieces = new Map();

export function known(key) {
  const entry = pieces.get(key);
  if (!entry) throw new Error(`no piece ${key}`);
  return entry;
}

// Renders into the array from where the piece is, until either is full; what was filled.
export function renderAll(piece, into) {
  const out = lib._malloc(CHUNK_FRAMES * 2);
  let done = 0;
  try {
    while (done < into.length) {
      const n = lib._qv_render(piece, out, Math.min(CHUNK_FRAMES, into.length - done));
      if (n === 0) break;
      into.set(new Int16Array(heap().buffer, out, n), done);
      done += n;
    }
  } finally {
    lib._free(out);
  }
  return into.subarray(0, done);
}

// The transport as the page sets it: the voices that sound (a mask), the tempo, and how
// many times more the piece plays. Before the first frame, or followed by a seek.
function setTransport(piece, {voices, tempo, repeat}) {
  if (lib._qv_set_voices(piece, voices) || lib._qv_set_tempo(piece, tempo) || lib._qv_set_repeat(piece, repeat)) {
    throw new Error(`the library takes no voices ${voices}, tempo ${tempo} or repeat ${repeat}`);
  }
}

// The WAV file of quorvelandine --render: the library's header, then every frame, with
// the transport as given.
function renderWav(piece, transport) {
  lib._qv_set_rate(piece, rateDefault);
  setTransport(piece, transport);
  const frames = Number(lib._qv_length_frames(piece));
  const headerSize = lib._qv_wav_header(BigInt(frames), rateDefault, 0, 0);
  if (!headerSize) throw new Error(`no WAV file holds ${frames} frames`);
  const wav = new Uint8Array(headerSize + frames * 2);
  const at = lib._malloc(headerSize);
  try {
    lib._qv_wav_header(BigInt(frames), rateDefault, at, headerSize);
    wav.set(heap().subarray(at, at + headerSize));
  } finally {
    lib._free(at);
  }
  const samples = renderAll(piece, new Int16Array(frames));
  if (samples.length !== frames) throw new Error(`rendered ${samples.length} frames of ${frames}`);
  wav.set(new Uint8Array(samples.buffer), headerSize);
  return wav.buffer;
}

// A fresh piece of what the page knows as key, closed after fn.
export function withFresh(key, fn) {
  const {piece, message} = open(known(key).bytes);
  if (!piece) return {message};
  try {
    return fn(piece);
  } finally {
    lib._qv_close(piece);
  }
}

export const handlers = {
  version() {
    return {version: lib.UTF8ToString(lib._qv_version())};
  },

  // The menu's own words, as the player says them.
  words() {
    return Object.fromEntries(Object.entries(menuWords).map(([k, n]) => [k, lib.UTF8ToString(lib._qv_menu_text(n))]));
  },

  open({key, bytes}) {
    const opened = open(bytes);
    const old = pieces.get(key);
    if (old?.piece) lib._qv_close(old.piece);
    pieces.set(key, {bytes, piece: opened.piece});
    if (!opened.piece) return {message: opened.message};
    return describe(opened.piece);
  },

  listings({key}) {
    const {piece} = known(key);
    return {
      build: readText(lib._qv_listing, piece, listingBuild),
      score: readText(lib._qv_listing, piece, listingScore),
    };
  },

  // mus-roll's picture of the piece.
  roll({key, title}) {
    withText(title, (at) => lib._qv_web_roll(known(key).piece, at));
    return {svg: outText()};
  },

  wav({key, transport}) {
    return withFresh(key, (piece) => ({wav: renderWav(piece, transport)}));
  },

  // mus-dis: the text form of the piece.
  async text({key}) {
    const {bytes} = known(key);
    const t = await loadTools();
    t.withBytes(bytes, (at, n) => t.module._qv_web_disassemble(at, n));
    return {text: t.outText()};
  },

  // mus-asm: the music file of a text, or its errors ("LINE:COLUMN: message" lines).
  async assemble({text}) {
    const t = await loadTools();
    const made = t.withText(text, (at, n) => t.module._qv_web_assemble(at, n));
    return made ? {bytes: t.outBytes()} : {errors: t.outText()};
  },

  // mus-midi: the Standard MIDI File of the piece, or the builder's messages.
  async midi({key}) {
    const {bytes} = known(key);
    const t = await loadTools();
    const made = t.withBytes(bytes, (at, n) => t.module._qv_web_midi(at, n));
    return made ? {midi: t.outBytes()} : {message: t.outText()};
  },

  // The one line for a file that a tool must first make a music file of, or ''.
  advice({bytes, name}) {
    withBytes(bytes, (at, n) => withText(name, (title) => lib._qv_web_advice(at, n, title)));
    return {advice: outText()};
  },

  // Plays from the tick given (counted on through the repeats), at the rate, with the
  // transport as given.
  play({key, rate, generation, tick, transport}) {
    stop();
    const {piece, message} = open(known(key).bytes);
    if (!piece) return {message};
    if (lib._qv_set_rate(piece, rate) !== 0) {
      lib._qv_close(piece);
      return {message: `The library cannot play at ${rate} Hz.`};
    }
    setTransport(piece, transport);
    if (tick) lib._qv_seek(piece, tick);
    playing = {piece, generation, rendered: 0, played: 0, ended: false};
    // The first frames go out now, before the answer, so that they are on their way.
    feed(FIRST_CHUNK_FRAMES);
    fill();
    return {};
  },

  stop() {
    stop();
    return {};
  },
};

// ---- playing: the worklet's channel

let worklet = null;
let playing = null;
let scratch = 0;

function stop() {
  if (!playing) return;
  lib._qv_close(playing.piece);
  playing = null;
}

// Renders up to frames more and sends them; marks the end when the piece has none left.
function feed(frames) {
  if (!scratch) scratch = lib._malloc(CHUNK_FRAMES * 2);
  const n = lib._qv_render(playing.piece, scratch, Math.min(frames, CHUNK_FRAMES));
  const samples = new Float32Array(n);
  const pcm = new Int16Array(heap().buffer, scratch, n);
  for (let i = 0; i < n; i++) samples[i] = pcm[i] / 32768;
  playing.rendered += n;
  playing.ended = n === 0;
  worklet.postMessage(
    {type: SOUND.SAMPLES, generation: playing.generation, samples, last: playing.ended},
    [samples.buffer],
  );
}

function fill() {
  const ahead = AHEAD_SECONDS * lib._qv_rate(playing.piece);
  while (playing && !playing.ended && playing.rendered - playing.played < ahead) {
    feed(CHUNK_FRAMES);
  }
  if (playing?.ended) stop();
}

export function takeWorklet(port) {
  worklet = port;
  worklet.onmessage = ({data}) => {
    if (data.type !== SOUND.PLAYED || !playing || data.generation !== playing.generation) return;
    playing.played = data.frames;
    fill();
  };
}
