import { describe, expect, it } from 'vitest';

import { builtInFrameSet, playedInterval } from '../../../../pages/src/pet/drawing/built-in-frames';

describe('the stock frame sets', () => {
  it.each([
    [21, 34],
    [95, 152],
    [130, 208],
    [10, 16],
    [0, 0],
  ])('play a %i ms base interval every %i ms', (base, played) => {
    expect(playedInterval(base)).toBe(played);
  });

  it.each([
    // species, animation → frames, played interval, first and last file
    ['varidora', 'idle', 25, 152, 'pet/varidora/petting/000.png', 'pet/varidora/petting/024.png'],
    ['varidora', 'rest', 25, 152, 'pet/varidora/petting/000.png', 'pet/varidora/petting/024.png'],
    [
      'varidora',
      'typing',
      90,
      34,
      'pet/varidora/typing-h3/frame_0001.png',
      'pet/varidora/typing-h3/frame_0090.png',
    ],
    [
      'varidora-dog',
      'walk',
      8,
      208,
      'pet-frames-dog/varidora-dog/idle/key-01.png',
      'pet-frames-dog/varidora-dog/idle/key-08.png',
    ],
    [
      'varidora-dog',
      'typing',
      90,
      34,
      'pet-frames-dog/varidora-dog/typing-h3/frame_0001.png',
      'pet-frames-dog/varidora-dog/typing-h3/frame_0090.png',
    ],
    // A custom pet that cannot be drawn falls back to the cat.
    ['custom', 'sleep', 25, 152, 'pet/varidora/petting/000.png', 'pet/varidora/petting/024.png'],
    [
      'custom',
      'typing',
      90,
      34,
      'pet/varidora/typing-h3/frame_0001.png',
      'pet/varidora/typing-h3/frame_0090.png',
    ],
  ] as const)(
    '%s %s: %i frames every %i ms, %s … %s',
    (species, animation, count, ms, first, last) => {
      const set = builtInFrameSet(species, animation);
      expect(set.sources).toHaveLength(count);
      expect(set.playedIntervalMs).toBe(ms);
      expect(set.sources[0]).toBe(first);
      expect(set.sources.at(-1)).toBe(last);
      expect(new Set(set.sources).size).toBe(count);
    },
  );
});
