// The sound: an AudioWorklet processor that plays the samples the library's worker renders
// ahead, at the audio context's own rate, as they come. A stop fades out over the device's
// release time, as the note-offs for every pitch do on the device, and drops the rest.
const RELEASE_SECONDS = 0.005;
// How often the worker and the page hear how far the sound has got.
const REPORT_SECONDS = 1 / 32;

class Player extends AudioWorkletProcessor {
  constructor() {
    super();
    this.generation = -1; // the piece being played; a later one replaces it
    this.done = true; // it has ended or been stopped: nothing more of it is taken
    this.fadeFrames = Math.round(RELEASE_SECONDS * sampleRate);
    this.recording = null; // {samples, filled}: the first frames of the next piece, for tests
    this.worker = null;
    this.port.onmessage = ({data, ports}) => this.fromPage(data, ports);
  }

  fromPage(data, ports) {
    switch (data.type) {
      case 'worker':
        this.worker = ports[0];
        this.worker.onmessage = ({data: d}) => this.fromWorker(d);
        break;
      case 'stop':
        if (data.generation !== this.generation || this.done || this.fade >= 0) break;
        if (this.started) this.fade = this.fadeFrames;
        else this.finish('stopped');
        break;
      case 'record':
        this.recording = {samples: new Float32Array(data.frames), filled: 0};
        break;
    }
  }

  fromWorker(data) {
    if (data.type !== 'samples' || data.generation < this.generation) return;
    if (data.generation > this.generation) this.begin(data.generation);
    if (this.done || this.fade >= 0) return;
    if (data.samples.length) this.queue.push(data.samples);
    if (data.last) this.last = true;
  }

  begin(generation) {
    this.generation = generation;
    this.done = false;
    this.queue = [];
    this.offset = 0; // into queue[0]
    this.last = false; // the worker has sent the end
    this.started = false; // the first samples have gone out
    this.played = 0; // frames since the first samples, silence of an underrun included
    this.reported = 0;
    this.underruns = 0;
    this.fade = -1; // frames of the stop's fade left; -1 while none runs
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    if (!this.done) this.play(out);
    // A recording goes on into the silence after a piece.
    else if (this.recording?.filled) this.record(out);
    return true;
  }

  play(out) {
    let i = 0;
    while (i < out.length && this.queue.length) {
      const chunk = this.queue[0];
      const n = Math.min(out.length - i, chunk.length - this.offset);
      out.set(chunk.subarray(this.offset, this.offset + n), i);
      i += n;
      this.offset += n;
      if (this.offset === chunk.length) {
        this.queue.shift();
        this.offset = 0;
      }
    }
    if (i && !this.started) {
      this.started = true;
      this.port.postMessage({type: 'started', generation: this.generation, time: currentTime});
    }
    if (!this.started) return;
    const ended = this.last && !this.queue.length;
    if (i < out.length && !ended) this.underruns++;
    if (this.fade >= 0) this.fadeOut(out);
    this.record(out);
    this.played += out.length;
    this.report(ended);
  }

  fadeOut(out) {
    for (let i = 0; i < out.length; i++) {
      out[i] *= this.fade / this.fadeFrames;
      if (this.fade > 0) this.fade--;
    }
    if (this.fade === 0) this.finish('stopped');
  }

  record(out) {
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

  report(ended) {
    if (!ended && this.played - this.reported < REPORT_SECONDS * sampleRate) return;
    this.reported = this.played;
    const position = {generation: this.generation, frames: this.played};
    this.worker?.postMessage({type: 'played', ...position});
    this.port.postMessage({type: 'position', ...position, time: currentTime});
    if (ended) this.finish('ended');
  }

  finish(how) {
    this.done = true;
    this.queue = [];
    this.port.postMessage({type: how, generation: this.generation, underruns: this.underruns});
  }
}

registerProcessor('quorvelandine-player', Player);
