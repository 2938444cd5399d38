// The pages' only way to the host. A call is a DOM event that the host's relay script forwards;
// the host answers through `window.__PURRLO__.reply` and delivers events through
// `window.__PURRLO__.emit`. Browser tests build the pages with `host.fake.ts`, the host's end of
// this exchange, loaded ahead of this module.

import type {
  CommandArgsParameter,
  CommandName,
  CommandResult,
  EventHandler,
  EventName,
  FileDialogOptions,
  HostUpdater,
  HostWindow,
  ToolkitCommandMap,
  Unlisten,
} from './host-protocol';
import { fileDialogArguments, INVOKE_EVENT } from './host-shared';

export type * from './host-protocol';
export { convertFileSrc } from './host-shared';

export interface PurrloBridge {
  // `value` is the command's JSON answer when `ok`, else the host's message text.
  reply(id: number, ok: boolean, value: unknown): void;
  emit(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    __PURRLO__?: PurrloBridge;
  }
}

interface PendingCall {
  resolve(value: unknown): void;
  reject(error: Error): void;
  giveUp?: ReturnType<typeof setTimeout>;
}

// A call the host never answers (its message lost on the way) must not keep its caller waiting for
// ever. The limit is far above every host time limit; calls that may rightly take longer (a pack
// download, an upload, a dialog the user keeps open) wait for their answer.
const CALL_ANSWER_LIMIT_MS = 5 * 60 * 1000;
const UNLIMITED_CALLS: ReadonlySet<string> = new Set([
  'sync_custom_pet_animations',
  'upload_chat_media',
  'toolkit:open_file_dialog',
]);

// Calls waiting for their answer, by id; ids are never reused within a page's life.
const pendingCalls = new Map<number, PendingCall>();
let lastCallId = 0;

type AnyHandler = (payload: unknown) => void;
const listenersByEvent = new Map<string, Set<{ handler: AnyHandler }>>();

function reply(id: number, ok: boolean, value: unknown): void {
  const call = pendingCalls.get(id);
  // A stray or repeated answer has nobody left to receive it.
  if (!call) return;
  pendingCalls.delete(id);
  if (call.giveUp !== undefined) clearTimeout(call.giveUp);
  if (ok) {
    call.resolve(value === undefined ? null : value);
  } else {
    call.reject(new Error(typeof value === 'string' ? value : JSON.stringify(value)));
  }
}

function emit(event: string, payload: unknown): void {
  const listeners = listenersByEvent.get(event);
  if (!listeners) return;
  // A listener may unlisten (or listen) while the event is being delivered.
  for (const listener of [...listeners]) {
    if (!listeners.has(listener)) continue;
    try {
      listener.handler(payload === undefined ? null : payload);
    } catch (error) {
      // One failing listener must not keep the event from the others; report it as uncaught.
      queueMicrotask(() => {
        throw error;
      });
    }
  }
}

window.__PURRLO__ = { reply, emit };

// Lone UTF-16 surrogates (a title cut in the middle of an emoji) become U+FFFD: the host reads only
// well-formed text.
function wellFormed(text: string): string {
  const native = (text as { toWellFormed?: () => string }).toWellFormed;
  if (typeof native === 'function') return native.call(text);
  return text.replace(
    /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g,
    '\uFFFD',
  );
}

function messageText(id: number | null, command: string, args: object): string {
  return JSON.stringify({ id, command, args }, (_key, value: unknown) =>
    typeof value === 'string' ? wellFormed(value) : value,
  );
}

function send(command: string, args: object): Promise<unknown> {
  const id = ++lastCallId;
  return new Promise<unknown>((resolve, reject) => {
    let detail: string;
    try {
      detail = messageText(id, command, args);
    } catch (error) {
      reject(error instanceof Error ? error : new Error(String(error)));
      return;
    }
    const call: PendingCall = { resolve, reject };
    if (!UNLIMITED_CALLS.has(command)) {
      call.giveUp = setTimeout(() => {
        if (pendingCalls.get(id) !== call) return;
        pendingCalls.delete(id);
        reject(new Error(`命令 ${command} 没有在 ${CALL_ANSWER_LIMIT_MS / 1000} 秒内得到回应`));
      }, CALL_ANSWER_LIMIT_MS);
    }
    pendingCalls.set(id, call);
    document.dispatchEvent(new CustomEvent(INVOKE_EVENT, { detail }));
  });
}

// A notice: the host runs the command and answers nothing (its id is null), so there is no call
// to wait for, time out or answer. For what a page only tells the host, many times a second.
function notify<C extends keyof ToolkitCommandMap>(
  command: C,
  args: ToolkitCommandMap[C]['args'],
): void {
  document.dispatchEvent(
    new CustomEvent(INVOKE_EVENT, { detail: messageText(null, command, args) }),
  );
}

function sendToolkit<C extends keyof ToolkitCommandMap>(
  command: C,
  args: ToolkitCommandMap[C]['args'],
): Promise<ToolkitCommandMap[C]['result']> {
  return send(command, args) as Promise<ToolkitCommandMap[C]['result']>;
}

// Calls a host command. Rejects with an Error whose message is the host's text, unchanged, so a
// page may show it as it is.
export function invoke<C extends CommandName>(
  command: C,
  ...args: CommandArgsParameter<C>
): Promise<CommandResult<C>> {
  return send(command, args[0] ?? {}) as Promise<CommandResult<C>>;
}

// Host events reach every page; the handler runs for each one until the returned function is called.
export function listen<E extends EventName>(event: E, handler: EventHandler<E>): Promise<Unlisten> {
  const listener = { handler: handler as AnyHandler };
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
  outerPosition: () => sendToolkit('toolkit:window_outer_position', {}),
  scaleFactor: () => sendToolkit('toolkit:window_scale_factor', {}),
  startDragging: async () => {
    await sendToolkit('toolkit:window_start_dragging', {});
  },
  hide: async () => {
    await sendToolkit('toolkit:window_hide', {});
  },
  setTitle: async (title) => {
    await sendToolkit('toolkit:window_set_title', { title });
  },
  sight: () => sendToolkit('toolkit:window_sight', {}),
  pictureShown: (key) => notify('toolkit:picture_shown', { key }),
};

// The window whose page is calling.
export function currentWindow(): HostWindow {
  return callingWindow;
}

export function appVersion(): Promise<string> {
  return sendToolkit('toolkit:app_version', {});
}

// One file, no folders; answers its path, or null when the user cancels.
export function openFileDialog(options: FileDialogOptions): Promise<string | null> {
  let args: ToolkitCommandMap['toolkit:open_file_dialog']['args'];
  try {
    args = fileDialogArguments(options);
  } catch (error) {
    return Promise.reject(error);
  }
  return sendToolkit('toolkit:open_file_dialog', args);
}

// The updater: the check answers a newer version or null; the download verifies the package's
// signature before it answers; the install replaces the program, which `relaunch` then restarts.
export const updater: HostUpdater = {
  check: (timeoutMs) => sendToolkit('toolkit:updater_check', { timeoutMs }),
  download: async (timeoutMs) => {
    await sendToolkit('toolkit:updater_download', { timeoutMs });
  },
  install: async () => {
    await sendToolkit('toolkit:updater_install', {});
  },
  relaunch: async () => {
    await sendToolkit('toolkit:process_relaunch', {});
  },
};
