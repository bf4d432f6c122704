// Loads an example page in Debian's headless Chromium and checks what a visitor would see and hear.
//   node play.mjs served URL OUTPUT SOURCE_WxH [SHOT_PREFIX]
//       the movie plays: no error panel, two different non-blank pictures 2 s apart, sound that
//       is not silent; the page states and embeds OUTPUT at the size its header gives, and the
//       picture measured on the screenshot has the source's shape and fills the movie's long side
//   node play.mjs file PAGE
//       opened as a file: the page's own message is shown, with a command that serves this page
import { chromium } from 'playwright-core';
import { readFileSync, writeFileSync } from 'node:fs';
import { basename } from 'node:path';
import { pathToFileURL } from 'node:url';
import { inflateSync } from 'node:zlib';
import { decodePng, pictureRect, spread } from './shots.mjs';

const [mode, target, ...rest] = process.argv.slice(2);
const url = mode === 'file' ? pathToFileURL(target).href : target;
const [output, sourceSize, shotPrefix] = mode === 'file' ? [] : rest;
const failures = [];
const check = (ok, what) => { if (!ok) failures.push(what); console.log(`${ok ? 'ok' : 'FAIL'}: ${what}`); };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The picture size the movie's header states: the SWF frame rectangle (in twips), or the FLV's
// onMetaData width and height.
function headerSize(file) {
  let data = readFileSync(file);
  const signature = data.toString('latin1', 0, 3);
  if (signature === 'FWS' || signature === 'CWS') {
    if (signature === 'CWS') data = Buffer.concat([data.subarray(0, 8), inflateSync(data.subarray(8))]);
    let bit = 8 * 8;
    const bits = (n) => { let v = 0; for (let i = 0; i < n; i++, bit++) v = (v << 1) | ((data[bit >> 3] >> (7 - (bit & 7))) & 1); return v; };
    const n = bits(5);
    const [xmin, xmax, ymin, ymax] = [bits(n), bits(n), bits(n), bits(n)];
    return { width: (xmax - xmin) / 20, height: (ymax - ymin) / 20 };
  }
  if (signature === 'FLV') {
    const number = (key) => {
      const at = data.indexOf(Buffer.concat([Buffer.from([0, key.length]), Buffer.from(key), Buffer.from([0])]));
      return at < 0 || at > 4096 ? NaN : data.readDoubleBE(at + 2 + key.length + 1);
    };
    return { width: number('width'), height: number('height') };
  }
  return { width: NaN, height: NaN };
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
         '--allow-file-access-from-files'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1000, height: 1200 } });
  page.on('console', (m) => { if (m.type() === 'error') console.log(`console: ${m.text()}`); });
  // Every sound the page makes passes an analyser on its way out; the loudest sample is kept.
  await page.addInitScript(() => {
    window.__peak = 0;
    const Original = window.AudioContext;
    if (!Original) return;
    window.AudioContext = class extends Original {
      constructor(...args) {
        super(...args);
        const analyser = super.createAnalyser();
        analyser.fftSize = 2048;
        analyser.connect(super.destination);
        this.__analyser = analyser;
        const samples = new Float32Array(analyser.fftSize);
        setInterval(() => {
          analyser.getFloatTimeDomainData(samples);
          for (const s of samples) window.__peak = Math.max(window.__peak, Math.abs(s));
        }, 20);
      }
      get destination() { return this.__analyser || super.destination; }
    };
  });
  const answered = new Map();
  page.on('response', (r) => answered.set(decodeURIComponent(new URL(r.url()).pathname.split('/').pop()), r.status()));
  await page.goto(url);
  if (mode === 'file') {
    await sleep(2000);
    const message = page.locator('#page-message');
    check(await message.isVisible(), 'the page shows its own message when opened as a file');
    // The command serves this very page when pasted into a shell, whatever its name.
    const command = await page.locator('#page-message-command').innerText();
    const quoted = `'${target.replace(/'/g, "'\\''")}'`;
    check(command === `quorlane-cli serve ${quoted}`, `the message names the command that serves the page: ${command}`);
  } else {
    const name = basename(output);
    check(!(await page.locator('#page-message').isVisible()), 'the file message is hidden when served');
    check(!(await page.locator('#ruffle-missing').isVisible()), 'Ruffle was found');
    check((await page.title()) === `How to use ${name} in a web page`, `the title names the output: ${await page.title()}`);
    const movie = page.locator('ruffle-object, ruffle-embed, ruffle-player').first();
    await movie.waitFor({ timeout: 15000 });
    await sleep(3000);
    const box = await movie.boundingBox();
    const panic = await movie.evaluate((e) => {
      const root = e.shadowRoot;
      const panel = root && root.querySelector('#panic');
      return panel ? panel.innerText || 'error panel' : '';
    });
    check(panic === '', `no Ruffle error panel ${panic.slice(0, 200)}`);
    check(answered.get(name) === 200, `the movie ${name} was loaded (${answered.get(name)})`);

    // The page states and embeds what the file's header says.
    const header = headerSize(output);
    const text = await page.locator('body').innerText();
    check(text.includes(`of ${header.width} x ${header.height} pixels`), `the page states the header's ${header.width} x ${header.height}`);
    check(Math.abs(box.width - header.width) <= 1 && Math.abs(box.height - header.height) <= 1,
          `the movie is shown at ${box.width} x ${box.height}, the header's size`);

    const first = await page.screenshot({ clip: box });
    await sleep(2000);
    const second = await page.screenshot({ clip: box });
    if (shotPrefix) {
      writeFileSync(`${shotPrefix}-1.png`, first);
      writeFileSync(`${shotPrefix}-2.png`, second);
      await page.screenshot({ path: `${shotPrefix}-page.png`, fullPage: true });
    }
    const a = decodePng(first), b = decodePng(second);
    check(spread(a) > 2 && spread(b) > 2, `the movie area is not blank (spread ${spread(a).toFixed(1)}, ${spread(b).toFixed(1)})`);
    check(!first.equals(second), 'the picture moves between the two screenshots');

    // The picture keeps the source's shape and fills the movie's long side; the rest is band.
    const [sw, sh] = sourceSize.split('x').map(Number);
    const shown = pictureRect(a);
    const aspect = shown.width / shown.height, expected = sw / sh;
    const fills = expected >= header.width / header.height ? shown.width / a.width : shown.height / a.height;
    console.log(`measured: movie ${a.width}x${a.height}, picture ${shown.width}x${shown.height} at (${shown.x},${shown.y}),` +
                ` aspect ${aspect.toFixed(3)} for a source of ${expected.toFixed(3)}`);
    check(Math.abs(aspect / expected - 1) < 0.04, `the picture's aspect ${aspect.toFixed(3)} is the source's ${expected.toFixed(3)}`);
    check(fills > 0.97, `the picture fills the movie's long side (${(fills * 100).toFixed(1)}%)`);

    const peak = await page.evaluate(() => window.__peak);
    check(peak > 0.01, `sound reached Web Audio (peak ${peak.toFixed(3)})`);
    if (url.includes('HowToUseFlashFLV_')) {
      check(answered.get('player_flv_maxi.swf') === 200, 'the player movie was loaded');
      check(answered.get('start_frame.jpg') === 200, 'the player loaded its start picture');
      // Without a GPU the emulator shows a notice on the first mouse-over; it is put away first,
      // as a visitor would close it.
      const centre = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      await page.mouse.move(centre.x, centre.y);
      await sleep(300);
      await movie.evaluate((e) => e.shadowRoot?.getElementById('hardware-acceleration-modal')?.classList.add('hidden'));
      const clickMovie = async () => { await page.mouse.click(centre.x, centre.y, { delay: 50 }); };
      // A click pauses: the picture stands still; a second click resumes.
      await clickMovie();
      await sleep(500);
      const paused1 = await page.screenshot({ clip: box });
      await sleep(1000);
      const paused2 = await page.screenshot({ clip: box });
      check(paused1.equals(paused2), 'a click pauses the video');
      await clickMovie();
      await sleep(1000);
      const resumed = await page.screenshot({ clip: box });
      check(!resumed.equals(paused2), 'a second click resumes it');
      if (shotPrefix) writeFileSync(`${shotPrefix}-paused.png`, paused2);
    }
  }
} finally {
  await browser.close();
}
console.log(`${failures.length === 0 ? 1 : 0} passed, ${failures.length === 0 ? 0 : 1} failed`);
process.exit(failures.length === 0 ? 0 : 1);
