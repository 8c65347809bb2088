// The page's figures (make web-bench): what a visitor downloads, compressed; the time from
// navigation to a ready menu; from the key to the first samples at the output; and the
// library's render speed in the browser beside the same loop natively (web/native_samples.c),
// piece by piece. A table for docs/benchmarks.md on standard output, the numbers in
// build/web-test/bench.json.
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import * as h from './tests/harness.mjs';

const LOADS = Number(process.env.LOADS ?? 10);
const STARTS = Number(process.env.STARTS ?? 10);
const RENDER_SECONDS = Number(process.env.RENDER_SECONDS ?? 2);
const RATE = 48000;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const kb = (n) => (n / 1024).toFixed(1);

// The sizes are the shipped page's, beside the test build.
const SHIPPED = h.PAGE.replace(/-testing$/, '');

function sizes() {
  const tools = ['quorvelandine-tools.wasm', 'quorvelandine-tools.js'];
  const groups = {
    "the library with mus-roll's drawing (quorvelandine.wasm)": ['quorvelandine.wasm'],
    'mus-dis, mus-asm and mus-midi\'s export, loaded when first used (quorvelandine-tools.wasm)': [tools[0]],
    'their glue (quorvelandine-tools.js)': [tools[1]],
    // Everything else the offline worker keeps, which is all the page loads, but the
    // examples.
    "the page's own (HTML, CSS, its three scripts, the library's glue among them, icon, manifest)": JSON.parse(
      fs.readFileSync(path.join(SHIPPED, 'offline.json'), 'utf8'),
    ).filter((f) => !f.startsWith('quorvelandine') && f !== 'examples.json'),
  };
  const rows = [];
  for (const [what, files] of Object.entries(groups)) {
    const row = {what, files, raw: 0, gzip: 0, brotli: 0};
    for (const f of files) {
      const bytes = fs.readFileSync(path.join(SHIPPED, f));
      row.raw += bytes.length;
      row.gzip += zlib.gzipSync(bytes, {level: 9}).length;
      row.brotli += zlib.brotliCompressSync(bytes, {
        params: {[zlib.constants.BROTLI_PARAM_QUALITY]: 11},
      }).length;
    }
    rows.push(row);
  }
  const sum = (what, which) => {
    const total = {what, raw: 0, gzip: 0, brotli: 0};
    for (const r of rows.filter(which)) for (const k of ['raw', 'gzip', 'brotli']) total[k] += r[k];
    return total;
  };
  return [
    ...rows,
    sum('what loads before the menu is ready (all but the tools)', (r) => !r.files.some((f) => tools.includes(f))),
    sum('all of it', () => true),
  ];
}

// The pages timed: this build's, and beside it, loads and plays taken in turn, another
// build's (QV_PAGE_BEFORE: the build/web of a checkout before a change, or its
// build/web-testing once there is one), so that both see the machine's same minutes.
const BEFORE = process.env.QV_PAGE_BEFORE;

// A page at url, ready, with the tests' hooks: a test build's hooks.js, or (a build from
// before the test build) the hooks it was built with.
async function ready(browser, url) {
  const page = await browser.newPage();
  await page.goto(url);
  await h.untilState(page, 'menu');
  if (!(await page.evaluate(() => !!window.quorvelandine))) {
    await page.addScriptTag({url: 'hooks.js', type: 'module'});
    await page.waitForFunction(() => window.quorvelandine);
  }
  return page;
}

// Each load in a fresh browser context, so nothing comes from a cache; the pages in turn,
// the first of them alternating.
async function loads(browser, pages) {
  const times = pages.map(() => []);
  for (let i = 0; i < LOADS; i++) {
    for (const j of pages.keys()) {
      const k = i % 2 ? pages.length - 1 - j : j;
      const context = await browser.createBrowserContext();
      const page = await context.newPage();
      await page.goto(pages[k].url);
      await h.untilState(page, 'menu');
      times[k].push(await page.evaluate(() => performance.getEntriesByName('ready')[0].startTime));
      await context.close();
    }
  }
  return times;
}

// Key to first samples at the output, on the audio context's own timestamps; the first
// play of a page (which makes the audio context and loads the worklet) apart from later ones.
async function starts(browser, pages) {
  const times = pages.map(() => ({first: [], later: []}));
  for (let i = 0; i < STARTS; i++) {
    for (const j of pages.keys()) {
      const k = i % 2 ? pages.length - 1 - j : j;
      const page = await ready(browser, pages[k].url);
      for (const into of [times[k].first, times[k].later]) {
        await page.keyboard.press('a');
        await page.waitForFunction(() => window.quorvelandine.state.playing?.startedAt);
        into.push(
          await page.evaluate(() => {
            const p = window.quorvelandine.state.playing;
            return p.startedAt - p.keyTime;
          }),
        );
        await page.keyboard.press('q');
        await h.untilState(page, 'menu');
      }
      await page.close();
    }
  }
  return times;
}

async function renders(browser, url) {
  const page = await ready(browser, url);
  const rows = [];
  for (const [i, name] of h.examples().entries()) {
    const web = await page.evaluate(
      (key, rate, seconds) => window.quorvelandine.ask('bench', {key, rate, seconds}),
      i + 1,
      RATE,
      RENDER_SECONDS,
    );
    const out = execFileSync(path.join(h.BUILD, 'web-native/qv_samples'), [
      '--bench',
      path.join(h.EXAMPLES, name),
      RATE,
      RENDER_SECONDS,
    ]);
    const [frames, ms] = out.toString().trim().split(' ').map(Number);
    rows.push({
      name,
      web: web.frames / (web.ms / 1000) / RATE,
      native: frames / (ms / 1000) / RATE,
    });
  }
  await page.close();
  return rows;
}

const machine = () => `${new Date().toISOString()}, nproc ${os.availableParallelism()}, ${execFileSync('uptime').toString().trim()}`;
const pages = [{name: 'this build', dir: h.PAGE}, ...(BEFORE ? [{name: 'before', dir: BEFORE}] : [])];
for (const p of pages) p.server = await h.serve(p.dir);
const browser = await h.launch();
let result;
const began = machine();
try {
  const timed = pages.map((p) => ({name: p.name, url: p.server.url}));
  const [l, st] = [await loads(browser, timed), await starts(browser, timed)];
  result = {
    machine: [began],
    sizes: sizes(),
    pages: pages.map((p, i) => ({name: p.name, dir: p.dir, loads: l[i], starts: st[i]})),
    renders: await renders(browser, timed[0].url),
  };
  result.machine.push(machine());
} finally {
  await browser.close();
  for (const p of pages) p.server.close();
}
fs.writeFileSync(path.join(h.OUT, 'bench.json'), JSON.stringify(result, null, 2) + '\n');

const {sizes: s, renders: r} = result;
console.log(result.machine.join('\nto '));
console.log('\n| what | bytes | gzip -9 | brotli -q 11 |\n| --- | --- | --- | --- |');
for (const row of s) {
  console.log(`| ${row.what} | ${kb(row.raw)} KiB | ${kb(row.gzip)} KiB | ${kb(row.brotli)} KiB |`);
}
const range = (xs) => `${median(xs).toFixed(0)} ms (${Math.min(...xs).toFixed(0)} to ${Math.max(...xs).toFixed(0)})`;
console.log(`\nmedian (range), ${LOADS} loads without a cache and ${STARTS} pages' plays each:\n`);
console.log(`| | ${result.pages.map((p) => p.name).join(' | ')} |\n| --- |${' --- |'.repeat(result.pages.length)}`);
const row = (what, f) => console.log(`| ${what} | ${result.pages.map((p) => range(f(p))).join(' | ')} |`);
row('navigation to a ready menu', (p) => p.loads);
row('key to the first samples at the output, first play of a page', (p) => p.starts.first);
row('key to the first samples at the output, a later play', (p) => p.starts.later);
console.log(`\nrender speed at ${RATE} Hz, times real time, ${RENDER_SECONDS} s of rendering each:\n`);
console.log('| piece | browser | native | browser / native |\n| --- | --- | --- | --- |');
for (const row of r) {
  console.log(`| ${row.name} | ${row.web.toFixed(0)} | ${row.native.toFixed(0)} | ${(row.web / row.native).toFixed(2)} |`);
}
const all = (k) => median(r.map((x) => x[k]));
console.log(`| median | ${all('web').toFixed(0)} | ${all('native').toFixed(0)} | ${(all('web') / all('native')).toFixed(2)} |`);
