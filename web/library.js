// The library's own thread: a module worker that holds libquorvelandine (WebAssembly) and
// answers the page. While a piece plays it renders ahead of the audio worklet and hands it
// the samples straight through their own channel, so a busy page never starves the sound.
import createQuorvelandine from './quorvelandine.js';

// How far ahead of what the worklet has played the samples are rendered, and in what
// pieces. The first piece is small so that the first note goes out at once.
const AHEAD_SECONDS = 1.0;
const CHUNK_FRAMES = 4096;
const FIRST_CHUNK_FRAMES = 1024;
const MESSAGE_SIZE = 256;
// QV_LISTING_BUILD and QV_LISTING_SCORE of the header.
const LISTING_BUILD = 0;
const LISTING_SCORE = 1;
// The rate of the WAV render, and of the WAV file's header.
const WAV_RATE = 44100;

const lib = await createQuorvelandine();
const decoder = new TextDecoder();

function heap() {
  // Views are taken afresh: the memory may have grown since the last call.
  return lib.HEAPU8;
}

function withBytes(bytes, fn) {
  const at = lib._malloc(Math.max(bytes.length, 1));
  heap().set(bytes, at);
  try {
    return fn(at, bytes.length);
  } finally {
    lib._free(at);
  }
}

function text(at, length) {
  return decoder.decode(heap().subarray(at, at + length));
}

// Calls one of the library's snprintf-style text functions and returns the whole text.
function readText(fn, ...args) {
  const length = fn(...args, 0, 0);
  const at = lib._malloc(length + 1);
  try {
    fn(...args, at, length + 1);
    return text(at, length);
  } finally {
    lib._free(at);
  }
}

// Opens a piece; {piece} or {message} with the player's own words.
function open(bytes) {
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

// The pieces the page knows, by its own numbers: their bytes, and one open piece each
// for what does not play.
const pieces = new Map();

const handlers = {
  version() {
    return {version: lib.UTF8ToString(lib._qv_version())};
  },

  open({key, bytes}) {
    const opened = open(bytes);
    if (!opened.piece) return {message: opened.message};
    const old = pieces.get(key);
    if (old) lib._qv_close(old.piece);
    pieces.set(key, {bytes, piece: opened.piece});
    return describe(opened.piece);
  },

  forget({key}) {
    const known = pieces.get(key);
    if (known) lib._qv_close(known.piece);
    pieces.delete(key);
    return {};
  },

  listings({key}) {
    const {piece} = known(key);
    return {
      build: readText(lib._qv_listing, piece, LISTING_BUILD),
      score: readText(lib._qv_listing, piece, LISTING_SCORE),
    };
  },

  // mus-roll's picture of the piece.
  roll({key, title}) {
    const name = lib._malloc(title.length * 3 + 1);
    try {
      lib.stringToUTF8(title, name, title.length * 3 + 1);
      return {svg: readText(lib._qv_web_roll, known(key).piece, name)};
    } finally {
      lib._free(name);
    }
  },

  wav({key}) {
    const {bytes} = known(key);
    const {piece, message} = open(bytes);
    if (!piece) return {message};
    try {
      return {wav: renderWav(piece)};
    } finally {
      lib._qv_close(piece);
    }
  },

  play({key, rate, generation}) {
    stop();
    const {bytes} = known(key);
    const {piece, message} = open(bytes);
    if (!piece) return {message};
    if (lib._qv_set_rate(piece, rate) !== 0) {
      lib._qv_close(piece);
      return {message: `The library cannot play at ${rate} Hz.`};
    }
    playing = {piece, generation, rendered: 0, played: 0, ended: false};
    // The first frames go out now, before the answer, so that they are on their way.
    feed(FIRST_CHUNK_FRAMES);
    fill();
    return {frames: Number(lib._qv_length_frames(piece))};
  },

  stop() {
    stop();
    return {};
  },

  // A piece's samples at a rate, from the start: frames of them, or all.
  render({key, rate, frames = Infinity}) {
    const {piece, message} = open(known(key).bytes);
    if (!piece) return {message};
    try {
      if (lib._qv_set_rate(piece, rate) !== 0) return {message: `no rate ${rate}`};
      const total = Math.min(frames, Number(lib._qv_length_frames(piece)));
      return {samples: renderAll(piece, new Int16Array(total))};
    } finally {
      lib._qv_close(piece);
    }
  },

  // The library's render speed here: the whole piece at the rate, as often as fits in
  // about the time given; frames and milliseconds.
  bench({key, rate, seconds}) {
    const {bytes} = known(key);
    const {piece} = open(bytes);
    const out = lib._malloc(CHUNK_FRAMES * 2);
    let frames = 0;
    const start = performance.now();
    try {
      lib._qv_set_rate(piece, rate);
      while (performance.now() - start < seconds * 1000) {
        const n = lib._qv_render(piece, out, CHUNK_FRAMES);
        frames += n;
        if (n === 0) lib._qv_set_rate(piece, rate);
      }
      return {frames, ms: performance.now() - start};
    } finally {
      lib._free(out);
      lib._qv_close(piece);
    }
  },
};

function known(key) {
  const entry = pieces.get(key);
  if (!entry) throw new Error(`no piece ${key}`);
  return entry;
}

// Renders into the array from where the piece is, until either is full; what was filled.
function renderAll(piece, into) {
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

// The WAV file of quorvelandine --render: the library's header, then every frame.
function renderWav(piece) {
  lib._qv_set_rate(piece, WAV_RATE);
  const frames = Number(lib._qv_length_frames(piece));
  const headerSize = lib._qv_wav_header(BigInt(frames), WAV_RATE, 0, 0);
  if (!headerSize) throw new Error(`no WAV file holds ${frames} frames`);
  const wav = new Uint8Array(headerSize + frames * 2);
  const at = lib._malloc(headerSize);
  try {
    lib._qv_wav_header(BigInt(frames), WAV_RATE, at, headerSize);
    wav.set(heap().subarray(at, at + headerSize));
  } finally {
    lib._free(at);
  }
  const samples = renderAll(piece, new Int16Array(frames));
  if (samples.length !== frames) throw new Error(`rendered ${samples.length} frames of ${frames}`);
  wav.set(new Uint8Array(samples.buffer), headerSize);
  return wav.buffer;
}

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
    {type: 'samples', generation: playing.generation, samples, last: playing.ended},
    [samples.buffer],
  );
}

function fill() {
  const rate = lib._qv_rate(playing.piece);
  const ahead = AHEAD_SECONDS * rate;
  while (playing && !playing.ended && playing.rendered - playing.played < ahead) {
    feed(CHUNK_FRAMES);
  }
  if (playing?.ended) stop();
}

function fromWorklet({data}) {
  if (data.type !== 'played' || !playing || data.generation !== playing.generation) return;
  playing.played = data.frames;
  fill();
}

self.onmessage = ({data, ports}) => {
  if (data.op === 'worklet') {
    worklet = ports[0];
    worklet.onmessage = fromWorklet;
    return;
  }
  let answer;
  try {
    answer = handlers[data.op](data);
  } catch (e) {
    answer = {error: String(e?.message ?? e)};
  }
  const transfer = [answer.wav ?? answer.samples?.buffer].filter(Boolean);
  self.postMessage({id: data.id, ...answer}, transfer);
};

self.postMessage({ready: true});
