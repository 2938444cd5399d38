import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { BuiltInFrameSet } from '../../../../pages/src/pet/drawing/built-in-frames';
import { BuiltInSequence } from '../../../../pages/src/pet/drawing/built-in-sequence';
import { deferred, settle, testTimers } from '../../support/pet-fakes';

function frameSet(key: string, count: number, playedIntervalMs = 100): BuiltInFrameSet {
  return {
    key,
    sources: Array.from({ length: count }, (_, index) => `${key}/${index}.png`),
    baseIntervalMs: playedIntervalMs,
    playedIntervalMs,
  };
}

function setUp(decode: (source: string) => Promise<unknown> = async () => ({})) {
  const shown: (string | null)[] = [];
  const decoded: string[] = [];
  const sequence = new BuiltInSequence({
    timers: testTimers,
    decode: (source) => {
      decoded.push(source);
      return decode(source);
    },
    show: (source) => shown.push(source),
  });
  return { sequence, shown, decoded };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('a stock image sequence', () => {
  it('frees the frames of a set it leaves and of a set overtaken while decoding', async () => {
    const released: unknown[] = [];
    const gates = new Map<string, ReturnType<typeof deferred<unknown>>>();
    const sequence = new BuiltInSequence({
      timers: testTimers,
      decode: (source) => {
        if (!source.startsWith('slow/')) return Promise.resolve(`bitmap ${source}`);
        const gate = deferred<unknown>();
        gates.set(source, gate);
        return gate.promise;
      },
      show: () => undefined,
      release: (decoded) => released.push(decoded),
    });
    await sequence.select(frameSet('cat', 2));
    const slow = sequence.select(frameSet('slow', 2));
    expect(released).toEqual(['bitmap cat/0.png', 'bitmap cat/1.png']);
    void sequence.select(frameSet('dog', 1));
    for (const gate of gates.values()) gate.resolve('bitmap slow');
    await slow;
    await settle();
    expect(released).toEqual([
      'bitmap cat/0.png',
      'bitmap cat/1.png',
      'bitmap slow',
      'bitmap slow',
    ]);
  });

  it('shows the first frame once it decodes and advances only after every frame has', async () => {
    const gates = new Map<string, ReturnType<typeof deferred<unknown>>>();
    const { sequence, shown, decoded } = setUp((source) => {
      const gate = deferred<unknown>();
      gates.set(source, gate);
      return gate.promise;
    });
    void sequence.select(frameSet('cat', 3));
    expect(decoded).toEqual(['cat/0.png', 'cat/1.png', 'cat/2.png']);
    gates.get('cat/2.png')!.resolve({});
    await settle();
    expect(shown).toEqual([]);
    gates.get('cat/0.png')!.resolve({});
    await settle();
    expect(shown).toEqual(['cat/0.png']);
    vi.advanceTimersByTime(500);
    expect(shown).toEqual(['cat/0.png']);
    gates.get('cat/1.png')!.resolve({});
    await settle();
    expect(shown).toEqual(['cat/0.png']);
    vi.advanceTimersByTime(99);
    expect(shown).toHaveLength(1);
    vi.advanceTimersByTime(1 + 100 + 100 + 100);
    expect(shown).toEqual(['cat/0.png', 'cat/1.png', 'cat/2.png', 'cat/0.png', 'cat/1.png']);
  });

  it('leaves a frame that did not decode empty and keeps running', async () => {
    const { sequence, shown } = setUp(async (source) => {
      if (source.endsWith('1.png')) throw new Error('broken');
      return {};
    });
    await sequence.select(frameSet('dog', 3, 208));
    vi.advanceTimersByTime(208 * 3);
    expect(shown).toEqual(['dog/0.png', null, 'dog/2.png', 'dog/0.png']);
  });

  it('drops a set whose decoding finishes after another set was chosen', async () => {
    const slow = deferred<unknown>();
    const { sequence, shown } = setUp((source) =>
      source.startsWith('typing') ? slow.promise : Promise.resolve({}),
    );
    const typing = sequence.select(frameSet('typing', 1, 34));
    await sequence.select(frameSet('idle', 2, 152));
    slow.resolve({});
    await typing;
    vi.advanceTimersByTime(152);
    expect(shown).toEqual(['idle/0.png', 'idle/1.png']);
    expect(sequence.playingKey).toBe('idle');
  });

  it('keeps running undisturbed when the same set is chosen again', async () => {
    const { sequence, shown, decoded } = setUp();
    await sequence.select(frameSet('cat', 4));
    vi.advanceTimersByTime(200);
    await sequence.select(frameSet('cat', 4));
    vi.advanceTimersByTime(100);
    expect(shown).toEqual(['cat/0.png', 'cat/1.png', 'cat/2.png', 'cat/3.png']);
    expect(decoded).toHaveLength(4);
    expect(sequence.frameIndex).toBe(3);
  });

  it('starts a newly chosen set from its first frame and stops on request', async () => {
    const { sequence, shown } = setUp();
    await sequence.select(frameSet('cat', 4));
    vi.advanceTimersByTime(200);
    await sequence.select(frameSet('typing', 3, 34));
    expect(sequence.frameIndex).toBe(0);
    expect(shown.at(-1)).toBe('typing/0.png');
    sequence.stop();
    expect(vi.getTimerCount()).toBe(0);
  });
});
