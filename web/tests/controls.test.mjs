// The page's controls in headless Chromium, found by their accessible names: the screen
// after a piece, Tab and the highlight, names that try to break the frame, files for the
// tools, 390 px, seek and pause, the media session and its keys, links that carry the
// piece, the editor and its downloads, offline, and the page opened from disk.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {pathToFileURL} from 'node:url';
import {describe, test} from 'node:test';
import * as h from './harness.mjs';

const env = h.shared();

const letterOf = (name) => String.fromCharCode(97 + h.examples().indexOf(name));
const control = (page, name) => page.waitForSelector(`::-p-aria(${name})`);
const text = (page, id) => page.$eval(`#${id}`, (e) => e.textContent);
const focusedLabel = (page) =>
  page.evaluate(() => document.activeElement.getAttribute('aria-label') ?? document.activeElement.id);
const elapsed = (page) =>
  page.evaluate(() => {
    const [m, s] = document.getElementById('elapsed').textContent.split(':').map(Number);
    return m * 60 + s;
  });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A file of the tools' making, in a scratch directory: what mus-asm says of it or makes.
function tool(name, args) {
  try {
    return {out: execFileSync(path.join(h.BUILD, name), args, {stdio: ['ignore', 'pipe', 'pipe']})};
  } catch (e) {
    return {err: e.stderr.toString()};
  }
}

describe('the page\'s controls', {timeout: 600000}, () => {
  test('after a piece the screen is the menu again, focus stays, one entry is lit, Tab follows the letters', async () => {
    const {page, seen} = await h.open(env.browser, env.server.url);
    // Tab goes a, b, c, ... down the columns, then out of the menu.
    const order = [];
    for (let i = 0; i <= h.examples().length; i++) {
      await page.keyboard.press('Tab');
      order.push(await page.evaluate(() => document.activeElement.getAttribute('aria-keyshortcuts')));
    }
    assert.deepEqual(order, [...h.examples().map((_, i) => String.fromCharCode(97 + i)), null]);

    // Stopped by Enter on Stop: the menu, no playing lines, focus on the piece's entry.
    await page.keyboard.press(letterOf('GREENSL.MUS'));
    await h.untilState(page, 'playing');
    await (await control(page, 'Stop')).focus();
    await page.keyboard.press('Enter');
    await h.untilState(page, 'menu');
    assert.equal(await text(page, 'console'), '');
    assert.match(await focusedLabel(page), /^[a-z]: play GREENSL\.MUS$/);
    await page.keyboard.press('Z');
    assert.equal(await text(page, 'console'), "Don't type that!\n");

    // A click on another entry, the pointer left on it, and the natural end.
    await page.click(`#menu button[aria-keyshortcuts="${letterOf('DUET.MUS')}"]`);
    await h.untilState(page, 'playing');
    const lit = await page.$$eval('#menu button', (bs) =>
      bs.filter((b) => getComputedStyle(b).backgroundColor !== 'rgba(0, 0, 0, 0)').length,
    );
    assert.equal(lit, 1, 'one entry highlighted');
    await h.untilState(page, 'menu', 15000);
    assert.equal(await text(page, 'console'), '', 'the playing lines are gone at the end');
    assert.deepEqual(seen.errors, []);
    await page.close();
  });

  test('names that try to break the frame are escaped as the programs escape them; files for the tools get their line', async () => {
    const {page, seen} = await h.open(env.browser, env.server.url);
    const dir = h.scratch();
    const stems = ['NEW\nLINE\r\n', '\u202eSUM.evil'];
    for (const stem of stems) {
      const file = path.join(dir, `${stem}.MUS`);
      fs.copyFileSync(path.join(h.EXAMPLES, 'DUET.MUS'), file);
      await (await page.$('#file')).uploadFile(file);
      await h.untilState(page, 'playing');
      await page.keyboard.press('q');
      await h.untilState(page, 'menu');
      // mus-asm names a file in its messages escaped: the same escapes.
      fs.writeFileSync(path.join(dir, `${stem}.mtx`), 'x');
      const native = tool('mus-asm', [path.join(dir, `${stem}.mtx`), '-o', '/dev/null']).err;
      const shown = path.basename(native.split('.mtx:')[0]) + '.MUS';
      const labels = await page.$$eval('#menu button', (bs) => bs.map((b) => b.getAttribute('aria-label')));
      assert.ok(labels.some((l) => l.endsWith(`play ${shown}`)), `${shown} in ${labels}`);
    }
    const menu = await text(page, 'menu');
    assert.ok(menu.split('\n').every((l) => [...l].length === 51), menu);
    assert.ok(!/[\r\u202e]/.test(menu), 'no raw control or override in the frame');

    const names = (await h.pageState(page)).names;
    fs.writeFileSync(path.join(dir, 'TUNE.mtx'), fs.readFileSync(path.join(h.EXAMPLES, 'DUET.mtx')));
    tool('mus-midi', [path.join(h.EXAMPLES, 'DUET.MUS'), '-o', path.join(dir, 'TUNE.mid')]);
    for (const [file, advice] of [
      ['TUNE.mtx', /^"TUNE\.mtx" is in the music text form; make a music file of it with mus-asm first$/m],
      ['TUNE.mid', /^"TUNE\.mid" is a MIDI file; make a music file of it with mus-midi --import first$/m],
    ]) {
      await (await page.$('#file')).uploadFile(path.join(dir, file));
      await page.waitForFunction((f) => document.getElementById('console').textContent.includes(f), {}, file);
      assert.match(await text(page, 'console'), advice);
    }
    assert.deepEqual((await h.pageState(page)).names, names, 'neither joins the menu');
    assert.deepEqual(seen.errors, []);
    fs.rmSync(dir, {recursive: true});
    await page.close();
  });

  test('at 390 px nothing is cut off, the page does not scroll sideways, and the roll follows the cursor', async () => {
    const {page, seen} = await h.open(env.browser, env.server.url);
    await page.setViewport({width: 390, height: 800});
    await page.keyboard.press(letterOf('GREENSL.MUS'));
    await h.untilState(page, 'playing');
    await page.waitForFunction(() => document.getElementById('roll-image').complete && !document.getElementById('roll').hidden);
    const slider = await control(page, 'Position');
    await slider.focus();
    await page.keyboard.press('PageUp'); // a tenth of the piece on
    await page.keyboard.press('PageUp');
    await page.waitForFunction(() => document.getElementById('roll').scrollLeft > 0, {timeout: 5000});
    const sizes = await page.evaluate(() => ({
      page: document.documentElement.scrollWidth,
      menu: document.getElementById('menu').getBoundingClientRect().right,
      roll: document.getElementById('roll').getBoundingClientRect().right,
    }));
    assert.ok(sizes.page <= 390 && sizes.menu <= 390 && sizes.roll <= 390, JSON.stringify(sizes));
    await page.screenshot({path: path.join(h.OUT, 'narrow.png')});
    assert.deepEqual(seen.errors, []);
    await page.close();
  });

  test('seek by Position and the roll, pause and play by the space bar, and the media session', async () => {
    const {page, seen} = await h.open(env.browser, env.server.url);
    await page.keyboard.press(letterOf('GREENSL.MUS'));
    await h.untilState(page, 'playing');
    const media = () => page.evaluate(() => [navigator.mediaSession.metadata?.title, navigator.mediaSession.playbackState]);
    // The media session is told just after the piece starts: give it that moment.
    await page.waitForFunction(() => navigator.mediaSession.playbackState === 'playing', {timeout: 5000}).catch(() => {});
    assert.deepEqual(await media(), ['GREENSL.MUS', 'playing']);
    const slider = await control(page, 'Position');
    await slider.focus();
    for (let i = 0; i < 8; i++) await page.keyboard.press('PageUp'); // a tenth of the piece each
    await sleep(300);
    const total = await page.$eval('#position', (e) => Number(e.max));
    const seeked = await elapsed(page);
    assert.ok(seeked >= Math.floor(total * 0.8) && seeked < total, `at ${seeked} of ${total}`);

    // A press on the roll's left edge in view: some seconds back.
    const box = await (await page.$('#roll')).boundingBox();
    await page.mouse.click(box.x + 5, box.y + 20);
    await sleep(300);
    assert.ok((await elapsed(page)) < seeked - 3, 'a press on the roll seeks');

    await page.evaluate(() => document.activeElement.blur()); // the space bar is the page's
    await page.keyboard.press('Space');
    await control(page, 'Play');
    assert.equal((await media())[1], 'paused');
    const paused = await page.evaluate(() => window.quorvelandine.state.playing.entry.name);
    const at = await elapsed(page);
    await sleep(1300);
    assert.equal(await elapsed(page), at, 'the time stands while paused');
    assert.equal(paused, 'GREENSL.MUS');
    await page.keyboard.press('Space');
    await control(page, 'Pause');
    await sleep(1300);
    assert.ok((await elapsed(page)) > at, 'and goes on');
    assert.match(await page.evaluate(() => location.hash), /t=\d+\.\d/);
    await page.keyboard.press('Escape');
    await h.untilState(page, 'menu');
    assert.deepEqual(seen.errors, []);
    await page.close();
  });

  test('the media keys: pause and play, the next and the previous piece, seek, stop', async () => {
    // The handlers the page gives the media session, kept where the test can call them.
    const {page, seen} = await h.open(env.browser, env.server.url, (p) =>
      p.evaluateOnNewDocument(() => {
        const session = navigator.mediaSession;
        const set = session.setActionHandler.bind(session);
        window.mediaActions = {};
        session.setActionHandler = (action, handler) => {
          window.mediaActions[action] = handler;
          set(action, handler);
        };
      }),
    );
    const act = (action, details = {}) => page.evaluate((a, d) => window.mediaActions[a]({action: a, ...d}), action, details);
    const playing = () => page.evaluate(() => window.quorvelandine.state.playing?.entry.name ?? null);
    const names = h.examples();
    await page.keyboard.press(letterOf('GREENSL.MUS'));
    await h.untilState(page, 'playing');
    await act('pause');
    await control(page, 'Play');
    assert.equal(await page.evaluate(() => navigator.mediaSession.playbackState), 'paused');
    await act('play');
    await control(page, 'Pause');
    await act('seekto', {seekTime: 20});
    await sleep(300);
    assert.ok(Math.abs((await elapsed(page)) - 20) <= 1, `at ${await elapsed(page)}`);
    await act('nexttrack');
    await page.waitForFunction((n) => window.quorvelandine.state.playing?.entry.name === n, {}, names[names.indexOf('GREENSL.MUS') + 1]);
    await act('previoustrack');
    await page.waitForFunction(() => window.quorvelandine.state.playing?.entry.name === 'GREENSL.MUS');
    await act('stop');
    await h.untilState(page, 'menu');
    assert.equal(await playing(), null);
    assert.equal(await page.evaluate(() => navigator.mediaSession.playbackState), 'none');
    assert.deepEqual(seen.errors, []);
    await page.close();
  });

  test('voices: a muted one is heard at once and left out of Download WAV, solo keeps one, and the link carries them', async () => {
    const {page, seen} = await h.open(env.browser, env.server.url);
    const dir = h.scratch();
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: dir});
    const pressed = () => page.$$eval('#voices .voice', (bs) => bs.map((b) => b.getAttribute('aria-pressed')));
    await page.keyboard.press(letterOf('DUET.MUS'));
    await h.untilState(page, 'playing');
    await (await control(page, 'solo voice 2')).click();
    assert.deepEqual(await pressed(), ['false', 'false', 'true', 'false']);
    await (await control(page, 'solo voice 2')).click(); // again: every voice
    await (await control(page, 'voice 1')).click();
    assert.deepEqual(await pressed(), ['true', 'false', 'true', 'true']);
    await page.waitForFunction(() => location.hash.includes('voices=0%2C2%2C3'));
    await page.keyboard.press('q');
    await h.untilState(page, 'menu');
    await (await control(page, 'Download WAV of DUET.MUS')).click();
    const file = path.join(dir, 'DUET.wav');
    for (let i = 0; i < 100 && !fs.existsSync(file); i++) await sleep(50);
    await sleep(100);
    const {wav} = h.nativeRender(path.join(h.EXAMPLES, 'DUET.MUS'), ['--voices', '0,2,3']);
    assert.ok(Buffer.compare(fs.readFileSync(file), wav) === 0, "the bytes of --render --voices 0,2,3");
    assert.notEqual(Buffer.compare(wav, h.nativeRender(path.join(h.EXAMPLES, 'DUET.MUS')).wav), 0);
    assert.deepEqual(seen.errors, []);
    fs.rmSync(dir, {recursive: true});
    await page.close();
  });

  test('a link carries the piece: a fresh page lists it and plays it as natively; a broken one is refused as a broken file', async () => {
    const dir = h.scratch();
    const mine = path.join(dir, 'MINE.MUS');
    fs.copyFileSync(path.join(h.EXAMPLES, 'FANFARE.MUS'), mine);
    const first = await h.open(env.browser, env.server.url);
    await (await first.page.$('#file')).uploadFile(mine);
    await h.untilState(first.page, 'playing');
    await first.page.keyboard.press('q');
    await h.untilState(first.page, 'menu');
    await first.page.waitForFunction(() => location.hash.includes('name=MINE.MUS'));
    await env.browser.defaultBrowserContext().overridePermissions(new URL(env.server.url).origin, ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
    await first.page.bringToFront();
    await (await control(first.page, 'Share link')).click();
    await first.page.waitForFunction(() => /copied|failed/.test(document.getElementById('console').textContent));
    assert.match(await text(first.page, 'console'), /copied/);
    const link = await first.page.evaluate(() => navigator.clipboard.readText());
    assert.equal(link, await first.page.evaluate(() => location.href), 'Share link copies the address');
    assert.ok(link.length < env.server.url.length + 1000, 'the piece, deflated, in the fragment');
    await first.page.close();

    const {page, seen} = await h.open(env.browser, link);
    const {names} = await h.pageState(page);
    assert.ok(names.includes('MINE.MUS'));
    const letter = String.fromCharCode(97 + names.indexOf('MINE.MUS'));
    assert.equal(await page.$eval('#menu [aria-current="true"]', (b) => b.getAttribute('aria-keyshortcuts')), letter);
    const rate = await page.evaluate(() => window.quorvelandine.sampleRate());
    await page.evaluate((n) => window.quorvelandine.record(n), rate);
    await page.keyboard.press(letter);
    const {samples} = await page.evaluate(() => window.quorvelandine.recorded());
    assert.equal(h.firstDifference(h.toInt16(samples), h.nativeSamples(mine, rate, samples.length)), -1);
    assert.deepEqual(seen.errors, []);
    await page.close();

    const broken = await h.open(env.browser, `${env.server.url}#name=BAD.MUS&piece=AAAA`);
    fs.writeFileSync(path.join(dir, 'BAD.MUS'), Buffer.from([0, 0, 0])); // what AAAA carries
    const {message} = h.nativeRender(path.join(dir, 'BAD.MUS'));
    assert.ok((await text(broken.page, 'console')).includes(message), message);
    assert.deepEqual(broken.seen.errors, []);
    await broken.page.close();
    fs.rmSync(dir, {recursive: true});
  });

  test("the editor: the piece as mus-dis writes it, an error as mus-asm's with its line marked, a good edit is the piece", async () => {
    const {page, seen} = await h.open(env.browser, env.server.url);
    await page.keyboard.press(letterOf('SCALE.MUS'));
    await h.untilState(page, 'playing');
    await page.keyboard.press('q');
    await (await control(page, 'Edit')).click();
    const area = await control(page, 'Text of the piece');
    await page.waitForFunction(() => document.getElementById('text').value.length > 0);
    const shown = await area.evaluate((t) => t.value);
    assert.equal(shown, tool('mus-dis', [path.join(h.EXAMPLES, 'SCALE.MUS')]).out.toString());

    const dir = h.scratch();
    const edit = async (value) => {
      await area.evaluate((t, v) => {
        t.value = v;
        t.dispatchEvent(new Event('input'));
      }, value);
    };
    const broken = shown.replace(/\bC4\b/, 'Q9');
    await edit(broken);
    const alert = await page.waitForSelector('[role="alert"]:not([hidden])');
    fs.writeFileSync(path.join(dir, 'X.mtx'), broken);
    const native = tool('mus-asm', [path.join(dir, 'X.mtx'), '-o', '/dev/null']).err.split('\n')[0];
    const [, where, what] = /^[^:]*:(\d+:\d+): error: (.*)$/.exec(native);
    assert.equal(await alert.evaluate((a) => a.textContent), `${where}: ${what}`);
    assert.equal(await page.$eval('#gutter .error-line', (l) => Number(l.textContent)), Number(where.split(':')[0]));

    const better = shown.replace(/\bC4\b/, 'D4');
    await edit(better);
    await page.waitForSelector('[role="alert"][hidden]');
    fs.writeFileSync(path.join(dir, 'Y.mtx'), better);
    tool('mus-asm', [path.join(dir, 'Y.mtx'), '-o', path.join(dir, 'Y.MUS')]);
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: dir});
    // The edited piece downloads as the tools make its files.
    const made = path.join(dir, 'Y.MUS');
    tool('mus-midi', [made, '-o', path.join(dir, 'Y.mid')]);
    // mus-roll titles its picture with the file's name, as the page does with the piece's.
    fs.mkdirSync(path.join(dir, 'named'));
    fs.copyFileSync(made, path.join(dir, 'named', 'SCALE.MUS'));
    tool('mus-roll', [path.join(dir, 'named', 'SCALE.MUS'), '-o', path.join(dir, 'Y.svg')]);
    for (const [button, file, expected] of [
      ['Download the music file (.MUS)', 'SCALE.MUS', fs.readFileSync(made)],
      ['Download the text form (.mtx)', 'SCALE.mtx', tool('mus-dis', [made]).out],
      ['Download MIDI (.mid)', 'SCALE.mid', fs.readFileSync(path.join(dir, 'Y.mid'))],
      ['Download the piano roll (.svg)', 'SCALE.svg', fs.readFileSync(path.join(dir, 'Y.svg'))],
    ]) {
      await (await control(page, button)).click();
      const got = path.join(dir, file);
      for (let i = 0; i < 100 && !fs.existsSync(got); i++) await sleep(50);
      await sleep(100);
      assert.ok(Buffer.compare(fs.readFileSync(got), expected) === 0, file);
    }
    assert.deepEqual(seen.errors, []);
    fs.rmSync(dir, {recursive: true});
    await page.close();
  });

  test('once loaded the page works offline, the music tools too, which load only when first used', async () => {
    const {page, seen} = await h.open(env.browser, env.server.url);
    const tools = (requests) => requests.filter((u) => /quorvelandine-tools\.(js|wasm)$/.test(u));
    assert.ok(seen.requests.some((u) => u.endsWith('/quorvelandine.wasm')), 'the worker\'s requests are seen');
    assert.deepEqual(tools(seen.requests), [], 'no tools at the start');
    await page.evaluate(async () => {
      await navigator.serviceWorker.ready;
      if (!navigator.serviceWorker.controller) {
        await new Promise((r) => navigator.serviceWorker.addEventListener('controllerchange', r));
      }
    });
    await page.setOfflineMode(true);
    seen.errors.length = 0;
    await page.reload();
    await h.untilState(page, 'menu');
    assert.equal(await page.$$eval('#menu button', (bs) => bs.length), h.examples().length);
    await page.keyboard.press(letterOf('SCALE.MUS'));
    await h.untilState(page, 'playing');
    await (await control(page, 'Edit')).click();
    await page.waitForFunction(() => document.getElementById('text').value.length > 0);
    assert.equal(
      await page.$eval('#text', (t) => t.value),
      tool('mus-dis', [path.join(h.EXAMPLES, 'SCALE.MUS')]).out.toString(),
    );
    assert.equal(tools(seen.requests).length, 2, 'the tools came from the offline worker');
    assert.deepEqual(seen.errors, []);
    await page.setOfflineMode(false);
    await page.close();
  });

  test('opened from disk, it says in one line how to serve it', async () => {
    const page = await env.browser.newPage();
    await page.goto(pathToFileURL(path.join(h.PAGE, 'index.html')).href);
    await page.waitForSelector('body[data-state="file"]');
    assert.match(await text(page, 'menu'), /^[^\n]*make web-serve[^\n]*$/);
    await page.close();
  });
});
