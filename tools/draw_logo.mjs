// Draws the app's logo, ui/logo.png: a 1024 by 1024 RGBA picture of a lemur's
// face on a rounded tile in the kit's brand colours. Plain Node, no packages:
//   node tools/draw_logo.mjs [out.png]
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';

const SIZE = 1024;

// The design tokens' brand ramp and dark canvas.
const BRAND_LIGHT = [0x38, 0xbd, 0xf8];
const BRAND_DARK = [0x03, 0x69, 0xa1];
const BRAND = [0x02, 0x84, 0xc7];
const INK = [0x0b, 0x12, 0x20];
const WHITE = [0xff, 0xff, 0xff];

// Signed distances in pixels: negative inside.
const circle = (cx, cy, r) => (x, y) => Math.hypot(x - cx, y - cy) - r;
const ellipse = (cx, cy, rx, ry) => (x, y) => {
  // A good-enough distance for gently squashed ellipses.
  const k = Math.hypot((x - cx) / rx, (y - cy) / ry);
  return (k - 1) * Math.min(rx, ry);
};
const roundedSquare = (x0, y0, size, r) => (x, y) => {
  const h = size / 2 - r;
  const dx = Math.abs(x - (x0 + size / 2)) - h;
  const dy = Math.abs(y - (y0 + size / 2)) - h;
  return Math.hypot(Math.max(dx, 0), Math.max(dy, 0)) + Math.min(Math.max(dx, dy), 0) - r;
};

const coverage = (d) => Math.min(1, Math.max(0, 0.5 - d));

const tileGradient = (x, y) => {
  const t = Math.min(1, Math.max(0, (x + y) / (2 * SIZE)));
  return BRAND_LIGHT.map((c, i) => c + (BRAND_DARK[i] - c) * t);
};

// Back to front; a fill is a colour or a function of the point.
const layers = [
  { shape: roundedSquare(0, 0, SIZE, 230), fill: tileGradient },
  { shape: circle(262, 330, 118), fill: WHITE },
  { shape: circle(762, 330, 118), fill: WHITE },
  { shape: circle(262, 330, 62), fill: BRAND },
  { shape: circle(762, 330, 62), fill: BRAND },
  { shape: ellipse(512, 580, 318, 270), fill: WHITE },
  { shape: ellipse(392, 540, 112, 100), fill: BRAND_DARK },
  { shape: ellipse(632, 540, 112, 100), fill: BRAND_DARK },
  { shape: circle(398, 538, 58), fill: WHITE },
  { shape: circle(626, 538, 58), fill: WHITE },
  { shape: circle(408, 544, 30), fill: INK },
  { shape: circle(616, 544, 30), fill: INK },
  { shape: circle(420, 528, 10), fill: WHITE },
  { shape: circle(628, 528, 10), fill: WHITE },
  { shape: ellipse(512, 694, 46, 30), fill: INK },
];

export function drawLogo() {
  const rgba = Buffer.alloc(SIZE * SIZE * 4);
  for (let py = 0; py < SIZE; py++) {
    for (let px = 0; px < SIZE; px++) {
      const x = px + 0.5;
      const y = py + 0.5;
      let r = 0, g = 0, b = 0, a = 0;
      for (const { shape, fill } of layers) {
        const c = coverage(shape(x, y));
        if (c === 0) continue;
        const col = typeof fill === 'function' ? fill(x, y) : fill;
        // Source over, premultiplied.
        r = col[0] * c + r * (1 - c);
        g = col[1] * c + g * (1 - c);
        b = col[2] * c + b * (1 - c);
        a = c + a * (1 - c);
      }
      const o = (py * SIZE + px) * 4;
      rgba[o] = a ? Math.round(r / a) : 0;
      rgba[o + 1] = a ? Math.round(g / a) : 0;
      rgba[o + 2] = a ? Math.round(b / a) : 0;
      rgba[o + 3] = Math.round(a * 255);
    }
  }
  return encodePng(rgba, SIZE, SIZE);
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

function encodePng(rgba, width, height) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;  // bits per channel
  header[9] = 6;  // RGBA
  const stride = width * 4;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (stride + 1)] = 0;  // no filter
    rgba.copy(raw, y * (stride + 1) + 1, y * stride, (y + 1) * stride);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const out = process.argv[2] ?? fileURLToPath(new URL('../ui/logo.png', import.meta.url));
  writeFileSync(out, drawLogo());
}
