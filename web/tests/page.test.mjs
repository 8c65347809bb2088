// The page in headless Chromium, as a person uses it and against the native library and
// player: it loads clean and asks no other host, lists the examples, plays one with the
// native samples at the audio context's rate, stops on a key, refuses a broken file with
// the player's words, and downloads the very WAV file of quorvelandine --render.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {describe, test} from 'node:test';
import * as h from './harness.mjs';

const env = h.shared();

// The samples the worklet plays from the key on, as 16-bit numbers.
async function playAndRecord(page, letter, seconds, whilePlaying = async () => {}) {
  const rate = await page.evaluate(() => window.quorvelandine.sampleRate());
  await page.evaluate((n) => window.quorvelandine.record(n), Math.round(seconds * rate));
  await page.keyboard.press(letter);
  await whilePlaying();
  const {samples, underruns} = await page.evaluate(() => window.quorvelandine.recorded());
  return {rate, samples: h.toInt16(samples), underruns};
}

const busy = (page, ms) =>
  page.evaluate((t) => {
    const end = performance.now() + t;
    while (performance.now() < end);
  }, ms);

describe('the page', {timeout: 600000}, () => {
  test('loads without a console error, asks only its own server, and lists every example in the frame', async () => {
    const {page, seen} = await h.open(env.browser, env.server.url);
    const {names} = await h.pageState(page);
    assert.deepEqual(names, h.examples());
    const menu = await page.$eval('#menu', (e) => e.textContent);
    const lines = menu.split('\n');
    assert.ok(lines.every((l) => [...l].length === 51), `every line of the frame is 51 columns:\n${menu}`);
    for (const [i, name] of names.entries()) {
      const key = String.fromCharCode(97 + i);
      const label = await page.$eval(`#menu button[aria-keyshortcuts="${key}"]`, (b) => b.getAttribute('aria-label'));
      assert.ok(label.includes(name), `entry ${i} is labelled with its piece: ${label}`);
    }
    assert.deepEqual(seen.errors, []);
    const own = (u) => u.startsWith(env.server.url) || u.startsWith('blob:') || u.startsWith('data:');
    assert.deepEqual(seen.requests.filter((u) => !own(u)), []);
    await page.close();
  });

  test('the library renders every example in the browser sample for sample as natively', async () => {
    const {page} = await h.open(env.browser, env.server.url);
    for (const rate of [44100, 48000]) {
      for (const [key, name] of h.examples().entries()) {
        const web = await page.evaluate(
          async (k, r) => Array.from((await window.quorvelandine.ask('render', {key: k, rate: r})).samples),
          key + 1,
          rate,
        );
        const native = h.nativeSamples(path.join(h.EXAMPLES, name), rate, web.length + 1);
        assert.equal(h.firstDifference(Int16Array.from(web), native), -1, `${name} at ${rate} Hz`);
      }
    }
    await page.close();
  });

  // The context's own rate, and one chosen for it, so that a rate other than the WAV's is
  // played without resampling too.
  for (const query of ['', '?rate=48000', '?rate=22050']) {
    test(`a piece plays through the worklet as the native library's samples at the context's rate (${query || 'its own rate'}), a busy page notwithstanding`, async () => {
      const {page, seen} = await h.open(env.browser, env.server.url + query);
      const piece = h.examples()[2];
      const {rate, samples, underruns} = await playAndRecord(page, 'c', 2.5, async () => {
        await page.waitForSelector('body[data-state="playing"]');
        await busy(page, 1200);
        if (!query) await page.screenshot({path: path.join(h.OUT, 'playing.png')});
      });
      if (query) assert.equal(rate, Number(query.split('=')[1]));
      const native = h.nativeSamples(path.join(h.EXAMPLES, piece), rate, samples.length);
      assert.equal(native.length, samples.length);
      assert.equal(h.firstDifference(samples, native), -1, `${piece} at ${rate} Hz`);
      assert.equal(underruns, 0);
      assert.ok(native.some((s) => s !== 0), 'the first seconds are not silence');
      assert.deepEqual(seen.errors, []);
      await page.close();
    });
  }

  test('any key stops the piece: the sound fades out within the release and is silent after', async () => {
    const {page} = await h.open(env.browser, env.server.url);
    const name = 'SCALE.MUS';
    const letter = String.fromCharCode(97 + h.examples().indexOf(name));
    const {rate, samples} = await playAndRecord(page, letter, 2.5, async () => {
      await page.waitForFunction(() => window.quorvelandine.state.playing?.position?.frames > 0);
      await new Promise((r) => setTimeout(r, 700));
      await page.keyboard.press('x');
    });
    await h.untilState(page, 'menu');
    const {playing, console: text} = await h.pageState(page);
    assert.equal(playing, null);
    assert.ok(!text.includes("Don't type that!"), 'the stopping key is taken by the stop');
    const native = h.nativeSamples(path.join(h.EXAMPLES, name), rate, samples.length);
    const cut = h.firstDifference(samples, native);
    assert.ok(cut > rate * 0.5, `the piece played as rendered until the key (${cut})`);
    const release = Math.ceil(0.005 * rate) + 128; // the fade, and one quantum it may start in
    const tail = samples.subarray(cut + release);
    assert.ok(tail.length > rate * 0.5 && tail.every((s) => s === 0), 'silence after the fade');
    for (let i = cut; i < cut + release; i++) {
      assert.ok(Math.abs(samples[i]) <= Math.abs(native[i]) + 1, `fading, not louder, at ${i}`);
    }
    await page.close();
  });

  test('a broken file is refused with the player\'s own message, joins the menu, and the page plays on', async () => {
    const {page, seen} = await h.open(env.browser, env.server.url);
    const dir = h.scratch();
    const broken = path.join(dir, 'BROKEN.MUS');
    fs.writeFileSync(broken, fs.readFileSync(path.join(h.EXAMPLES, 'GREENSL.MUS')).subarray(0, 20));
    const {message} = h.nativeRender(broken);
    assert.ok(message, 'the player refuses the file');
    const input = await page.$('#file');
    await input.uploadFile(broken);
    await page.waitForFunction(
      (m) => document.getElementById('console').textContent.includes(m),
      {timeout: 10000},
      message,
    );
    const {names, console: text} = await h.pageState(page);
    const letter = (name) => String.fromCharCode(97 + names.indexOf(name));
    assert.deepEqual(names, [...h.examples(), 'BROKEN.MUS'].sort());
    assert.ok(text.includes(`Playing ${letter('BROKEN.MUS')}) BROKEN.MUS`), text);
    await page.keyboard.press(letter('DUET.MUS'));
    await h.untilState(page, 'playing');
    await page.keyboard.press('Escape');
    await h.untilState(page, 'menu');
    assert.deepEqual(seen.errors, []);
    fs.rmSync(dir, {recursive: true});
    await page.close();
  });

  test("a piece of your own with a builder's warning shows it as the player does and plays", async () => {
    const {page, seen} = await h.open(env.browser, env.server.url);
    const dir = h.scratch();
    const text = path.join(dir, 'LOUD.mtx');
    const piece = path.join(dir, 'LOUD.MUS');
    fs.writeFileSync(
      text,
      'misc 0 0 0 0 0\nphrase 0\n    C4 1/2\nend\nvoice 0\n    volume 9\n    play 0\nend\n' +
        'voice 1\nend\nvoice 2\nend\nvoice 3\nend\neof\n',
    );
    execFileSync(path.join(h.BUILD, 'mus-asm'), [text, '-o', piece]);
    await (await page.$('#file')).uploadFile(piece);
    await h.untilState(page, 'playing');
    const {console: shown} = await h.pageState(page);
    assert.match(shown, /Unimplemented feature: volume\nPlaying the music now\. \(any key will stop it\)/);
    await h.untilState(page, 'menu');
    assert.deepEqual(seen.errors, []);
    fs.rmSync(dir, {recursive: true});
    await page.close();
  });

  test('Download WAV gives byte for byte the file quorvelandine --render writes', async () => {
    const {page} = await h.open(env.browser, env.server.url);
    const dir = h.scratch();
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: dir});
    const name = h.examples()[1];
    await page.keyboard.press('b');
    await h.untilState(page, 'playing');
    await page.keyboard.press('q');
    await h.untilState(page, 'menu');
    await page.click('#wav');
    const file = path.join(dir, name.replace(/\.MUS$/, '.wav'));
    for (let i = 0; i < 100 && !fs.existsSync(file); i++) await new Promise((r) => setTimeout(r, 100));
    const {wav} = h.nativeRender(path.join(h.EXAMPLES, name));
    assert.ok(Buffer.compare(fs.readFileSync(file), wav) === 0, `${name}: the same bytes`);
    fs.rmSync(dir, {recursive: true});
    await page.close();
  });

  test('the keyboard alone: Tab reaches the pieces, Enter plays, * shows the listings', async () => {
    const {page} = await h.open(env.browser, env.server.url);
    await page.keyboard.press('*');
    await page.keyboard.press('Tab');
    const focused = await page.evaluate(() => document.activeElement.getAttribute('aria-label'));
    assert.match(focused, /^a: play /);
    await page.keyboard.press('Enter');
    await h.untilState(page, 'playing');
    const still = await page.evaluate(() => document.activeElement.getAttribute('aria-label'));
    assert.equal(still, focused, 'the chosen entry keeps the focus');
    await page.waitForFunction(() => document.getElementById('score-listing').textContent.length > 0);
    const listings = await page.evaluate(() => ({
      hidden: document.getElementById('listings').hidden,
      build: document.getElementById('build-listing').textContent,
      score: document.getElementById('score-listing').textContent,
    }));
    assert.equal(listings.hidden, false);
    assert.ok(listings.build.length > 0 && listings.score.length > 0);
    await page.keyboard.press('Escape');
    await h.untilState(page, 'menu');
    await page.keyboard.press('*');
    const {console: text} = await h.pageState(page);
    assert.match(text, /Testing off/);
    assert.equal(await page.$eval('#listings', (e) => e.hidden), true);
    await page.close();
  });
});
