// How the page, the library's worker and the sound's worklet talk: the one module each
// side imports, so that a message is named and shaped in one place.
//
// Page to worker: {op, id, ...arguments}; the worker answers {id, ...result} or
// {id, error}. Once loaded it says {ready: true}; {op: WORKLET_PORT} hands it the channel
// to the worklet, and is not answered.
export const WORKLET_PORT = 'worklet';

// The worklet's processor, as registered and as the page makes its node.
export const PLAYER = 'quorvelandine-player';

// Worker to worklet: {type: SAMPLES, generation, samples: Float32Array, last}. Worklet to
// worker and page: PLAYED and POSITION {generation, frames[, time]}, STARTED {time}, and at
// the end ENDED or STOPPED {generation, underruns}. Page to worklet: STOP {generation}.
export const SOUND = Object.freeze({
  SAMPLES: 'samples',
  PLAYED: 'played',
  POSITION: 'position',
  STARTED: 'started',
  ENDED: 'ended',
  STOPPED: 'stopped',
  STOP: 'stop',
  WORKER: 'worker',
});

// The page's side: ask(op, args, transfer) resolves with the worker's answer.
export function client(worker) {
  const waiting = new Map();
  let nextId = 1;
  const ready = new Promise((resolve, reject) => {
    worker.addEventListener('error', (e) => reject(new Error(e.message || 'the library did not load')));
    worker.addEventListener('message', function first({data}) {
      if (!data.ready) return;
      worker.removeEventListener('message', first);
      resolve();
    });
  });
  worker.addEventListener('message', ({data}) => {
    const call = waiting.get(data.id);
    if (!call) return;
    waiting.delete(data.id);
    if (data.error) call.reject(new Error(data.error));
    else call.resolve(data);
  });
  function ask(op, args = {}, transfer = []) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      waiting.set(id, {resolve, reject});
      worker.postMessage({op, id, ...args}, transfer);
    });
  }
  return {ready, ask};
}

// The worker's side: answers every op from handlers (a thrown error, or a rejected
// promise, becomes {error}), hands the worklet's channel to onWorklet, then says it is
// ready. A handler's answer, or the promise of one, goes back as it comes: what an answer
// holds in buffers (bytes, samples) is transferred, not copied.
export function serve(scope, handlers, onWorklet) {
  const reply = (id, answer) => {
    const transfer = Object.values(answer)
      .map((v) => (v instanceof ArrayBuffer ? v : ArrayBuffer.isView(v) ? v.buffer : null))
      .filter(Boolean);
    scope.postMessage({id, ...answer}, [...new Set(transfer)]);
  };
  const refuse = (id, e) => reply(id, {error: String(e?.message ?? e)});
  scope.onmessage = ({data, ports}) => {
    if (data.op === WORKLET_PORT) {
      onWorklet(ports[0]);
      return;
    }
    try {
      const handler = handlers[data.op];
      if (!handler) throw new Error(`no operation ${data.op}`);
      const answer = handler(data);
      if (answer instanceof Promise) answer.then((a) => reply(data.id, a), (e) => refuse(data.id, e));
      else reply(data.id, answer);
    } catch (e) {
      refuse(data.id, e);
    }
  };
  scope.postMessage({ready: true});
}
