// What the pet window's logic modules are given instead of reaching for globals, so tests can
// drive them with fake timers, a fixed clock and a seeded random source.

import type { invoke } from './host';

export type TimerHandle = unknown;

export interface Timers {
  setTimeout(callback: () => void, ms: number): TimerHandle;
  clearTimeout(handle: TimerHandle): void;
  setInterval(callback: () => void, ms: number): TimerHandle;
  clearInterval(handle: TimerHandle): void;
}

// Milliseconds on a monotonic clock.
export type Clock = () => number;

// A number in [0, 1), like Math.random.
export type RandomSource = () => number;

export type Invoke = typeof invoke;

// Picks one entry uniformly; the index is clamped so a source that returns 1 stays in range.
export function pickUniformly<T>(candidates: readonly T[], random: RandomSource): T {
  if (candidates.length === 0) throw new Error('nothing to pick from');
  const index = Math.min(candidates.length - 1, Math.floor(random() * candidates.length));
  return candidates[Math.max(0, index)]!;
}

export const browserTimers: Timers = {
  setTimeout: (callback, ms) => window.setTimeout(callback, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
  setInterval: (callback, ms) => window.setInterval(callback, ms),
  clearInterval: (handle) => window.clearInterval(handle as number),
};
