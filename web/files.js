// Files in and out: what a visitor drops or opens, and what the page gives to download.
import {readLimit} from './facts.js';

// At most what the player reads of a file: one byte more than it takes, to tell.
export const readFile = async (file) => new Uint8Array(await file.slice(0, readLimit).arrayBuffer());

const stem = (name) => name.replace(/\.[^.]*$/, '');

// Saves bytes as a file named after the piece, with the extension given.
export function download(name, extension, bytes, type) {
  const url = URL.createObjectURL(new Blob([bytes], {type}));
  const a = document.createElement('a');
  a.href = url;
  a.download = stem(name) + extension;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}
