// The sound's worklet for the tests: it can also record what it plays, from the next
// piece's first samples on, into the silence after it.
import {PLAYER} from './protocol.js';
import {Player} from './player.js';

class Recorder extends Player {
  constructor() {
    super();
    this.recording = null; // {samples, filled}
    this.port.addEventListener('message', ({data}) => {
      if (data.type === 'record') this.recording = {samples: new Float32Array(data.frames), filled: 0};
    });
  }

  heard(out) {
    const r = this.recording;
    if (!r) return;
    const n = Math.min(out.length, r.samples.length - r.filled);
    r.samples.set(out.subarray(0, n), r.filled);
    r.filled += n;
    if (r.filled < r.samples.length) return;
    this.port.postMessage({type: 'recorded', samples: r.samples, underruns: this.underruns}, [
      r.samples.buffer,
    ]);
    this.recording = null;
  }

  idle(out) {
    if (this.recording?.filled) this.heard(out);
  }
}

registerProcessor(PLAYER, Recorder);
