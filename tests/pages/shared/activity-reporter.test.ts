import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
  ActivityReporter,
  UPDATE_ACTIVITY_KEY as ACTIVITY_STORAGE_KEY,
} from '../../../pages/src/shared/update-coordination';
import { testTimers } from '../support/pet-fakes';

function storage(initial?: string) {
  const values = new Map<string, string>();
  if (initial !== undefined) values.set(ACTIVITY_STORAGE_KEY, initial);
  return {
    getItem: (key: string) => values.get(key) ?? null,
    setItem: (key: string, value: string) => void values.set(key, value),
    map: () => JSON.parse(values.get(ACTIVITY_STORAGE_KEY) ?? 'null') as unknown,
  };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('a busy report', () => {
  it('writes its heartbeat while busy, beside the other windows, and clears on idle', () => {
    const store = storage(JSON.stringify({ 'desktop-main': 5, 'desktop-chat': 1 }));
    const reporter = new ActivityReporter('desktop-chat', {
      storage: store,
      timers: testTimers,
      now: () => Date.now(),
    });
    expect(store.map()).toEqual({ 'desktop-main': 5 });
    reporter.setBusy(true);
    expect(store.map()).toEqual({ 'desktop-main': 5, 'desktop-chat': 1_000_000 });
    vi.advanceTimersByTime(14_999);
    expect(store.map()).toEqual({ 'desktop-main': 5, 'desktop-chat': 1_000_000 });
    vi.advanceTimersByTime(1);
    expect(store.map()).toEqual({ 'desktop-main': 5, 'desktop-chat': 1_015_000 });
    reporter.setBusy(false);
    vi.advanceTimersByTime(60_000);
    expect(store.map()).toEqual({ 'desktop-main': 5 });
  });

  it('survives an unreadable map and a storage that refuses writes', () => {
    const store = storage('{not json');
    const reporter = new ActivityReporter('desktop-chat', {
      storage: store,
      timers: testTimers,
      now: () => 7,
    });
    reporter.setBusy(true);
    expect(store.map()).toEqual({ 'desktop-chat': 7 });
    const refusing = new ActivityReporter('desktop-chat', {
      storage: {
        getItem: () => null,
        setItem: () => {
          throw new Error('quota');
        },
      },
      timers: testTimers,
      now: () => 7,
    });
    expect(() => refusing.setBusy(true)).not.toThrow();
    refusing.dispose();
    reporter.dispose();
    vi.advanceTimersByTime(30_000);
    expect(store.map()).toEqual({});
  });
});
