// What the page's tests and its benchmark share: the page served on the loopback address
// by web/serve.py, the system's Chromium started headless through puppeteer-core, and the
// native library and player to hold the page against.
import {execFileSync, spawn} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before} from 'node:test';
import {fileURLToPath} from 'node:url';
import puppeteer from 'puppeteer-core';

export const SOURCE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const BUILD = process.env.QV_BUILD ?? path.join(SOURCE, 'build');
// The test build of the page: the page as it ships, with the tests' hooks (web/testing/);
// QV_PAGE for another one (a build without SIMD, say).
export const PAGE = process.env.QV_PAGE ?? path.join(BUILD, 'web-testing');
export const EXAMPLES = path.join(SOURCE, 'examples');
export const OUT = path.join(BUILD, 'web-test');
fs.mkdirSync(OUT, {recursive: true});

export const examples = () =>
  fs
    .readdirSync(EXAMPLES)
    .filter((n) => n.endsWith('.MUS'))
    .sort();

export function scratch() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'qv-web-'));
}

// web/serve.py serving the page (or another build's, dir) on any free port; resolves once
// it listens, with its address.
export function serve(dir = PAGE) {
  const server = spawn('python3', [path.join(SOURCE, 'web/serve.py'), dir, '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    server.on('error', reject);
    server.on('exit', (code) => reject(new Error(`serve.py ended with status ${code}`)));
    server.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/at (http:\/\/127\.0\.0\.1:\d+\/)/);
      if (m) resolve({url: m[1], close: () => server.kill()});
    });
  });
}

// What a file of tests shares: the page's server and one browser, started before its tests
// and closed after them; {server, browser} once they are.
export function shared() {
  const env = {server: null, browser: null};
  before(async () => {
    env.server = await serve();
    env.browser = await launch();
  });
  after(async () => {
    await env.browser?.close();
    env.server?.close();
  });
  return env;
}

// The browser is the system's: QV_CHROMIUM, or chromium (or chromium-browser) on PATH.
export function chromium() {
  if (process.env.QV_CHROMIUM) return process.env.QV_CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch {
        // not there, or not executable: the next one
      }
    }
  }
  throw new Error('no chromium on PATH; install Debian\'s chromium or set QV_CHROMIUM');
}

export async function launch() {
  const profile = scratch();
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    `--user-data-dir=${profile}`,
    // The tests play without a person's gesture.
    '--autoplay-policy=no-user-gesture-required',
  ];
  // Chromium will not start as root with its sandbox; nobody else needs it off.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({executablePath: chromium(), headless: true, args});
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, {recursive: true, force: true});
  };
  return browser;
}

// A fresh page at url, with what it says on its console, its errors and every request it
// makes; resolves once the page is ready. prepare(page), if given, runs before it loads.
export async function open(browser, url, prepare = async () => {}) {
  const page = await browser.newPage();
  await prepare(page);
  const seen = {errors: [], warnings: [], requests: []};
  page.on('console', (m) => {
    if (m.type() === 'error') seen.errors.push(m.text());
    if (m.type() === 'warn' || m.type() === 'warning') seen.warnings.push(m.text());
  });
  page.on('pageerror', (e) => seen.errors.push(String(e)));
  page.on('requestfailed', (r) => seen.errors.push(`request failed: ${r.url()}`));
  page.on('request', (r) => seen.requests.push(r.url()));
  await page.setViewport({width: 1100, height: 720});
  await page.goto(url);
  await page.waitForSelector('body[data-state="menu"], body[data-state="failed"]', {timeout: 30000});
  const state = await page.$eval('body', (b) => b.dataset.state);
  if (state !== 'menu') {
    throw new Error(`the page did not start: ${await page.$eval('#console', (e) => e.textContent)}`);
  }
  await page.addScriptTag({url: 'hooks.js', type: 'module'});
  await page.waitForFunction(() => window.quorvelandine);
  return {page, seen};
}

// The state of the page as the tests read it.
export const pageState = (page) =>
  page.evaluate(() => {
    const s = window.quorvelandine.state;
    return {
      names: s.entries.map((e) => e.name),
      playing: s.playing?.entry.name ?? null,
      console: document.getElementById('console').textContent,
    };
  });

export async function untilState(page, state, timeout = 30000) {
  await page.waitForSelector(`body[data-state="${state}"]`, {timeout});
}

// The native library's first frames of a piece at a rate (web/native_samples.c).
export function nativeSamples(file, rate, frames) {
  const out = execFileSync(path.join(BUILD, 'web-native/qv_samples'), [file, rate, frames], {
    maxBuffer: 64 << 20,
  });
  return new Int16Array(out.buffer, out.byteOffset, out.length / 2);
}

// What the player itself does with a piece: quorvelandine --render into a scratch file,
// with the render's options given; {wav} when it played, else {message} with what it said.
export function nativeRender(file, options = []) {
  const dir = scratch();
  const wav = path.join(dir, 'out.wav');
  try {
    execFileSync(path.join(BUILD, 'quorvelandine'), ['--render', file, ...options, '-o', wav], {
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    return {wav: fs.readFileSync(wav)};
  } catch (e) {
    if (e.status !== 1) throw e;
    // Less the line that names the piece: the player's own words.
    const said = e.stderr.toString().trimEnd().split('\n');
    return {message: said.filter((l) => !l.startsWith('quorvelandine: ')).join('\n')};
  } finally {
    fs.rmSync(dir, {recursive: true, force: true});
  }
}

// The browser's float samples as the 16-bit ones they were made from.
export const toInt16 = (floats) => Int16Array.from(floats, (f) => Math.round(f * 32768));

// The first index where two sample arrays differ, or -1.
export function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) return i;
  return a.length === b.length ? -1 : n;
}
