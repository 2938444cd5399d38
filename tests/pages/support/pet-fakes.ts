// Stand-ins for the pet window's ports: Vitest's fake timers, a seeded random source, a host that
// records calls and answers from handlers, and images that "decode" by rule.

import type { CommandName } from '../../../pages/src/shared/host-protocol';
import { defaultPet, type PetEntry } from '../../../pages/src/pet/model/appearance';
import type { DecodedFrame } from '../../../pages/src/pet/drawing/custom-frames';
import type { Invoke, RandomSource, Timers } from '../../../pages/src/shared/ports';

// Uses whatever setTimeout is global when called, so vi.useFakeTimers() takes effect.
export const testTimers: Timers = {
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (callback, ms) => setInterval(callback, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

// mulberry32: small, fast and the same on every run.
export function seededRandom(seed: number): RandomSource {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Returns the given values in turn, then repeats the last.
export function scriptedRandom(...values: number[]): RandomSource {
  let next = 0;
  return () => values[Math.min(next++, values.length - 1)]!;
}

export interface RecordedCall {
  command: string;
  args: Record<string, unknown>;
}

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  invoke: Invoke;
  calls: RecordedCall[];
  callsOf(command: CommandName): Record<string, unknown>[];
  handle(command: CommandName, handler: Handler): void;
}

// Commands without a handler are refused, as by a host that does not offer them yet.
export function fakeHost(): FakeHost {
  const calls: RecordedCall[] = [];
  const handlers = new Map<string, Handler>();
  const invoke = (async (command: string, args?: Record<string, unknown>) => {
    calls.push({ command, args: args ?? {} });
    await Promise.resolve();
    const handler = handlers.get(command);
    if (!handler) throw new Error(`no command ${command}`);
    return handler(args ?? {});
  }) as Invoke;
  return {
    invoke,
    calls,
    callsOf: (command) => calls.filter((call) => call.command === command).map((c) => c.args),
    handle: (command, handler) => {
      handlers.set(command, handler);
    },
  };
}

// An image source decodes unless it contains "missing"; its size is given by "#WxH" or 200×200.
export async function fakeDecode(source: string): Promise<DecodedFrame> {
  await Promise.resolve();
  if (source.includes('missing')) throw new Error(`cannot decode ${source}`);
  const size = /#(\d+)x(\d+)$/.exec(source);
  const width = size ? Number(size[1]) : 200;
  const height = size ? Number(size[2]) : 200;
  return { source, image: { source } as unknown as CanvasImageSource, width, height };
}

// Lets every pending promise chain run (microtasks only; timers stay where they are).
export async function settle(rounds = 20): Promise<void> {
  for (let round = 0; round < rounds; round += 1) await Promise.resolve();
}

// A promise with its resolve and reject functions at hand.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<T>((done, fail) => {
    resolve = done;
    reject = fail;
  });
  return { promise, resolve, reject };
}

// A pet of the user's list, a cat with its pack ready unless the fields say otherwise.
export function pet(petIdentityId: string, fields: Partial<PetEntry> = {}): PetEntry {
  return {
    ...defaultPet(),
    id: `conv-${petIdentityId}`,
    petIdentityId,
    name: `宠物${petIdentityId}`,
    petType: 'cat',
    breed: '橘猫',
    animationReady: true,
    ...fields,
  };
}
