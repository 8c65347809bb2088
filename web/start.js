// What the page starts before the rest of its modules have loaded: the library's worker,
// whose WebAssembly then loads while they do, the audio context with its worklet, and the
// examples' fetches. A module of its own, before page.js in index.html, so that it runs
// as soon as it (and protocol.js, which the page preloads) is here.
import {client} from './protocol.js';
import {startAudio} from './sound.js';

export const worker = new Worker(new URL('./worker.js', import.meta.url), {type: 'module'});
export const {ready: workerReady, ask} = client(worker);

export const soundReady = startAudio(worker, workerReady);

// The examples' names and bytes, in the list's order.
export const examples = fetch('examples/index.json')
  .then((r) => r.json())
  .then((names) => Promise.all(names.map(async (n) => [n, new Uint8Array(await (await fetch(`examples/${n}`)).arrayBuffer())])));
