// Links that carry the piece: the address's fragment holds the piece itself (deflated,
// base64url), its name, the time and the playing settings, so that no server ever sees
// it. A piece is under 10,000 bytes; its fragment a few thousand characters.

import {readLimit} from './facts.js';

// What a stream makes of the bytes, up to a limit: an inflated piece stops at the player's
// read limit, as a file does, so that a crafted link cannot grow without end.
async function through(stream, bytes, limit = Infinity) {
  const reader = new Blob([bytes]).stream().pipeThrough(stream).getReader();
  const parts = [];
  let n = 0;
  while (n < limit) {
    const {done, value} = await reader.read();
    if (done) break;
    parts.push(value);
    n += value.length;
  }
  if (n >= limit) await reader.cancel();
  const out = new Uint8Array(n);
  parts.reduce((at, p) => (out.set(p, at), at + p.length), 0);
  return out.subarray(0, Math.min(n, limit));
}

function base64url(bytes) {
  let s = '';
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function unbase64url(text) {
  const s = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  return Uint8Array.from(s, (c) => c.charCodeAt(0));
}

// The fragment for a piece: {name, bytes, seconds, ...settings} (settings as strings).
export async function fragment({name, bytes, seconds, settings = {}}) {
  const piece = base64url(await through(new CompressionStream('deflate-raw'), bytes));
  const params = new URLSearchParams({name, t: seconds.toFixed(1), ...settings, piece});
  return '#' + params.toString();
}

// What a fragment carries, or null when it names no piece. What does not inflate is taken
// as it is, so that the player refuses it as it refuses a broken file.
export async function fromFragment(hash) {
  const params = new URLSearchParams(hash.replace(/^#/, ''));
  if (!params.has('piece')) return null;
  const piece = params.get('piece');
  let bytes;
  try {
    bytes = unbase64url(piece);
  } catch {
    bytes = new TextEncoder().encode(piece);
  }
  try {
    bytes = await through(new DecompressionStream('deflate-raw'), bytes, readLimit);
  } catch {
    bytes = bytes.subarray(0, readLimit);
  }
  const seconds = Math.max(0, Number(params.get('t')) || 0);
  const settings = Object.fromEntries([...params].filter(([k]) => !['name', 't', 'piece'].includes(k)));
  return {name: params.get('name') || 'LINK.MUS', bytes, seconds, settings};
}
