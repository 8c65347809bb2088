// The tests' view into the page (the test build only): its state, the worker's calls, the
// audio context's rate, and the next piece's first frames as the worklet played them.
// The page is one bundle: what the hooks use, it exports.
import {ask, audio, soundReady, state} from './page.js';

let recorded = null;

window.quorvelandine = {
  state,
  ask,
  async sampleRate() {
    await soundReady;
    return audio.context.sampleRate;
  },
  async record(frames) {
    await soundReady;
    const done = new Promise((resolve) => {
      recorded = ({data}) => {
        if (data.type !== 'recorded') return;
        audio.node.port.removeEventListener('message', recorded);
        resolve({samples: Array.from(data.samples), underruns: data.underruns});
      };
      audio.node.port.addEventListener('message', recorded);
    });
    audio.node.port.postMessage({type: 'record', frames});
    this.recorded = () => done;
  },
};
