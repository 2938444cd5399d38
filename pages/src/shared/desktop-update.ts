// The pages' entry to update coordination. Any window reports its busy activity with
// `reportActivity`; the pet window starts the updater with `startDesktopUpdates` once it loaded.

import { updater } from './host';
import {
  ActivityReporter,
  UpdateCoordinator,
  type ActivityName,
  type UpdateTimers,
} from './update-coordination';

export {
  readUpdateState,
  UPDATE_STATE_KEY,
  type ActivityName,
  type UpdateStage,
  type UpdateStateRecord,
} from './update-coordination';

const browserTimers: UpdateTimers = {
  setTimeout: (callback, ms) => window.setTimeout(callback, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
  setInterval: (callback, ms) => window.setInterval(callback, ms),
  clearInterval: (handle) => window.clearInterval(handle as number),
};

function pageStorage(): Storage {
  return window.localStorage;
}

// One reporter per activity in this page, made on first use.
const reporters = new Map<ActivityName, ActivityReporter>();

export function reportActivity(source: ActivityName, busy: boolean): void {
  let reporter = reporters.get(source);
  if (!reporter) {
    reporter = new ActivityReporter(source, {
      storage: pageStorage(),
      now: () => Date.now(),
      timers: browserTimers,
      onUnload: (callback) => window.addEventListener('pagehide', callback, { once: true }),
    });
    reporters.set(source, reporter);
  }
  reporter.setBusy(busy);
}

let coordinator: UpdateCoordinator | null = null;

export function startDesktopUpdates(): void {
  if (coordinator) return;
  const started = new UpdateCoordinator({
    storage: pageStorage(),
    now: () => Date.now(),
    timers: browserTimers,
    updater,
    isOnline: () => navigator.onLine,
    warn: (...data) => console.warn(...data),
  });
  coordinator = started;
  window.addEventListener('online', () => started.networkOnline());
  started.start();
}
