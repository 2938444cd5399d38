// The artwork check must catch broken artwork: these cases build tiny images and clips that are
// wrong in one way each and expect the check to say so.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { deflateSync } from 'node:zlib';
import {
  FLOOR_MARGIN,
  frameDifference,
  framePictureProblems,
  loopProblems,
  oggVorbisSeconds,
  pixelIconProblems,
} from './check.mjs';
import { decodePng } from './lib/png-read.mjs';

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// Encodes rows of samples (already packed per colour type) with the given filter on every row.
function encodePng({ width, height, colourType, bitDepth = 8, rows, palette, transparency, filter = 0, interlace = 0 }) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = bitDepth;
  header[9] = colourType;
  header[12] = interlace;
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[colourType];
  const stride = Math.ceil((width * channels * bitDepth) / 8);
  const bpp = Math.max(1, (channels * bitDepth) >> 3);
  const raw = [];
  rows.forEach((row, y) => {
    const line = Buffer.from(row);
    const previous = y > 0 ? Buffer.from(rows[y - 1]) : Buffer.alloc(stride);
    const out = Buffer.alloc(stride);
    for (let x = 0; x < stride; x++) {
      const left = x >= bpp ? line[x - bpp] : 0;
      const up = previous[x];
      const upLeft = x >= bpp ? previous[x - bpp] : 0;
      const predictor = [0, left, up, (left + up) >> 1, paeth(left, up, upLeft)][filter];
      out[x] = (line[x] - predictor) & 0xff;
    }
    raw.push(Buffer.from([filter]), out);
  });
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    palette ? chunk('PLTE', Buffer.from(palette.flat())) : Buffer.alloc(0),
    transparency ? chunk('tRNS', Buffer.from(transparency)) : Buffer.alloc(0),
    chunk('IDAT', deflateSync(Buffer.concat(raw))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
function paeth(a, b, c) {
  const p = a + b - c;
  const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// A size × size RGBA picture: transparent, with an opaque block from (left, top) to the given bottom.
function picture(size, { left = 8, top = 8, right = size - 8, bottom = size - 1, colour = [200, 120, 40] } = {}) {
  const rgba = new Uint8Array(size * size * 4);
  for (let y = top; y <= bottom; y++) {
    for (let x = left; x < right; x++) rgba.set([...colour, 255], (y * size + x) * 4);
  }
  return { width: size, height: size, hasAlpha: true, rgba };
}

test('decoder reads every filter type the same way', () => {
  const rows = [
    [10, 20, 30, 255, 40, 50, 60, 128],
    [70, 80, 90, 0, 15, 25, 35, 64],
    [1, 2, 3, 4, 250, 251, 252, 253],
  ];
  for (const filter of [0, 1, 2, 3, 4]) {
    const image = decodePng(encodePng({ width: 2, height: 3, colourType: 6, rows, filter }));
    assert.deepEqual([...image.rgba], rows.flat(), `filter ${filter}`);
    assert.equal(image.hasAlpha, true);
  }
});

test('decoder applies the palette, its transparency and packed 4-bit indices', () => {
  const palette = [[255, 0, 0], [0, 255, 0], [0, 0, 255]];
  const rows = [[0x01, 0x20]]; // indices 0, 1, 2, 0
  const image = decodePng(encodePng({ width: 4, height: 1, colourType: 3, bitDepth: 4, rows, palette, transparency: [0, 255, 77] }));
  assert.deepEqual([...image.rgba], [255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 255, 77, 255, 0, 0, 0]);
  assert.equal(image.hasAlpha, true);
});

test('decoder reports an RGB image without tRNS as having no alpha', () => {
  const image = decodePng(encodePng({ width: 1, height: 1, colourType: 2, rows: [[1, 2, 3]] }));
  assert.equal(image.hasAlpha, false);
  assert.deepEqual([...image.rgba], [1, 2, 3, 255]);
});

test('decoder refuses files that are not whole PNGs', () => {
  const good = encodePng({ width: 1, height: 1, colourType: 6, rows: [[0, 0, 0, 0]] });
  assert.throws(() => decodePng(Buffer.from('GIF89a and more bytes')), /not a PNG/);
  assert.throws(() => decodePng(good.subarray(0, good.length - 20)), /cut short|past the end/);
  assert.throws(() => decodePng(encodePng({ width: 1, height: 1, colourType: 6, rows: [[0, 0, 0, 0]], interlace: 1 })), /interlaced/);
});

test('a pet picture that is fine has no problems', () => {
  assert.deepEqual(framePictureProblems(picture(64), 64), []);
});

test('pet picture problems are found', () => {
  const cases = [
    { name: 'wrong size', image: picture(64), size: 32, expected: /expected 32×32/ },
    { name: 'no alpha channel', image: { ...picture(64), hasAlpha: false }, size: 64, expected: /no alpha/ },
    { name: 'opaque top-left corner', image: picture(64, { left: 0, top: 0 }), size: 64, expected: /top-left corner/ },
    { name: 'cut off at the right', image: picture(64, { right: 64 }), size: 64, expected: /touches the top, left or right edge/ },
    { name: 'cut off at the top', image: picture(64, { top: 0, left: 10 }), size: 64, expected: /touches the top/ },
    { name: 'floating', image: picture(64, { bottom: 63 - FLOOR_MARGIN - 1 }), size: 64, expected: /floats 17 px/ },
    { name: 'empty', image: picture(64, { top: 70 }), size: 64, expected: /is empty/ },
  ];
  for (const { name, image, size, expected } of cases) {
    assert.match(framePictureProblems(image, size).join('; '), expected, name);
  }
});

// A block walking right one pixel per frame and back: a loop that closes smoothly.
function walkingLoop(count) {
  return Array.from({ length: count }, (_, i) => {
    const offset = i < count / 2 ? i : count - i;
    return picture(48, { left: 8 + offset, right: 24 + offset, top: 20 });
  });
}

test('a loop that closes smoothly passes', () => {
  const { problems, closing, typical } = loopProblems(walkingLoop(12));
  assert.deepEqual(problems, []);
  assert.ok(closing > 0 && closing <= typical * 1.01);
});

test('a loop whose last frame jumps back to the first is caught', () => {
  const frames = Array.from({ length: 12 }, (_, i) => picture(48, { left: 8 + i, right: 24 + i, top: 20 }));
  assert.match(loopProblems(frames).problems.join(), /jumps from the last frame to the first/);
});

test('a loop of identical frames does not move', () => {
  const frames = Array.from({ length: 5 }, () => picture(48));
  assert.match(loopProblems(frames).problems.join(), /does not move/);
});

test('frame difference is zero for equal frames and ignores colour under full transparency', () => {
  const a = picture(32);
  const b = picture(32);
  b.rgba.set([9, 9, 9, 0], 0); // colour changed where alpha is 0
  assert.equal(frameDifference(a.rgba, b.rgba), 0);
  const c = picture(32, { colour: [0, 0, 0] });
  assert.ok(frameDifference(a.rgba, c.rgba) > 0.1);
});

function iconImage(size, paint) {
  const rgba = new Uint8Array(size * size * 4);
  for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) rgba.set(paint(x, y), (y * size + x) * 4);
  return { width: size, height: size, hasAlpha: true, rgba };
}

test('pixel icons must be crisp cells of two pixels', () => {
  const crisp = iconImage(30, (x, y) => ((x >> 1) === (y >> 1) && x > 1 ? [90, 60, 50, 255] : [0, 0, 0, 0]));
  assert.deepEqual(pixelIconProblems(crisp, 30), []);
  const blurred = iconImage(30, (x, y) => (x === 10 && y === 10 ? [90, 60, 50, 128] : [0, 0, 0, 0]));
  assert.match(pixelIconProblems(blurred, 30).join(), /half transparent/);
  const offGrid = iconImage(30, (x, y) => (x === 11 && y === 10 ? [90, 60, 50, 255] : [0, 0, 0, 0]));
  assert.match(pixelIconProblems(offGrid, 30).join(), /breaks its 2×2 cell/);
  assert.match(pixelIconProblems(iconImage(30, () => [0, 0, 0, 0]), 30).join(), /is empty/);
  assert.match(pixelIconProblems(crisp, 32).join(), /expected 32×32/);
});

function oggPage(granule, payload) {
  const header = Buffer.alloc(27);
  header.write('OggS', 0, 'latin1');
  header.writeBigUInt64LE(BigInt(granule), 6);
  header[26] = 1;
  return Buffer.concat([header, Buffer.from([payload.length]), payload]);
}

test('sound duration comes from the Vorbis sample rate and the last granule position', () => {
  const identification = Buffer.alloc(30);
  identification[0] = 1;
  identification.write('vorbis', 1, 'latin1');
  identification.writeUInt32LE(44100, 12);
  const clip = Buffer.concat([oggPage(0, identification), oggPage(0, Buffer.alloc(40)), oggPage(22050, Buffer.alloc(40))]);
  assert.equal(oggVorbisSeconds(clip), 0.5);
  assert.throws(() => oggVorbisSeconds(Buffer.alloc(100)), /not an Ogg file/);
  const opus = Buffer.from(identification);
  opus.write('opusxx', 1, 'latin1');
  assert.throws(() => oggVorbisSeconds(Buffer.concat([oggPage(0, opus), oggPage(100, Buffer.alloc(40))])), /not Vorbis/);
});
