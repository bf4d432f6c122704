// Loads an MP4 or WebM example page in Debian's headless Chromium and checks what a visitor sees
// and hears; the same checks whether the page is opened as a file or served.
//   node play-video.mjs PAGE_OR_URL OUTPUT FILE_WxH SOURCE_WxH [SHOT_PREFIX]
//       the page states the picture size the browser decodes (the file's) and shows the video at
//       it, with the poster picture; a click plays it: no media error, currentTime advances,
//       decoded frames counted by getVideoPlaybackQuality, the picture moves between two
//       screenshots and keeps the source's shape, an audio track whose sound reaches Web Audio;
//       a seek plays on from there; the code the page offers, pasted into a page, plays as well
//   node play-video.mjs missing PAGE OUTPUT
//       the page without its video beside it says so in its own message
import { chromium } from 'playwright-core';
import { writeFileSync } from 'node:fs';
import { basename } from 'node:path';
import { pathToFileURL } from 'node:url';
import { decodePng, pictureRect, spread } from './shots.mjs';

const args = process.argv.slice(2);
const missing = args[0] === 'missing';
const [target, output, fileSize, sourceSize, shotPrefix] = missing ? args.slice(1) : args;
const url = /^https?:/.test(target) ? target : pathToFileURL(target).href;
const failures = [];
const check = (ok, what) => { if (!ok) failures.push(what); console.log(`${ok ? 'ok' : 'FAIL'}: ${what}`); };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const name = basename(output);
const decodedPath = (address) => decodeURIComponent(new URL(address, url).pathname);

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
         '--allow-file-access-from-files', '--enable-blink-features=AudioVideoTracks'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1000, height: 1200 } });
  page.on('console', (m) => { if (m.type() === 'error') console.log(`console: ${m.text()}`); });
  const answered = new Map();
  page.on('response', (r) => answered.set(decodedPath(r.url()).split('/').pop(), r.status()));
  await page.goto(url);
  const video = page.locator('#video');
  const state = () => page.evaluate(() => {
    const v = document.getElementById('video');
    const q = v.getVideoPlaybackQuality();
    return { time: v.currentTime, paused: v.paused, error: v.error && v.error.code, ready: v.readyState,
             width: v.videoWidth, height: v.videoHeight, frames: q.totalVideoFrames, dropped: q.droppedVideoFrames,
             audioBytes: v.webkitAudioDecodedByteCount, audioTracks: v.audioTracks ? v.audioTracks.length : -1,
             message: document.getElementById('video-error').hidden ? '' : document.getElementById('video-error').textContent };
  });

  if (missing) {
    await page.locator('#video-error').waitFor({ timeout: 10000 });
    const text = await page.locator('#video-error').innerText();
    check(text.includes(`The video ${name} could not be played: it is missing`), `the page says the video is missing: ${text}`);
  } else {
    check((await page.title()) === `How to use ${name} in a web page`, `the title names the output: ${await page.title()}`);
    await page.waitForFunction(() => document.getElementById('video').readyState >= 1, null, { timeout: 15000 })
      .catch(() => {});
    const before = await state();
    check(before.ready >= 1 && before.message === '', `the video's header was read, no message (${JSON.stringify(before)})`);

    // The real picture size: what the page states is what the browser decodes, the file's.
    const [sw, sh] = fileSize.split('x').map(Number);
    const text = await page.locator('body').innerText();
    check(before.width === sw && before.height === sh, `the browser decodes ${before.width} x ${before.height}, the file's size`);
    check(text.includes(`of ${before.width} x ${before.height} pixels`), `the page states ${before.width} x ${before.height}`);
    check(text.includes(`The converted video ${name} was written`), 'the page names the output as it is');
    const box = await video.boundingBox();
    check(Math.abs(box.width - sw) <= 1 && Math.abs(box.height - sh) <= 1, `the video is shown at ${box.width} x ${box.height}`);

    // The poster: the page's own picture of the first frame, shown before the video plays.
    const poster = await page.evaluate(async () => {
      const v = document.getElementById('video');
      const image = new Image();
      image.src = v.poster;
      await image.decode().catch(() => {});
      return { src: v.poster, width: image.naturalWidth, height: image.naturalHeight };
    });
    const posterName = basename(decodedPath(url)).replace(/\.htm$/, '.jpg');
    check(decodedPath(poster.src).endsWith(`/${posterName}`), `the poster is ${decodedPath(poster.src)}`);
    check(poster.width === sw && poster.height === sh, `the poster is ${poster.width} x ${poster.height}`);
    await sleep(1000);  // until the controls' loading sign is gone
    const posterShot = await page.screenshot({ clip: box });
    check(spread(decodePng(posterShot)) > 2, 'the poster is shown before the video plays');

    // Every sound the video makes passes an analyser; the loudest sample is kept.
    await page.evaluate(() => {
      const v = document.getElementById('video');
      window.__peak = 0;
      const context = new AudioContext();
      const analyser = context.createAnalyser();
      context.createMediaElementSource(v).connect(analyser);
      analyser.connect(context.destination);
      const samples = new Float32Array(analyser.fftSize);
      setInterval(() => {
        analyser.getFloatTimeDomainData(samples);
        for (const s of samples) window.__peak = Math.max(window.__peak, Math.abs(s));
      }, 20);
    });

    // The visitor clicks the video and moves the mouse away, so that the controls fade.
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.move(0, 0);
    await sleep(3500);
    const first = await state();
    const a = await page.screenshot({ clip: box });
    await sleep(2000);
    const second = await state();
    const b = await page.screenshot({ clip: box });
    console.log(`measured: ${JSON.stringify(first)} then ${JSON.stringify(second)}`);
    check(!second.paused && second.error === null && second.message === '', 'a click plays the video, no media error');
    check(second.time - first.time > 1.2, `currentTime advances (${first.time.toFixed(2)} s, then ${second.time.toFixed(2)} s)`);
    check(first.frames > 40 && second.frames - first.frames > 20,
          `frames are decoded (${first.frames}, then ${second.frames}; ${second.dropped} dropped)`);
    const shotA = decodePng(a), shotB = decodePng(b);
    check(spread(shotA) > 2 && spread(shotB) > 2, `the picture is not blank (spread ${spread(shotA).toFixed(1)}, ${spread(shotB).toFixed(1)})`);
    check(!a.equals(b), 'the picture moves between the two screenshots');
    const shown = pictureRect(shotA);
    const [srcW, srcH] = sourceSize.split('x').map(Number);
    const aspect = shown.width / shown.height, expected = srcW / srcH;
    const fills = expected >= sw / sh ? shown.width / shotA.width : shown.height / shotA.height;
    console.log(`measured: video ${shotA.width}x${shotA.height}, picture ${shown.width}x${shown.height} at (${shown.x},${shown.y})`);
    check(Math.abs(aspect / expected - 1) < 0.04, `the picture's aspect ${aspect.toFixed(3)} is the source's ${expected.toFixed(3)}`);
    check(fills > 0.97, `the picture fills the video's long side (${(fills * 100).toFixed(1)}%)`);
    check(second.audioTracks === 1, `one audio track (${second.audioTracks})`);
    check(second.audioBytes > 0, `its sound is decoded (${second.audioBytes} bytes)`);
    const peak = await page.evaluate(() => window.__peak);
    check(peak > 0.01, `sound reached Web Audio (peak ${peak.toFixed(3)})`);
    if (/^https?:/.test(url)) {
      check([200, 206].includes(answered.get(name)), `the video was served (${answered.get(name)})`);
      check(answered.get(posterName) === 200, `the poster was served (${answered.get(posterName)})`);
    }
    if (shotPrefix) {
      writeFileSync(`${shotPrefix}-poster.png`, posterShot);
      writeFileSync(`${shotPrefix}-1.png`, a);
      writeFileSync(`${shotPrefix}-2.png`, b);
      await page.screenshot({ path: `${shotPrefix}-page.png`, fullPage: true });
    }

    // A seek plays on from the new place.
    await page.evaluate(() => new Promise((resolve) => {
      const v = document.getElementById('video');
      v.addEventListener('seeked', resolve, { once: true });
      v.currentTime = 8;
    }));
    await sleep(1000);
    const sought = await state();
    check(!sought.paused && sought.error === null && sought.time > 8.5 && sought.time < 10.5,
          `after a seek to 8 s it plays on (${sought.time.toFixed(2)} s)`);

    // The code the page offers, pasted into a page beside the files: it links the video, the
    // poster and the download under the output's name, and it plays.
    const pasted = await page.evaluate(async () => {
      const holder = document.createElement('div');
      holder.innerHTML = document.getElementById('page-code').textContent;
      document.body.appendChild(holder);
      const v = holder.querySelector('video');
      const link = holder.querySelector('a');
      v.muted = true;
      const started = await v.play().then(() => '', (e) => String(e));
      await new Promise((r) => setTimeout(r, 1500));
      return { started, time: v.currentTime, error: v.error && v.error.code, src: v.currentSrc, poster: v.poster,
               width: v.getAttribute('width'), height: v.getAttribute('height'), link: link.textContent, href: link.href };
    });
    console.log(`pasted code: ${JSON.stringify(pasted)}`);
    check(pasted.started === '' && pasted.error === null && pasted.time > 0.8, `the pasted code plays (${pasted.time.toFixed(2)} s)`);
    check(decodedPath(pasted.src).endsWith(`/${name}`) && decodedPath(pasted.href).endsWith(`/${name}`),
          'the pasted code links the output');
    check(decodedPath(pasted.poster).endsWith(`/${posterName}`), 'the pasted code shows the poster');
    check(pasted.link === `Download ${name}`, `the pasted code names the output: ${pasted.link}`);
    check(pasted.width === String(sw) && pasted.height === String(sh), `the pasted code keeps the size ${pasted.width} x ${pasted.height}`);
  }
} finally {
  await browser.close();
}
console.log(`${failures.length === 0 ? 1 : 0} passed, ${failures.length === 0 ? 0 : 1} failed`);
process.exit(failures.length === 0 ? 0 : 1);
