// The interface sounds, synthesised with sox: soft sine notes with a faint octave for a little
// sparkle, an 8 ms rounded attack (no click) and an exponential decay, with a touch of room.
import { execFile } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const RATE = '44100';

const note = {
  G5: 783.99,
  A5: 880.0,
  C6: 1046.5,
  E6: 1318.51,
  G6: 1567.98,
  C7: 2093.0,
};

// Each sound: notes as [pitch, start (s), length (s), level (dB)], and its overall peak level.
export const recipes = {
  // a quick soft tick for taps
  tap: { notes: [['G6', 0, 0.055, 0]], peak: -8 },
  // rising two notes: something opens
  open: { notes: [['G5', 0, 0.12, -2], ['C6', 0.065, 0.18, 0]], peak: -5 },
  // the same two notes falling: something closes
  close: { notes: [['C6', 0, 0.12, -2], ['G5', 0.065, 0.18, 0]], peak: -6 },
  // a bright little major arpeggio: done, liked, chosen
  confirm: { notes: [['C6', 0, 0.13, -3], ['E6', 0.06, 0.13, -2], ['G6', 0.12, 0.26, 0]], peak: -5 },
  // a gentle two-tone chime for something that happened
  event: { notes: [['E6', 0, 0.34, 0], ['C6', 0.16, 0.46, -1]], peak: -5 },
};

async function sox(args) {
  // -R: repeatable (fixed seeds for dither and the Ogg stream), so regenerating changes nothing
  await run('sox', ['-R', ...args]);
}

export async function synthesise(name, outFile) {
  const recipe = recipes[name];
  if (!recipe) throw new Error(`no sound named ${name}`);
  const dir = await mkdtemp(join(tmpdir(), 'purrlo-sound-'));
  try {
    const parts = [];
    let index = 0;
    for (const [pitch, start, length, level] of recipe.notes) {
      for (const [multiple, extra] of [
        [1, 0],
        [2, -16],
      ]) {
        const file = join(dir, `${index++}.wav`);
        const frequency = note[pitch] * multiple;
        await sox(['-n', '-r', RATE, '-c', '1', '-b', '16', file, 'synth', String(length), 'sine', String(frequency),
          'fade', 'h', '0.008', 'fade', 'l', '0', String(length), String(length - 0.008), 'gain', String(level + extra - 6), 'pad', String(start)]);
        parts.push(file);
      }
    }
    const mixed = join(dir, 'mixed.wav');
    const tail = 0.08;
    const total = Math.max(...recipe.notes.map(([, start, length]) => start + length)) + tail;
    await sox(['-m', ...parts, mixed]);
    // a small room tail, then the level, then a short fade so the tail ends in silence
    await sox([mixed, '-C', '4', outFile, 'pad', '0', String(tail), 'reverb', '12', '50', '40', '100', '0', '0', 'norm', String(recipe.peak),
      'fade', 'q', '0', total.toFixed(3), '0.03']);
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}
