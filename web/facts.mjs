// Writes facts.js, the page's copy of what the player and the library already say: the
// menu's line formats as shell/menu.cpp prints them (its words come from the library, by
// qv_menu_text), the playing line, the file size limit, and the header's constants. Run at build time (web/CMakeLists.txt), so that nothing the page
// shows of the player is typed twice; a source that no longer holds a fact stops the build.
//
// usage: node facts.mjs SOURCE_DIR OUT.js
import fs from 'node:fs';
import path from 'node:path';

const [source, out] = process.argv.slice(2);
const read = (file) => fs.readFileSync(path.join(source, file), 'utf8');

function missing(what, file) {
  console.error(`facts.mjs: no ${what} in ${file}`);
  process.exit(1);
}

// A C string literal's value (the escapes these sources use).
function unquote(literal) {
  return literal.replace(/\\(x[0-9a-fA-F]{2}|.)/g, (_, e) =>
    e[0] === 'x' ? String.fromCharCode(parseInt(e.slice(1), 16)) : ({n: '\n', t: '\t'}[e] ?? e),
  );
}

// Every format the menu prints, in order, less the tab that starts a line of the box.
const MENU = 'shell/menu.cpp';
const printed = [...read(MENU).matchAll(/out_printf\(\s*"((?:[^"\\]|\\.)*)"/g)].map((m) =>
  unquote(m[1]).replace(/^\t/, ''),
);
function format(what, test) {
  const found = printed.find(test);
  if (found === undefined) missing(what, MENU);
  return found;
}

const SHELL = 'shell/shell.h';
const playingLine = read(SHELL).match(/PLAYING_LINE\[\] = "((?:[^"\\]|\\.)*)"/);
if (!playingLine) missing('PLAYING_LINE', SHELL);

const FORMAT = 'builder/music_format.h';
const format_h = read(FORMAT);
const bufSize = format_h.match(/MUSIC_BUF_SIZE = (\d+);/);
if (!bufSize) missing('MUSIC_BUF_SIZE', FORMAT);

const HEADER = 'lib/include/quorvelandine.h';
const header = read(HEADER);
function constant(name) {
  const m = header.match(new RegExp(`\\b${name}\\s*(?:=|\\s)\\s*(\\d+)`));
  if (!m) missing(name, HEADER);
  return Number(m[1]);
}

const facts = {
  // printf formats: %c, %s and %-20s
  menu: {
    title: format('title line', (f) => /^%c +%s +%c\n$/.test(f)),
    prompt: format('prompt line', (f) => f.includes('(a-%c)')),
    playing: format('announcement', (f) => f.includes('%c) %-20s\n') && f.startsWith('\n')),
  },
  playingLine: unquote(playingLine[1]),
  readLimit: Number(bufSize[1]),
  rateDefault: constant('QV_RATE_DEFAULT'),
  listingBuild: constant('QV_LISTING_BUILD'),
  listingScore: constant('QV_LISTING_SCORE'),
  menuWords: {
    title: constant('QV_MENU_TITLE'),
    refused: constant('QV_MENU_REFUSED_KEY'),
    testingOn: constant('QV_MENU_TESTING_ON'),
    testingOff: constant('QV_MENU_TESTING_OFF'),
  },
};

const lines = [
  `// Made by web/facts.mjs from ${[MENU, SHELL, FORMAT, HEADER].join(', ')}: edit those.`,
  ...Object.entries(facts).map(([k, v]) => `export const ${k} = ${JSON.stringify(v)};`),
  '',
];
fs.writeFileSync(out, lines.join('\n'));
