// The library's worker for the tests: the page's operations, and two of their own.
import {CHUNK_FRAMES, handlers, known, lib, open, renderAll, takeWorklet, withFresh} from './library.js';
import {serve} from './protocol.js';

const testing = {
  // A piece's samples at a rate, from the start: frames of them, or all.
  render({key, rate, frames = Infinity}) {
    return withFresh(key, (piece) => {
      if (lib._qv_set_rate(piece, rate) !== 0) return {message: `no rate ${rate}`};
      const total = Math.min(frames, Number(lib._qv_length_frames(piece)));
      return {samples: renderAll(piece, new Int16Array(total))};
    });
  },

  // The library's render speed here: the whole piece at the rate, as often as fits in
  // about the time given; frames and milliseconds.
  bench({key, rate, seconds}) {
    const {piece} = open(known(key).bytes);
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

serve(self, {...handlers, ...testing}, takeWorklet);
