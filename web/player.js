// The sound: the AudioWorklet processor that plays the samples the library's worker renders
// ahead, at the audio context's own rate, as they come. A stop fades out over the device's
// release time, as the note-offs for every pitch do on the device, and drops the rest.
import {SOUND} from './protocol.js';

const RELEASE_SECONDS = 0.005;
// How often the worker and the page hear how far the sound has got.
const REPORT_SECONDS = 1 / 32;

export class Player extends AudioWorkletProcessor {
  constructor() {
    super();
    this.generation = -1; // the piece being played; a later one replaces it
    this.done = true; // it has ended or been stopped: nothing more of it is taken
    this.fadeFrames = Math.round(RELEASE_SECONDS * sampleRate);
    this.worker = null;
    this.port.onmessage = ({data, ports}) => this.fromPage(data, ports);
  }

  fromPage(data, ports) {
    switch (data.type) {
      case SOUND.WORKER:
        this.worker = ports[0];
        this.worker.onmessage = ({data: d}) => this.fromWorker(d);
        break;
      case SOUND.STOP:
        if (data.generation !== this.generation || this.done || this.fade >= 0) break;
        if (this.started) this.fade = this.fadeFrames;
        else this.finish(SOUND.STOPPED);
        break;
    }
  }

  fromWorker(data) {
    if (data.type !== SOUND.SAMPLES || data.generation < this.generation) return;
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
    else this.idle(out);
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
      this.port.postMessage({type: SOUND.STARTED, generation: this.generation, time: currentTime});
    }
    if (!this.started) return;
    const ended = this.last && !this.queue.length;
    if (i < out.length && !ended) this.underruns++;
    if (this.fade >= 0) this.fadeOut(out);
    this.heard(out);
    this.played += out.length;
    this.report(ended);
  }

  fadeOut(out) {
    for (let i = 0; i < out.length; i++) {
      out[i] *= this.fade / this.fadeFrames;
      if (this.fade > 0) this.fade--;
    }
    if (this.fade === 0) this.finish(SOUND.STOPPED);
  }

  // What went out while a piece played, and while none does (for a subclass that listens).
  heard() {}
  idle() {}

  report(ended) {
    if (!ended && this.played - this.reported < REPORT_SECONDS * sampleRate) return;
    this.reported = this.played;
    const position = {generation: this.generation, frames: this.played};
    this.worker?.postMessage({type: SOUND.PLAYED, ...position});
    this.port.postMessage({type: SOUND.POSITION, ...position, time: currentTime});
    if (ended) this.finish(SOUND.ENDED);
  }

  finish(how) {
    this.done = true;
    this.queue = [];
    this.port.postMessage({type: how, generation: this.generation, underruns: this.underruns});
  }
}

