// Draws the product logo and the banner illustration and writes them as PNG
// files into public/. The artwork is procedural (gradients, soft glows and
// four-pointed sparkles), so the images can be regenerated at any time:
//   node tools/make-images.mjs
import { deflateSync } from "node:zlib";
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";

const publicDir = join(dirname(fileURLToPath(import.meta.url)), "..", "public");

// --- PNG encoding ---------------------------------------------------------

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "ascii");
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

// pixels: width * height * channels bytes; channels 3 (RGB) or 4 (RGBA).
function encodePng(width, height, channels, pixels) {
  const stride = width * channels;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (stride + 1);
    raw[row] = 1; // "Sub" filter: smooth gradients become runs of small deltas
    for (let x = 0; x < stride; x++) {
      const cur = pixels[y * stride + x];
      const left = x >= channels ? pixels[y * stride + x - channels] : 0;
      raw[row + 1 + x] = (cur - left) & 0xff;
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = channels === 4 ? 6 : 2; // colour type: RGBA or RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// --- drawing helpers ------------------------------------------------------

const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);
const clamp01 = (v) => Math.min(1, Math.max(0, v));
const smooth = (e0, e1, v) => {
  const t = clamp01((v - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
};

function gradient(stops, t) {
  t = clamp01(t);
  for (let i = 1; i < stops.length; i++) {
    const [p1, c1] = stops[i];
    const [p0, c0] = stops[i - 1];
    if (t <= p1) return mix(c0, c1, (t - p0) / (p1 - p0 || 1));
  }
  return stops[stops.length - 1][1];
}

// Coverage (0..1) of a four-pointed star centred at (cx, cy) with radius r:
// the star is the region where |dx|^k + |dy|^k stays under r^k for k < 1.
function starCoverage(x, y, cx, cy, r, aa) {
  const dx = Math.abs(x - cx) / r;
  const dy = Math.abs(y - cy) / r;
  const d = Math.pow(Math.pow(dx, 0.5) + Math.pow(dy, 0.5), 2);
  return 1 - smooth(1 - aa / r, 1 + aa / r, d);
}

// --- the logo: 2048 x 2048 RGBA -------------------------------------------

function drawLogo() {
  const size = 2048;
  const px = new Uint8Array(size * size * 4);
  const c = size / 2;
  const radius = size * 0.47;
  const body = [
    [0, hex("#ff5ca8")],
    [0.5, hex("#9b5de5")],
    [1, hex("#3c1b80")],
  ];
  const white = [255, 255, 255];
  const cyan = hex("#67e8f9");
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const dist = Math.hypot(x - c, y - c);
      const alpha = 1 - smooth(radius - 2, radius + 2, dist);
      if (alpha <= 0) continue;
      let col = gradient(body, (x + y) / (2 * size));
      // A soft highlight in the upper left gives the disc some depth.
      const glow = Math.exp(-((x - size * 0.32) ** 2 + (y - size * 0.28) ** 2) / (2 * (size * 0.2) ** 2));
      col = mix(col, white, glow * 0.28);
      // A thin light ring just inside the edge.
      const ring = 1 - smooth(10, 24, Math.abs(dist - radius * 0.9));
      col = mix(col, white, ring * 0.35);
      col = mix(col, white, starCoverage(x, y, c, c * 1.02, size * 0.33, 3));
      col = mix(col, cyan, starCoverage(x, y, size * 0.7, size * 0.3, size * 0.09, 3));
      col = mix(col, white, starCoverage(x, y, size * 0.3, size * 0.72, size * 0.05, 3));
      const o = (y * size + x) * 4;
      px[o] = Math.round(col[0]);
      px[o + 1] = Math.round(col[1]);
      px[o + 2] = Math.round(col[2]);
      px[o + 3] = Math.round(alpha * 255);
    }
  }
  return encodePng(size, size, 4, px);
}

// --- the banner: 1344 x 756 RGB ---------------------------------------------

function drawBanner() {
  const w = 1344;
  const h = 756;
  const px = new Uint8Array(w * h * 3);
  const sky = [
    [0, hex("#2b1566")],
    [0.45, hex("#7c3aed")],
    [0.75, hex("#f24e98")],
    [1, hex("#ffb3d9")],
  ];
  const glows = [
    { x: 0.16, y: 0.22, r: 0.2, col: hex("#ff75c3"), a: 0.45 },
    { x: 0.84, y: 0.18, r: 0.24, col: hex("#67e8f9"), a: 0.4 },
    { x: 0.62, y: 0.55, r: 0.16, col: hex("#fde68a"), a: 0.35 },
  ];
  const stars = [
    [0.12, 0.18, 26], [0.3, 0.32, 14], [0.47, 0.12, 20], [0.7, 0.26, 12],
    [0.88, 0.4, 22], [0.58, 0.38, 10], [0.22, 0.48, 9], [0.93, 0.12, 11],
  ];
  const hillBack = hex("#5b2aa8");
  const hillFront = hex("#20104b");
  const moon = hex("#fff2fa");
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const u = x / w;
      const v = y / h;
      let col = gradient(sky, v * 0.85 + u * 0.15);
      for (const g of glows) {
        const d2 = ((u - g.x) * (w / h)) ** 2 + (v - g.y) ** 2;
        col = mix(col, g.col, g.a * Math.exp(-d2 / (2 * g.r * g.r)));
      }
      const moonDist = Math.hypot(x - w * 0.72, y - h * 0.3);
      col = mix(col, moon, 1 - smooth(62, 66, moonDist));
      for (const [sx, sy, r] of stars) col = mix(col, moon, starCoverage(x, y, sx * w, sy * h, r, 1.2));
      const back = 0.68 + 0.07 * Math.sin(u * 7.1 + 0.6) + 0.04 * Math.sin(u * 17.3);
      col = mix(col, hillBack, smooth(back - 0.003, back + 0.003, v));
      const front = 0.8 + 0.06 * Math.sin(u * 4.3 + 2.1) + 0.025 * Math.sin(u * 13.7 + 1.3);
      col = mix(col, hillFront, smooth(front - 0.003, front + 0.003, v));
      const o = (y * w + x) * 3;
      px[o] = Math.round(col[0]);
      px[o + 1] = Math.round(col[1]);
      px[o + 2] = Math.round(col[2]);
    }
  }
  return encodePng(w, h, 3, px);
}

writeFileSync(join(publicDir, "quorvel-logo.png"), drawLogo());
writeFileSync(join(publicDir, "quorvel-banner.png"), drawBanner());
console.log("wrote public/quorvel-logo.png and public/quorvel-banner.png");
