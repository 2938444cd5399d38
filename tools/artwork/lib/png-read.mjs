// A small PNG reader (no dependencies beyond node:zlib) that decodes any non-interlaced PNG into
// 8-bit RGBA, so the artwork check runs without the generator's packages.
import { inflateSync } from 'node:zlib';

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const CHANNELS = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

export class PngError extends Error {}

export function readChunks(bytes) {
  if (bytes.length < 8 || !bytes.subarray(0, 8).equals(SIGNATURE)) throw new PngError('not a PNG file');
  const chunks = [];
  let offset = 8;
  while (offset + 8 <= bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString('latin1', offset + 4, offset + 8);
    if (offset + 12 + length > bytes.length) throw new PngError(`chunk ${type} runs past the end of the file`);
    chunks.push({ type, data: bytes.subarray(offset + 8, offset + 8 + length) });
    offset += 12 + length;
    if (type === 'IEND') return chunks;
  }
  throw new PngError('no IEND chunk: the file is cut short');
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

function unfilter(data, height, stride, bytesPerPixel) {
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = data[y * (stride + 1)];
    const line = data.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = y * stride;
    const prev = row - stride;
    for (let x = 0; x < stride; x++) {
      const left = x >= bytesPerPixel ? out[row + x - bytesPerPixel] : 0;
      const up = y > 0 ? out[prev + x] : 0;
      const upLeft = y > 0 && x >= bytesPerPixel ? out[prev + x - bytesPerPixel] : 0;
      let value;
      switch (filter) {
        case 0: value = line[x]; break;
        case 1: value = line[x] + left; break;
        case 2: value = line[x] + up; break;
        case 3: value = line[x] + ((left + up) >> 1); break;
        case 4: value = line[x] + paeth(left, up, upLeft); break;
        default: throw new PngError(`unknown filter type ${filter} on row ${y}`);
      }
      out[row + x] = value & 0xff;
    }
  }
  return out;
}

// Returns { width, height, colourType, bitDepth, hasAlpha, rgba } with rgba a Uint8Array of w*h*4.
export function decodePng(bytes) {
  const chunks = readChunks(bytes);
  const header = chunks[0];
  if (header?.type !== 'IHDR') throw new PngError('the first chunk is not IHDR');
  const width = header.data.readUInt32BE(0);
  const height = header.data.readUInt32BE(4);
  const bitDepth = header.data[8];
  const colourType = header.data[9];
  const interlace = header.data[12];
  const channels = CHANNELS[colourType];
  if (!channels) throw new PngError(`unknown colour type ${colourType}`);
  if (interlace !== 0) throw new PngError('interlaced PNGs are not expected here');
  const palette = chunks.find((c) => c.type === 'PLTE')?.data;
  const transparency = chunks.find((c) => c.type === 'tRNS')?.data;
  if (colourType === 3 && !palette) throw new PngError('palette image without PLTE');
  const compressed = Buffer.concat(chunks.filter((c) => c.type === 'IDAT').map((c) => c.data));
  const bitsPerPixel = channels * bitDepth;
  const stride = Math.ceil((width * bitsPerPixel) / 8);
  let raw;
  try {
    raw = inflateSync(compressed);
  } catch (error) {
    throw new PngError(`image data does not inflate: ${error.message}`);
  }
  if (raw.length < height * (stride + 1)) throw new PngError('image data is shorter than the image');
  const pixels = unfilter(raw, height, stride, Math.max(1, bitsPerPixel >> 3));

  const sample = (rowStart, index) => {
    if (bitDepth === 8) return pixels[rowStart + index];
    if (bitDepth === 16) return pixels[rowStart + index * 2];
    const bitOffset = index * bitDepth;
    const byte = pixels[rowStart + (bitOffset >> 3)];
    return (byte >> (8 - bitDepth - (bitOffset & 7))) & ((1 << bitDepth) - 1);
  };
  const scale = bitDepth < 8 && colourType !== 3 ? 255 / ((1 << bitDepth) - 1) : 1;
  const rgba = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    const rowStart = y * stride;
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      const s = (i) => sample(rowStart, x * channels + i);
      if (colourType === 3) {
        const entry = s(0);
        rgba[o] = palette[entry * 3];
        rgba[o + 1] = palette[entry * 3 + 1];
        rgba[o + 2] = palette[entry * 3 + 2];
        rgba[o + 3] = transparency && entry < transparency.length ? transparency[entry] : 255;
      } else if (colourType === 0 || colourType === 4) {
        const grey = s(0);
        rgba[o] = rgba[o + 1] = rgba[o + 2] = grey * scale;
        // a grey image with tRNS names one fully transparent grey level
        const keyed = colourType === 0 && transparency && grey === transparency.readUInt16BE(0) >> (bitDepth === 16 ? 8 : 0);
        rgba[o + 3] = colourType === 4 ? s(1) * scale : keyed ? 0 : 255;
      } else {
        rgba[o] = s(0);
        rgba[o + 1] = s(1);
        rgba[o + 2] = s(2);
        const shift = bitDepth === 16 ? 8 : 0;
        const keyed =
          colourType === 2 &&
          transparency &&
          rgba[o] === transparency.readUInt16BE(0) >> shift &&
          rgba[o + 1] === transparency.readUInt16BE(2) >> shift &&
          rgba[o + 2] === transparency.readUInt16BE(4) >> shift;
        rgba[o + 3] = colourType === 6 ? s(3) : keyed ? 0 : 255;
      }
    }
  }
  const hasAlpha = colourType === 4 || colourType === 6 || Boolean(transparency);
  return { width, height, colourType, bitDepth, hasAlpha, rgba };
}
