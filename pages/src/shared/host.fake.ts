// The host's end of the bridge, faked for the browser-test build (`vite build --mode fake-host`
// loads it ahead of `host.ts`), so the pages run the real bridge over it. It takes the calls
// `host.ts` sends, records them and answers through `window.__PURRLO__.reply` from handlers a test
// registers; a test's events go out through `window.__PURRLO__.emit`. Tests reach it as
// `window.__purrloFake`; setup functions queued in `window.__purrloFakeSetup` (for example by
// Playwright's addInitScript) run before any page code can call the host.

import type { CommandMap, ToolkitCommandMap } from './host-protocol';
import { INVOKE_EVENT } from './host-shared';

export interface FakeCall {
  // null for a notice, which the host runs without answering.
  id: number | null;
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
  // Delivers an event like the host does.
  emit(event: string, payload?: unknown): void;
}

export type FakeSetup = (fake: PurrloFake) => void;

declare global {
  interface Window {
    __purrloFake?: PurrloFake;
    __purrloFakeSetup?: FakeSetup[];
  }
}

// What the toolkit commands (and the few host commands every page asks at start) answer until a
// test says otherwise.
const defaultHandlers: Record<keyof ToolkitCommandMap, FakeHandler> &
  Partial<Record<keyof CommandMap, FakeHandler>> = {
  'toolkit:app_version': () => '0.1.26',
  about_this_install: () => ({ platform: 'Linux', updatedByPackageManager: false }),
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

// Values cross the real bridge as JSON; the fake copies them the same way.
function throughJson(value: unknown): unknown {
  return value === undefined ? null : (JSON.parse(JSON.stringify(value)) as unknown);
}

function bridge() {
  const installed = window.__PURRLO__;
  if (!installed) throw new Error('fake host: the bridge is not loaded');
  return installed;
}

async function answer(call: FakeCall): Promise<void> {
  // The real host never answers within the call.
  await Promise.resolve();
  const handler =
    handlers.get(call.command) ?? (defaultHandlers as Record<string, FakeHandler>)[call.command];
  let ok = true;
  let value: unknown;
  try {
    if (!handler) throw new Error(`fake host has no answer for ${call.command}`);
    value = throughJson(await handler(call.args));
  } catch (error) {
    ok = false;
    value = error instanceof Error ? error.message : String(error);
  }
  // A notice is run and never answered.
  if (call.id !== null) bridge().reply(call.id, ok, value);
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
  emit: (event, payload) => {
    bridge().emit(event, throughJson(payload));
  },
};

document.addEventListener(INVOKE_EVENT, (event) => {
  // A fake loaded again (tests reloading modules) takes over from this one.
  if (window.__purrloFake !== fake) return;
  const { id, command, args } = JSON.parse((event as CustomEvent<string>).detail) as FakeCall;
  const call: FakeCall = { id, command, args: args ?? {} };
  calls.push(call);
  void answer(call);
});

window.__purrloFake = fake;
for (const setup of window.__purrloFakeSetup ?? []) setup(fake);
