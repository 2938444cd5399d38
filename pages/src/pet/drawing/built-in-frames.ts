// The stock characters' image sequences that ship with the pet page.

import type { Species } from '../model/appearance';

export interface BuiltInFrameSet {
  // Identifies the set, so a re-selection of the same set changes nothing.
  key: string;
  // Relative to the pet page.
  sources: readonly string[];
  baseIntervalMs: number;
  playedIntervalMs: number;
}

// The stock artwork is drawn for a quicker pace than the pet should keep on the desktop.
export function playedInterval(baseIntervalMs: number): number {
  return Math.round(baseIntervalMs * 1.6);
}

function numbered(count: number, first: number, digits: number, name: (n: string) => string) {
  return Array.from({ length: count }, (_, index) =>
    name(String(first + index).padStart(digits, '0')),
  );
}

function frameSet(key: string, sources: string[], baseIntervalMs: number): BuiltInFrameSet {
  return { key, sources, baseIntervalMs, playedIntervalMs: playedInterval(baseIntervalMs) };
}

const CAT_TYPING = frameSet(
  'varidora/typing',
  numbered(90, 1, 4, (n) => `pet/varidora/typing-h3/frame_${n}.png`),
  21,
);
const CAT_EVERYDAY = frameSet(
  'varidora/everyday',
  numbered(25, 0, 3, (n) => `pet/varidora/petting/${n}.png`),
  95,
);
const DOG_TYPING = frameSet(
  'varidora-dog/typing',
  numbered(90, 1, 4, (n) => `pet-frames-dog/varidora-dog/typing-h3/frame_${n}.png`),
  21,
);
const DOG_EVERYDAY = frameSet(
  'varidora-dog/everyday',
  numbered(8, 1, 2, (n) => `pet-frames-dog/varidora-dog/idle/key-${n}.png`),
  130,
);

// A custom pack that cannot be drawn falls back to the cat's sets.
export function builtInFrameSet(species: Species, animation: string): BuiltInFrameSet {
  const typing = animation === 'typing';
  if (species === 'varidora-dog') return typing ? DOG_TYPING : DOG_EVERYDAY;
  return typing ? CAT_TYPING : CAT_EVERYDAY;
}
