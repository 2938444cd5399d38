import { describe, expect, it } from 'vitest';

import {
  IMAGE_EFFECTS,
  LAYER_EFFECTS,
  MotionPlayer,
  easeInOut,
  motionAt,
} from '../../../../pages/src/pet/drawing/motion-effects';

describe('the motion effects', () => {
  it('ease in and out like CSS', () => {
    expect(easeInOut(0)).toBe(0);
    expect(easeInOut(1)).toBe(1);
    expect(easeInOut(0.5)).toBeCloseTo(0.5, 5);
    // cubic-bezier(0.42, 0, 0.58, 1) at a quarter of the time.
    expect(easeInOut(0.25)).toBeCloseTo(0.1291, 3);
    expect(easeInOut(0.75)).toBeCloseTo(0.8709, 3);
  });

  it.each([
    // [class, ms, expected parts]
    ['walk', 0, { translateY: 0 }],
    ['walk', 320, { translateY: -3 }],
    ['walk', 640, { translateY: 0 }],
    ['walk', 480, { translateY: -1.5 }],
    ['curious', 900, { translateY: -3, rotate: 4 }],
    ['rest', 0, { translateY: 5, rotate: -3, scaleY: 0.97 }],
    ['rest', 2600, { translateY: 8, rotate: 2, scaleY: 0.94 }],
    ['happy', 420, { translateY: -10, rotate: 2 }],
    ['stretch', 675, { translateY: 7, scaleX: 1.12, scaleY: 0.9 }],
    ['stretch', 1050, { translateY: -4, scaleX: 0.96, scaleY: 1.05 }],
    ['stretch', 1500 + 675, { translateY: 7, scaleX: 1.12, scaleY: 0.9 }],
  ] as const)('%s at %i ms', (name, ms, expected) => {
    const parts = motionAt(IMAGE_EFFECTS[name]!, ms)!;
    for (const [part, value] of Object.entries(expected)) {
      expect(parts[part as keyof typeof parts]).toBeCloseTo(value, 5);
    }
  });

  it('ends a stretch after two rounds and holds the roam turn at its end', () => {
    expect(motionAt(IMAGE_EFFECTS.stretch!, 3000)).toBeNull();
    expect(motionAt(LAYER_EFFECTS.roam!, 1500)).toMatchObject({ translateX: -34 });
    expect(motionAt(LAYER_EFFECTS.roam!, 9000)).toMatchObject({ translateX: 24, scaleX: -1 });
  });
});

function player(ratio = 1) {
  let now = 0;
  let pending: (() => void) | null = null;
  const applied: [string, string][] = [];
  const motion = new MotionPlayer({
    clock: () => now,
    requestFrame: (callback) => {
      pending = callback;
      return 1;
    },
    cancelFrame: () => {
      pending = null;
    },
    apply: (image, layer) => applied.push([image, layer]),
    pixelRatio: () => ratio,
    petSize: () => 280,
  });
  // Display refreshes at 60 Hz for `ms`; answers how many were asked for.
  const refresh = (ms: number) => {
    let frames = 0;
    for (let at = 0; at < ms; at += 1000 / 60) {
      now += 1000 / 60;
      const callback = pending;
      pending = null;
      if (!callback) break;
      frames += 1;
      callback();
    }
    return frames;
  };
  return { motion, applied, refresh, pending: () => pending };
}

describe('the motion player', () => {
  it('repaints a slow sway only when the pet has moved by half a device pixel', () => {
    const { motion, applied, refresh } = player();
    motion.play('rest');
    const frames = refresh(2600);
    expect(frames).toBeGreaterThan(150);
    expect(applied.length).toBeGreaterThan(10);
    expect(applied.length).toBeLessThan(frames * 0.6);
  });

  it('moves in finer steps on a 2x display', () => {
    const single = player(1);
    single.motion.play('rest');
    single.refresh(2600);
    const double = player(2);
    double.motion.play('rest');
    double.refresh(2600);
    expect(double.applied.length).toBeGreaterThan(single.applied.length);
  });

  it('asks for no display refresh without a motion, after a finite one or while paused', () => {
    const idle = player();
    idle.motion.play('idle');
    expect(idle.pending()).toBeNull();
    expect(idle.applied).toEqual([['', '']]);

    const stretch = player();
    stretch.motion.play('stretch');
    stretch.refresh(3100);
    expect(stretch.pending()).toBeNull();
    expect(stretch.applied.at(-1)).toEqual(['', '']);

    const paused = player();
    paused.motion.play('happy');
    paused.motion.setPaused(true);
    expect(paused.pending()).toBeNull();
    paused.motion.setPaused(false);
    expect(paused.pending()).not.toBeNull();
  });
});
