// The audio graph: one context and the worklet's node, made as the page starts so that the
// first key does not wait for the worklet to load; a browser lets it sound only from a
// gesture on, which resume() as a piece is chosen is. The worklet talks to the worker
// through a channel of their own.
import {PLAYER, SOUND, WORKLET_PORT} from './protocol.js';

export const audio = {context: null, node: null, ready: null};

export function ensureAudio(worker, onMessage) {
  if (audio.ready) return audio.ready;
  const rate = Number(new URLSearchParams(location.search).get('rate')) || undefined;
  audio.context = new AudioContext(rate ? {sampleRate: rate} : {});
  audio.ready = (async () => {
    await audio.context.audioWorklet.addModule(new URL('./worklet.js', import.meta.url));
    const node = new AudioWorkletNode(audio.context, PLAYER, {
      numberOfInputs: 0,
      outputChannelCount: [1],
    });
    node.connect(audio.context.destination);
    node.port.onmessage = onMessage;
    const channel = new MessageChannel();
    node.port.postMessage({type: SOUND.WORKER}, [channel.port1]);
    worker.postMessage({op: WORKLET_PORT}, [channel.port2]);
    audio.node = node;
  })();
  return audio.ready;
}

export function stopSound(generation) {
  audio.node.port.postMessage({type: SOUND.STOP, generation});
}

// When a moment of the audio context's clock reaches the ears, on the page's clock.
export function outputTime(contextTime) {
  const {contextTime: c, performanceTime: p} = audio.context.getOutputTimestamp();
  return p + (contextTime - c) * 1000;
}
