import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
  ActivityReporter,
  anyActivityBusy,
  UPDATE_ACTIVITY_KEY,
  UPDATE_STATE_KEY,
  UpdateCoordinator,
  type UpdateStateRecord,
  type UpdateStorage,
  type UpdaterOperations,
} from '../../../pages/src/shared/update-coordination';

const START = Date.UTC(2026, 11, 15, 8, 0, 0);

// Local storage as the pages share it, with every state record kept in the order written.
function memoryStorage() {
  const items = new Map<string, string>();
  const states: UpdateStateRecord[] = [];
  const storage: UpdateStorage = {
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => {
      items.set(key, value);
      if (key === UPDATE_STATE_KEY) states.push(JSON.parse(value) as UpdateStateRecord);
    },
    removeItem: (key) => {
      items.delete(key);
    },
  };
  const activity = () =>
    JSON.parse(items.get(UPDATE_ACTIVITY_KEY) ?? '{}') as Record<string, unknown>;
  return { storage, items, states, activity };
}

const timers = {
  setTimeout: (callback: () => void, ms: number) => setTimeout(callback, ms),
  clearTimeout: (handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (callback: () => void, ms: number) => setInterval(callback, ms),
  clearInterval: (handle: unknown) => clearInterval(handle as ReturnType<typeof setInterval>),
};

function reporter(storage: UpdateStorage, name: 'desktop-main' | 'desktop-chat' = 'desktop-chat') {
  let unload: (() => void) | null = null;
  const made = new ActivityReporter(name, {
    storage,
    now: () => Date.now(),
    timers,
    onUnload: (callback) => {
      unload = callback;
    },
  });
  return { reporter: made, unload: () => unload?.() };
}

beforeEach(() => {
  vi.useFakeTimers({ now: START });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('an activity reporter', () => {
  it('clears its key when made, beats while busy and clears it again when idle', async () => {
    const { storage, activity, items } = memoryStorage();
    items.set(UPDATE_ACTIVITY_KEY, JSON.stringify({ 'desktop-chat': START - 1000, other: START }));
    const { reporter: chat } = reporter(storage);
    expect(activity()).toEqual({ other: START });

    chat.setBusy(true);
    expect(activity()).toEqual({ other: START, 'desktop-chat': START });
    await vi.advanceTimersByTimeAsync(14999);
    expect(activity()['desktop-chat']).toBe(START);
    await vi.advanceTimersByTimeAsync(1);
    expect(activity()['desktop-chat']).toBe(START + 15000);
    await vi.advanceTimersByTimeAsync(15000);
    expect(activity()['desktop-chat']).toBe(START + 30000);

    chat.setBusy(false);
    expect(activity()).toEqual({ other: START });
    await vi.advanceTimersByTimeAsync(60000);
    expect(activity()).toEqual({ other: START });
  });

  it('writes nothing when the flag does not change, and leaves on unload', async () => {
    const { storage, activity } = memoryStorage();
    const { reporter: main, unload } = reporter(storage, 'desktop-main');
    main.setBusy(true);
    await vi.advanceTimersByTimeAsync(5000);
    main.setBusy(true);
    // A repeated "busy" neither rewrites the time nor restarts the heartbeat.
    expect(activity()['desktop-main']).toBe(START);
    await vi.advanceTimersByTimeAsync(10000);
    expect(activity()['desktop-main']).toBe(START + 15000);
    unload();
    expect(activity()).toEqual({});
    await vi.advanceTimersByTimeAsync(30000);
    expect(activity()).toEqual({});
  });

  it('never fails outwards when the storage does', () => {
    const broken: UpdateStorage = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('quota');
      },
      removeItem: () => {
        throw new Error('denied');
      },
    };
    const { reporter: chat } = reporter(broken);
    expect(() => chat.setBusy(true)).not.toThrow();
    expect(anyActivityBusy(broken, () => Date.now())).toBe(false);
  });
});

describe('the any-busy check', () => {
  it.each([
    {
      case: 'a fresh heartbeat',
      map: { 'desktop-chat': START - 45000 },
      busy: true,
      left: ['desktop-chat'],
    },
    { case: 'a heartbeat 50 s old', map: { 'desktop-chat': START - 50000 }, busy: false, left: [] },
    { case: 'a value that is no number', map: { 'desktop-main': '1' }, busy: false, left: [] },
    { case: 'null', map: { 'desktop-main': null }, busy: false, left: [] },
    {
      case: 'one stale, one fresh',
      map: { 'desktop-main': START - 46000, 'desktop-chat': START - 1000 },
      busy: true,
      left: ['desktop-chat'],
    },
    { case: 'nothing', map: {}, busy: false, left: [] },
  ])('$case', ({ map, busy, left }) => {
    const { storage, activity, items } = memoryStorage();
    items.set(UPDATE_ACTIVITY_KEY, JSON.stringify(map));
    expect(anyActivityBusy(storage, () => Date.now())).toBe(busy);
    expect(Object.keys(activity()).sort()).toEqual(left);
  });

  it.each(['not json', '[1,2]', '"text"', '5'])('reads %s as idle', (text) => {
    const { storage, items } = memoryStorage();
    items.set(UPDATE_ACTIVITY_KEY, text);
    expect(anyActivityBusy(storage, () => Date.now())).toBe(false);
  });
});

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: Error): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function setUp(options: { online?: boolean; update?: string | null } = {}) {
  const memory = memoryStorage();
  let online = options.online ?? true;
  const update = options.update === undefined ? '0.1.27' : options.update;
  const updater = {
    check: vi.fn<UpdaterOperations['check']>(async () => (update ? { version: update } : null)),
    download: vi.fn<UpdaterOperations['download']>(async () => undefined),
    install: vi.fn<UpdaterOperations['install']>(async () => undefined),
    relaunch: vi.fn<UpdaterOperations['relaunch']>(async () => undefined),
  };
  const warn = vi.fn();
  const coordinator = new UpdateCoordinator({
    storage: memory.storage,
    now: () => Date.now(),
    timers,
    updater,
    isOnline: () => online,
    warn,
  });
  const stages = () => memory.states.map((s) => s.stage);
  return {
    ...memory,
    coordinator,
    updater,
    warn,
    stages,
    goOnline: () => {
      online = true;
      coordinator.networkOnline();
    },
  };
}

const at = (ms: number) => new Date(START + ms).toISOString();

describe('the update coordinator', () => {
  it('records up-to-date and checks no more until the network comes back', async () => {
    const { coordinator, updater, states, goOnline } = setUp({ update: null });
    coordinator.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(updater.check).toHaveBeenCalledWith(10000);
    expect(states).toEqual([{ stage: 'up-to-date', at: at(0) }]);
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(updater.check).toHaveBeenCalledTimes(1);

    goOnline();
    await vi.advanceTimersByTimeAsync(1499);
    expect(updater.check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(updater.check).toHaveBeenCalledTimes(2);
  });

  it('downloads, waits a quiet 15 s, installs and restarts, recording every stage', async () => {
    const { coordinator, updater, states, stages } = setUp();
    coordinator.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(updater.download).toHaveBeenCalledWith(120000);
    expect(stages()).toEqual(['downloading', 'downloaded', 'waiting-for-idle']);
    expect(states[0]).toEqual({ stage: 'downloading', version: '0.1.27', at: at(0) });
    await vi.advanceTimersByTimeAsync(14999);
    expect(updater.install).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(stages().at(-1)).toBe('installing');
    expect(states.at(-1)).toEqual({ stage: 'installing', version: '0.1.27', at: at(15000) });
    expect(updater.install).toHaveBeenCalledTimes(1);
    expect(updater.relaunch).toHaveBeenCalledTimes(1);
    expect(updater.relaunch.mock.invocationCallOrder[0]).toBeGreaterThan(
      updater.install.mock.invocationCallOrder[0]!,
    );
  });

  it('installs 15 s after a 40 s chat reply ends, seen in 3 s steps', async () => {
    const { coordinator, updater, storage } = setUp();
    const { reporter: chat } = reporter(storage);
    chat.setBusy(true);
    coordinator.start();
    await vi.advanceTimersByTimeAsync(40000);
    chat.setBusy(false);
    // Busy seen at 39 s, idle first seen at 42 s, quiet enough at 57 s.
    await vi.advanceTimersByTimeAsync(16999);
    expect(updater.install).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(updater.install).toHaveBeenCalledTimes(1);
  });

  it('waits at most 2 minutes for a window that stays busy', async () => {
    const { coordinator, updater, storage } = setUp();
    const { reporter: main } = reporter(storage, 'desktop-main');
    main.setBusy(true);
    coordinator.start();
    await vi.advanceTimersByTimeAsync(119999);
    expect(updater.install).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(updater.install).toHaveBeenCalledTimes(1);
  });

  it('ignores a heartbeat left 50 s ago by a window that stopped', async () => {
    const { coordinator, updater, items, activity } = setUp();
    items.set(UPDATE_ACTIVITY_KEY, JSON.stringify({ 'desktop-chat': START - 50000 }));
    coordinator.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(activity()).toEqual({});
    await vi.advanceTimersByTimeAsync(15000);
    expect(updater.install).toHaveBeenCalledTimes(1);
  });

  it.each(['check', 'download', 'install', 'relaunch'] as const)(
    'records a failed %s and tries again after 5 minutes',
    async (step) => {
      const { coordinator, updater, states, warn } = setUp();
      const failure = new Error('更新包签名校验失败');
      updater[step].mockRejectedValueOnce(failure);
      coordinator.start();
      await vi.advanceTimersByTimeAsync(15000);
      expect(warn).toHaveBeenCalledWith('Desktop update check failed:', failure);
      const failed = states.find((s) => s.stage === 'failed');
      expect(failed).toEqual({
        stage: 'failed',
        error: '更新包签名校验失败',
        at: expect.any(String),
      });
      expect(coordinator.checking).toBe(false);
      expect(updater.check).toHaveBeenCalledTimes(1);
      const failedAt = Date.parse(failed!.at) - START;
      await vi.advanceTimersByTimeAsync(failedAt + 300000 - 15000 - 1);
      expect(updater.check).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(updater.check).toHaveBeenCalledTimes(2);
    },
  );

  it('makes no attempt offline, and checks 1.5 s after the network returns', async () => {
    const { coordinator, updater, states, goOnline } = setUp({ online: false, update: null });
    coordinator.start();
    await vi.advanceTimersByTimeAsync(60000);
    expect(updater.check).not.toHaveBeenCalled();
    expect(states).toEqual([]);
    goOnline();
    await vi.advanceTimersByTimeAsync(1500);
    expect(updater.check).toHaveBeenCalledTimes(1);
    // The pending 5-minute retry was replaced, not added to.
    await vi.advanceTimersByTimeAsync(600000);
    expect(updater.check).toHaveBeenCalledTimes(1);
  });

  it('retries every 5 minutes while offline', async () => {
    const { coordinator, updater } = setUp({ online: false });
    coordinator.start();
    await vi.advanceTimersByTimeAsync(900000);
    expect(updater.check).not.toHaveBeenCalled();
    // Still offline: each attempt only reschedules itself; the timer stays single.
    expect(vi.getTimerCount()).toBe(1);
  });

  it('does not start a second run while one is in progress', async () => {
    const { coordinator, updater, goOnline } = setUp();
    const slowCheck = deferred<{ version: string } | null>();
    updater.check.mockReturnValueOnce(slowCheck.promise);
    coordinator.start();
    await vi.advanceTimersByTimeAsync(0);
    goOnline();
    await vi.advanceTimersByTimeAsync(1500);
    expect(updater.check).toHaveBeenCalledTimes(1);
    void coordinator.run();
    expect(updater.check).toHaveBeenCalledTimes(1);
    slowCheck.resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(coordinator.checking).toBe(false);
  });
});
