// The menu in the terminal's frame: 51 columns a line (a border, 49 columns, a border),
// the pieces lettered a to z in two columns, the left one the longer when the count is
// odd. A line is a list of parts: text, or {entry, text} for a piece's name.
export const MAX_PIECES = 26;
const INNER = 49;
const NAME_WIDTH = 20;
const [TL, TR, BL, BR, H, V, LT, RT] = ['╔', '╗', '╚', '╝', '═', '║', '╠', '╣'];

const edge = (left, right) => [left + H.repeat(INNER) + right];

// A name in its field of 20: longer ones (a piece of your own) are cut so that the frame
// keeps its shape.
export function field(name) {
  return name.length > NAME_WIDTH ? name.slice(0, NAME_WIDTH - 1) + '…' : name.padEnd(NAME_WIDTH);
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

export function frameLines(names) {
  const count = names.length;
  const half = Math.floor(count / 2);
  const odd = count % 2;
  const lines = [
    edge(TL, TR),
    [V + '               Quorvelandine v1.1                ' + V],
    edge(LT, RT),
  ];
  for (let r = 0; r < half; r++) {
    lines.push([V + ' ', ...entry(r, names), ' ', ...entry(r + half + odd, names), ' ' + V]);
  }
  if (odd) lines.push([V + ' ', ...entry(half, names), ' '.repeat(25) + V]);
  const last = count ? letter(count - 1) : 'a';
  lines.push(
    edge(LT, RT),
    [V + `  Type the letter of the piece you want (a-${last}),   ` + V],
    [V + "  or '*' to toggle debugging; drop a piece here. " + V],
    edge(BL, BR),
  );
  return lines;
}

// The frame as plain text, a line each.
export function frameText(names) {
  return frameLines(names)
    .map((parts) => parts.map((p) => (typeof p === 'string' ? p : p.text)).join(''))
    .join('\n');
}
