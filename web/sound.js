// The audio graph: one context and the worklet's node, made as the page starts (start.js,
// while the library loads) so that the first key does not wait for the worklet to load; a browser
// lets it sound only from a gesture on, which resume() as a piece is chosen is. The
// worklet talks to the worker through a channel of their own, handed to the worker once
// its library is loaded.
import {PLAYER, SOUND, WORKLET_PORT} from './protocol.js';

// The worklet's reports go to audio.onMessage, which the page sets.
export const audio = {context: null, node: null, onMessage: null};

// Resolves once the worklet's node is made and its channel is with the worker.
export function startAudio(worker, workerReady) {
  const rate = Number(new URLSearchParams(location.search).get('rate')) || undefined;
  audio.context = new AudioContext(rate ? {sampleRate: rate} : {});
  return (async () => {
    await audio.context.audioWorklet.addModule(new URL('./worklet.js', import.meta.url));
    const node = new AudioWorkletNode(audio.context, PLAYER, {
      numberOfInputs: 0,
      outputChannelCount: [1],
    });
    node.connect(audio.context.destination);
    node.port.onmessage = (m) => audio.onMessage?.(m);
    const channel = new MessageChannel();
    node.port.postMessage({type: SOUND.WORKER}, [channel.port1]);
    await workerReady;
    worker.postMessage({op: WORKLET_PORT}, [channel.port2]);
    audio.node = node;
  })();
}

export function stopSound(generation) {
  audio.node.port.postMessage({type: SOUND.STOP, generation});
}

// When a moment of the audio context's clock reaches the ears, on the page's clock.
export function outputTime(contextTime) {
  const {contextTime: c, performanceTime: p} = audio.context.getOutputTimestamp();
  return p + (contextTime - c) * 1000;
}
