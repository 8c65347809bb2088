// The menu in the terminal's frame: 51 columns a line (a border, 49 columns, a border),
// the pieces lettered a to z in two columns, the left one the longer when the count is
// odd. A line is a list of parts: text, or {entry, text} for a piece's name. The lines
// the player prints come from its own sources (facts.js) and its words from the library.
import {menu} from './facts.js';

// The menu's words (the worker's words()): title, refused, testingOn, testingOff.
export const words = {};

export const MAX_PIECES = 26;
const INNER = 49;
const NAME_WIDTH = 20;
const [TL, TR, BL, BR, H, V, LT, RT] = ['╔', '╗', '╚', '╝', '═', '║', '╠', '╣'];

// printf as the player uses it: %c, %s and %-Ns, one argument each.
export function format(fmt, ...args) {
  let next = 0;
  return fmt.replace(/%(-?)(\d*)([cs%])/g, (_, left, width, kind) => {
    if (kind === '%') return '%';
    const s = String(args[next++]);
    return left ? s.padEnd(Number(width)) : s.padStart(Number(width));
  });
}

// A line of the player's without its newlines (the page's screen is one line a say).
export const line = (fmt, ...args) => format(fmt, ...args).replace(/^\n|\n$/g, '');

// A name as the player's messages show one that came from outside: control characters and
// the marks that reorder text escaped (\n, \t, \r, \e, \xHH for each byte of one), so that
// no name breaks the frame or reads as another.
const ESCAPES = {'\n': '\\n', '\t': '\\t', '\r': '\\r', '\x1b': '\\e', '\\': '\\\\', '"': '\\"'};
const REORDERS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/;
const hex = (c) =>
  [...new TextEncoder().encode(c)].map((b) => `\\x${b.toString(16).toUpperCase().padStart(2, '0')}`).join('');

export function escaped(name) {
  let out = '';
  for (const c of name) {
    const code = c.codePointAt(0);
    if (ESCAPES[c]) out += ESCAPES[c];
    else if (code < 0x20 || (code >= 0x7f && code < 0xa0) || REORDERS.test(c) || c === '\ufffd') out += hex(c);
    else out += c;
  }
  return out;
}

// A name in its field of 20: longer ones (a piece of your own) are cut so that the frame
// keeps its shape.
export function field(name) {
  const shown = escaped(name);
  return [...shown].length > NAME_WIDTH ? [...shown].slice(0, NAME_WIDTH - 1).join('') + '…' : shown.padEnd(NAME_WIDTH);
}

export const letter = (index) => String.fromCharCode(97 + index);

// The index a key chooses, or -1: only the lower-case letters of the entries.
export function chosen(key, count) {
  if (key.length !== 1) return -1;
  const index = key.charCodeAt(0) - 97;
  return index >= 0 && index < count ? index : -1;
}

function entry(index, names) {
  return [`${letter(index)}) `, {entry: index, text: field(names[index])}];
}

// A line of the box from the player's format, split where the entries go.
const boxLine = (fmt, ...args) => [format(fmt, V, ...args, V).replace(/\n$/, '')];

export function frameLines(names) {
  const count = names.length;
  const half = Math.floor(count / 2);
  const odd = count % 2;
  const lines = [[TL + H.repeat(INNER) + TR], boxLine(menu.title, words.title), [LT + H.repeat(INNER) + RT]];
  for (let r = 0; r < half; r++) {
    lines.push([V + ' ', ...entry(r, names), ' ', ...entry(r + half + odd, names), ' ' + V]);
  }
  if (odd) lines.push([V + ' ', ...entry(half, names), ' '.repeat(25) + V]);
  const last = count ? letter(count - 1) : 'a';
  lines.push(
    [LT + H.repeat(INNER) + RT],
    boxLine(menu.prompt, last),
    // The page's own second line: it has no ESC to quit, and takes a dropped piece.
    [V + "  or '*' to toggle debugging; drop a piece here. " + V],
    [BL + H.repeat(INNER) + BR],
  );
  return lines;
}

// The frame as plain text, a line each.
export function frameText(names) {
  return frameLines(names)
    .map((parts) => parts.map((p) => (typeof p === 'string' ? p : p.text)).join(''))
    .join('\n');
}
