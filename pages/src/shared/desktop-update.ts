// The pages' entry to the updater: the pet window starts it with `startDesktopUpdates` once it
// loaded.

import { updater } from './host';
import { browserTimers } from './ports';
import { UpdateCoordinator } from './update-coordination';

let coordinator: UpdateCoordinator | null = null;

export function startDesktopUpdates(): void {
  if (coordinator) return;
  const started = new UpdateCoordinator({
    storage: window.localStorage,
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
