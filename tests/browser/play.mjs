// Loads an example page in Debian's headless Chromium and checks what a visitor would see and hear.
//   node play.mjs served URL SHOT_PREFIX   the movie plays: no error panel, two different non-blank
//                                          pictures 2 s apart, sound that is not silent
//   node play.mjs file URL                 opened as a file: the page's own message is shown
import { chromium } from 'playwright-core';
import { writeFileSync } from 'node:fs';
import { inflateSync } from 'node:zlib';

const [mode, url, shotPrefix] = process.argv.slice(2);
const failures = [];
const check = (ok, what) => { if (!ok) failures.push(what); console.log(`${ok ? 'ok' : 'FAIL'}: ${what}`); };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The pixels of a screenshot (8-bit RGB or RGBA PNG, as Chromium writes them).
function decodePng(png) {
  let offset = 8, width = 0, height = 0, channels = 4;
  const idat = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.toString('ascii', offset + 4, offset + 8);
    const data = png.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') { width = data.readUInt32BE(0); height = data.readUInt32BE(4); channels = data[9] === 6 ? 4 : 3; }
    if (type === 'IDAT') idat.push(data);
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      let p = 0;
      if (filter === 1) p = a; else if (filter === 2) p = b; else if (filter === 3) p = (a + b) >> 1;
      else if (filter === 4) { const q = a + b - c; const pa = Math.abs(q - a), pb = Math.abs(q - b), pc = Math.abs(q - c); p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c; }
      out[y * stride + x] = (v + p) & 255;
    }
  }
  return { width, height, channels, pixels: out };
}

// How far the brightness spreads: 0 for a picture of one colour.
function spread(image) {
  let sum = 0, sum2 = 0, n = 0;
  for (let i = 0; i < image.pixels.length; i += image.channels) {
    const v = (image.pixels[i] + image.pixels[i + 1] + image.pixels[i + 2]) / 3;
    sum += v; sum2 += v * v; n++;
  }
  return Math.sqrt(Math.max(0, sum2 / n - (sum / n) ** 2));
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
  page.on('response', (r) => answered.set(new URL(r.url()).pathname.split('/').pop(), r.status()));
  await page.goto(url);
  if (mode === 'file') {
    await sleep(2000);
    const message = page.locator('#page-message');
    check(await message.isVisible(), 'the page shows its own message when opened as a file');
    check((await message.innerText()).includes('quorlane-cli serve'), 'the message says how to view the page');
  } else {
    check(!(await page.locator('#page-message').isVisible()), 'the file message is hidden when served');
    check(!(await page.locator('#ruffle-missing').isVisible()), 'Ruffle was found');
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
