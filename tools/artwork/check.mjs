// Checks the committed stock artwork: every file the pages expect exists and is what it must be.
// Frames: 640 px square PNGs with alpha, transparent corners, the pet fully inside the frame and
// standing on its bottom edge, real motion, and loops whose last frame leads into the first without
// a jump. Icons: crisp pixel art of the right size. Sounds: short Ogg Vorbis clips.
//
//   node tools/artwork/check.mjs [--verbose]
//
// Needs nothing beyond Node itself. Exit status 1 when anything fails.
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { appIcons, FRAME_SIZE, ICON_SCALE, icons, loops, sounds, stills } from './lib/manifest.mjs';
import { decodePng } from './lib/png-read.mjs';

// A loop may close with a step up to this many times its median step between neighbouring frames.
export const LOOP_CLOSE_FACTOR = 1.6;
// Below this mean difference (fraction of full scale) two frames count as the same picture.
export const STILL_DIFFERENCE = 0.0005;
// The pet stands on the bottom edge: its lowest solid row lies within this many pixels of it.
export const FLOOR_MARGIN = 16;
export const SOUND_SECONDS = [0.03, 1.0];

const SOLID = 128;
const CLEAR = 8;

// Mean absolute difference of premultiplied RGBA, as a fraction of full scale.
export function frameDifference(a, b) {
  if (a.length !== b.length) return 1;
  let total = 0;
  for (let i = 0; i < a.length; i += 4) {
    const alphaA = a[i + 3];
    const alphaB = b[i + 3];
    total += Math.abs(alphaA - alphaB) * 255;
    for (let c = 0; c < 3; c++) total += Math.abs(a[i + c] * alphaA - b[i + c] * alphaB);
  }
  return total / (a.length * 255 * 255);
}

function median(values) {
  const sorted = [...values].sort((x, y) => x - y);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// Problems with one pet picture, as texts (empty when it is fine).
export function framePictureProblems(image, size = FRAME_SIZE) {
  const problems = [];
  const { width, height, rgba } = image;
  if (width !== size || height !== size) problems.push(`is ${width}×${height}, expected ${size}×${size}`);
  if (!image.hasAlpha) problems.push('has no alpha channel');
  const alpha = (x, y) => rgba[(y * width + x) * 4 + 3];
  if (alpha(0, 0) !== 0) problems.push('top-left corner is not transparent');
  if (alpha(width - 1, 0) !== 0) problems.push('top-right corner is not transparent');
  let edge = false;
  for (let i = 0; i < width && !edge; i++) edge = alpha(i, 0) > CLEAR;
  for (let i = 0; i < height && !edge; i++) edge = alpha(0, i) > CLEAR || alpha(width - 1, i) > CLEAR;
  if (edge) problems.push('the pet touches the top, left or right edge (it is cut off)');
  let lowest = -1;
  for (let y = height - 1; y >= 0 && lowest < 0; y--) {
    for (let x = 0; x < width; x++) {
      if (alpha(x, y) >= SOLID) {
        lowest = y;
        break;
      }
    }
  }
  if (lowest < 0) problems.push('is empty');
  else if (lowest < height - FLOOR_MARGIN) problems.push(`floats ${height - 1 - lowest} px above the bottom edge`);
  return problems;
}

// Problems with a loop of decoded frames: no motion at all, or a jump from the last to the first.
export function loopProblems(frames) {
  const steps = frames.slice(1).map((frame, i) => frameDifference(frames[i].rgba, frame.rgba));
  const closing = frameDifference(frames[frames.length - 1].rgba, frames[0].rgba);
  const problems = [];
  const typical = median(steps);
  if (Math.max(...steps, closing) < STILL_DIFFERENCE) problems.push('does not move');
  else if (closing > LOOP_CLOSE_FACTOR * Math.max(typical, STILL_DIFFERENCE)) {
    problems.push(`jumps from the last frame to the first (${closing.toFixed(4)} against a median step of ${typical.toFixed(4)})`);
  }
  return { problems, steps, closing, typical };
}

export function pixelIconProblems(image, size) {
  const problems = [];
  const { width, height, rgba } = image;
  if (width !== size || height !== size) problems.push(`is ${width}×${height}, expected ${size}×${size}`);
  if (!image.hasAlpha) problems.push('has no alpha channel');
  if (rgba[3] !== 0) problems.push('top-left corner is not transparent');
  let opaque = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      if (rgba[o + 3] !== 0 && rgba[o + 3] !== 255) {
        problems.push(`pixel ${x},${y} is half transparent (blurred, not crisp)`);
        return problems;
      }
      if (rgba[o + 3] === 255) opaque++;
      // every grid cell is ICON_SCALE × ICON_SCALE device pixels of one colour
      const cell = ((y - (y % ICON_SCALE)) * width + (x - (x % ICON_SCALE))) * 4;
      for (let c = 0; c < 4; c++) {
        if (rgba[o + c] !== rgba[cell + c]) {
          problems.push(`pixel ${x},${y} breaks its ${ICON_SCALE}×${ICON_SCALE} cell (not crisp)`);
          return problems;
        }
      }
    }
  }
  if (opaque === 0) problems.push('is empty');
  return problems;
}

// Duration of an Ogg Vorbis file from its identification header and the last page's granule.
export function oggVorbisSeconds(bytes) {
  if (bytes.length < 64 || bytes.toString('latin1', 0, 4) !== 'OggS') throw new Error('not an Ogg file');
  const segments = bytes[26];
  const packet = 27 + segments;
  if (bytes[packet] !== 1 || bytes.toString('latin1', packet + 1, packet + 7) !== 'vorbis') {
    throw new Error('the Ogg stream is not Vorbis');
  }
  const sampleRate = bytes.readUInt32LE(packet + 12);
  const last = bytes.lastIndexOf('OggS', bytes.length - 27, 'latin1');
  const granule = Number(bytes.readBigUInt64LE(last + 6));
  if (!sampleRate) throw new Error('sample rate is 0');
  return granule / sampleRate;
}

export function checkArtwork(root, report = () => {}) {
  const results = [];
  const record = (name, problems) => results.push({ name, problems });
  const load = (file) => {
    const path = join(root, file);
    if (!existsSync(path)) throw new Error('is missing');
    return readFileSync(path);
  };

  for (const loop of loops) {
    const frames = [];
    for (const file of loop.files) {
      try {
        const image = decodePng(load(file));
        record(file, framePictureProblems(image));
        frames.push(image);
      } catch (error) {
        record(file, [error.message]);
      }
    }
    if (frames.length === loop.files.length) {
      const { problems, steps, closing, typical } = loopProblems(frames);
      report(`${loop.name}: median step ${typical.toFixed(4)}, largest ${Math.max(...steps).toFixed(4)}, last→first ${closing.toFixed(4)}`);
      record(`${loop.name} loop`, problems);
    } else {
      record(`${loop.name} loop`, ['not every frame could be read']);
    }
  }
  for (const still of stills) {
    try {
      record(still.file, framePictureProblems(decodePng(load(still.file)), still.size));
    } catch (error) {
      record(still.file, [error.message]);
    }
  }
  for (const icon of icons) {
    try {
      record(icon.file, pixelIconProblems(decodePng(load(icon.file)), icon.size));
    } catch (error) {
      record(icon.file, [error.message]);
    }
  }
  let firstIcon;
  for (const icon of appIcons) {
    try {
      const bytes = load(icon.file);
      const image = decodePng(bytes);
      const problems = [];
      if (image.width !== icon.size || image.height !== icon.size) problems.push(`is ${image.width}×${image.height}, expected ${icon.size}×${icon.size}`);
      if (!image.hasAlpha || image.rgba[3] !== 0) problems.push('has no transparent corner');
      if (firstIcon && !firstIcon.equals(bytes)) problems.push(`differs from ${appIcons[0].file}`);
      firstIcon ??= bytes;
      record(icon.file, problems);
    } catch (error) {
      record(icon.file, [error.message]);
    }
  }
  for (const sound of sounds) {
    try {
      const seconds = oggVorbisSeconds(load(sound.file));
      report(`${sound.file}: ${seconds.toFixed(3)} s`);
      const [shortest, longest] = SOUND_SECONDS;
      record(sound.file, seconds < shortest || seconds > longest ? [`lasts ${seconds.toFixed(3)} s, expected ${shortest}–${longest} s`] : []);
    } catch (error) {
      record(sound.file, [error.message]);
    }
  }
  return results;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const verbose = process.argv.includes('--verbose');
  const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
  const results = checkArtwork(root, verbose ? (line) => console.log(line) : () => {});
  const failed = results.filter((r) => r.problems.length > 0);
  for (const result of failed) console.log(`FAIL ${result.name}: ${result.problems.join('; ')}`);
  console.log(`artwork: ${results.length - failed.length} passed, ${failed.length} failed`);
  process.exit(failed.length > 0 ? 1 : 0);
}
