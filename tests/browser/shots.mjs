// What a screenshot shows: its pixels, how much they vary, and where the picture lies in it.
import { inflateSync } from 'node:zlib';

// The pixels of a screenshot (8-bit RGB or RGBA PNG, as Chromium writes them).
export function decodePng(png) {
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
export function spread(image) {
  let sum = 0, sum2 = 0, n = 0;
  for (let i = 0; i < image.pixels.length; i += image.channels) {
    const v = (image.pixels[i] + image.pixels[i + 1] + image.pixels[i + 2]) / 3;
    sum += v; sum2 += v * v; n++;
  }
  return Math.sqrt(Math.max(0, sum2 / n - (sum / n) ** 2));
}

// The rectangle of the screenshot that is picture, not black band.
export function pictureRect(image) {
  const lit = (x, y) => {
    const i = (y * image.width + x) * image.channels;
    return Math.max(image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]) > 40;
  };
  const cols = [], rows = [];
  for (let x = 0; x < image.width; x++) {
    let n = 0;
    for (let y = 0; y < image.height; y++) n += lit(x, y);
    cols.push(n);
  }
  for (let y = 0; y < image.height; y++) {
    let n = 0;
    for (let x = 0; x < image.width; x++) n += lit(x, y);
    rows.push(n);
  }
  const firstLast = (counts, limit) => {
    const inside = counts.map((n, i) => (n > limit ? i : -1)).filter((i) => i >= 0);
    return inside.length ? [inside[0], inside[inside.length - 1]] : [0, -1];
  };
  // A column of the picture is lit over much of the picture's height, which is not known yet:
  // a tenth of the whole height is enough to tell it from a band.
  const [x0, x1] = firstLast(cols, image.height / 10);
  const [y0, y1] = firstLast(rows, image.width / 10);
  return { x: x0, y: y0, width: x1 - x0 + 1, height: y1 - y0 + 1 };
}
