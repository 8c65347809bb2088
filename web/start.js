// What the page starts before the rest of it runs: the library's worker, whose WebAssembly
// then loads while the page sets itself up, the audio context with its worklet, and the
// example pieces. page.js imports it first, so that it runs first.
import {client} from './protocol.js';
import {startAudio} from './sound.js';

export const worker = new Worker(new URL('./worker.js', import.meta.url), {type: 'module'});
export const {ready: workerReady, ask} = client(worker);

export const soundReady = startAudio(worker, workerReady);

// The examples' names and bytes, in the catalogue's order, from the one file that holds
// them all (the build writes each piece's bytes in hexadecimal).
export const examples = fetch('examples.json')
  .then((r) => r.json())
  .then((all) => Object.entries(all).map(([name, hex]) => [name, Uint8Array.from(hex.match(/../g) ?? [], (b) => parseInt(b, 16))]));
