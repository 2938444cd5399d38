// Stands in for `host.ts` in the browser-test build (`vite build --mode fake-host`). It records
// every call, answers from handlers a test registers, and lets a test send events. Tests reach it
// as `window.__purrloFake`; setup functions queued in `window.__purrloFakeSetup` (for example by
// Playwright's addInitScript) run before any page code can call the host.

import type {
  CommandArgsParameter,
  CommandName,
  CommandResult,
  EventHandler,
  EventName,
  FileDialogOptions,
  AvailableUpdate,
  HostUpdater,
  HostWindow,
  Unlisten,
} from './host-protocol';
import { fileDialogArguments } from './host-shared';

export type * from './host-protocol';
export { convertFileSrc } from './host-shared';

export interface FakeCall {
  id: number;
  command: string;
  args: Record<string, unknown>;
}

// Answers a call: a value (or a promise of one) resolves it; a thrown Error or text rejects it
// with that message.
export type FakeHandler = (args: Record<string, unknown>) => unknown;

export interface PurrloFake {
  readonly calls: readonly FakeCall[];
  callsOf(command: string): Record<string, unknown>[];
  clearCalls(): void;
  handle(command: string, handler: FakeHandler): void;
  answer(command: string, value: unknown): void;
  fail(command: string, message: string): void;
  // Delivers an event like the host does; answers how many listeners received it.
  emit(event: string, payload?: unknown): number;
  listenerCount(event: string): number;
}

export type FakeSetup = (fake: PurrloFake) => void;

declare global {
  interface Window {
    __purrloFake?: PurrloFake;
    __purrloFakeSetup?: FakeSetup[];
  }
}

// What the toolkit commands answer until a test says otherwise.
const defaultHandlers: Record<string, FakeHandler> = {
  'toolkit:app_version': () => '0.1.26',
  'toolkit:window_outer_position': () => ({ x: 0, y: 0 }),
  'toolkit:window_scale_factor': () => 1,
  'toolkit:window_start_dragging': () => null,
  'toolkit:window_hide': () => null,
  'toolkit:window_set_title': () => null,
  'toolkit:window_sight': () => ({ seen: true, cutOut: false }),
  'toolkit:picture_shown': () => null,
  'toolkit:open_file_dialog': () => null,
  'toolkit:updater_check': () => null,
  'toolkit:updater_download': () => null,
  'toolkit:updater_install': () => null,
  'toolkit:process_relaunch': () => null,
};

const calls: FakeCall[] = [];
const handlers = new Map<string, FakeHandler>();
const listenersByEvent = new Map<string, Set<{ handler: (payload: unknown) => void }>>();
let lastCallId = 0;

// Values cross the real bridge as JSON; the fake copies them the same way.
function throughJson(value: unknown): unknown {
  return value === undefined ? null : (JSON.parse(JSON.stringify(value)) as unknown);
}

async function send(command: string, args: object): Promise<unknown> {
  const call: FakeCall = {
    id: ++lastCallId,
    command,
    args: throughJson(args) as Record<string, unknown>,
  };
  calls.push(call);
  // The real host never answers within the call.
  await Promise.resolve();
  const handler = handlers.get(command) ?? defaultHandlers[command];
  if (!handler) throw new Error(`fake host has no answer for ${command}`);
  try {
    return throughJson(await handler(call.args));
  } catch (error) {
    throw error instanceof Error ? new Error(error.message) : new Error(String(error));
  }
}

function emit(event: string, payload?: unknown): number {
  const listeners = listenersByEvent.get(event);
  if (!listeners) return 0;
  let reached = 0;
  for (const listener of [...listeners]) {
    if (!listeners.has(listener)) continue;
    reached += 1;
    try {
      listener.handler(throughJson(payload));
    } catch (error) {
      queueMicrotask(() => {
        throw error;
      });
    }
  }
  return reached;
}

export const fake: PurrloFake = {
  calls,
  callsOf: (command) => calls.filter((call) => call.command === command).map((call) => call.args),
  clearCalls: () => {
    calls.length = 0;
  },
  handle: (command, handler) => {
    handlers.set(command, handler);
  },
  answer: (command, value) => {
    handlers.set(command, () => value);
  },
  fail: (command, message) => {
    handlers.set(command, () => {
      throw new Error(message);
    });
  },
  emit,
  listenerCount: (event) => listenersByEvent.get(event)?.size ?? 0,
};

export function invoke<C extends CommandName>(
  command: C,
  ...args: CommandArgsParameter<C>
): Promise<CommandResult<C>> {
  return send(command, args[0] ?? {}) as Promise<CommandResult<C>>;
}

export function listen<E extends EventName>(event: E, handler: EventHandler<E>): Promise<Unlisten> {
  const listener = { handler: handler as (payload: unknown) => void };
  let listeners = listenersByEvent.get(event);
  if (!listeners) {
    listeners = new Set();
    listenersByEvent.set(event, listeners);
  }
  listeners.add(listener);
  return Promise.resolve(() => {
    listenersByEvent.get(event)?.delete(listener);
  });
}

const callingWindow: HostWindow = {
  outerPosition: async () =>
    (await send('toolkit:window_outer_position', {})) as { x: number; y: number },
  scaleFactor: async () => (await send('toolkit:window_scale_factor', {})) as number,
  startDragging: async () => {
    await send('toolkit:window_start_dragging', {});
  },
  hide: async () => {
    await send('toolkit:window_hide', {});
  },
  setTitle: async (title) => {
    await send('toolkit:window_set_title', { title });
  },
  sight: async () => (await send('toolkit:window_sight', {})) as { seen: boolean; cutOut: boolean },
  pictureShown: async (key) => {
    await send('toolkit:picture_shown', { key });
  },
};

export function currentWindow(): HostWindow {
  return callingWindow;
}

export async function appVersion(): Promise<string> {
  return (await send('toolkit:app_version', {})) as string;
}

export async function openFileDialog(options: FileDialogOptions): Promise<string | null> {
  return (await send('toolkit:open_file_dialog', fileDialogArguments(options))) as string | null;
}

export const updater: HostUpdater = {
  check: async (timeoutMs) =>
    (await send('toolkit:updater_check', { timeoutMs })) as AvailableUpdate | null,
  download: async (timeoutMs) => {
    await send('toolkit:updater_download', { timeoutMs });
  },
  install: async () => {
    await send('toolkit:updater_install', {});
  },
  relaunch: async () => {
    await send('toolkit:process_relaunch', {});
  },
};

window.__purrloFake = fake;
for (const setup of window.__purrloFakeSetup ?? []) setup(fake);
