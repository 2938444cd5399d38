// A window's busy flag for the updater: while busy, the activity's key in the shared activity map
// holds the time of its last heartbeat, so a window that died without clearing it stops counting
// once the heartbeat is stale.

import type { Timers } from '../pet/ports';

export const ACTIVITY_STORAGE_KEY = 'kittora-desktop-update-activity';
export const HEARTBEAT_INTERVAL_MS = 15_000;

export interface ActivityStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface ActivityReporterPorts {
  storage: ActivityStorage;
  timers: Timers;
  // Milliseconds since the epoch.
  now: () => number;
}

function readMap(storage: ActivityStorage): Record<string, unknown> {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(ACTIVITY_STORAGE_KEY) ?? '{}');
    return parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)
      ? (parsed as Record<string, unknown>)
      : {};
  } catch {
    return {};
  }
}

// Read fresh before each change: other windows write their own keys into the same map.
function writeEntry(storage: ActivityStorage, name: string, value: number | null): void {
  try {
    const map = readMap(storage);
    if (value === null) delete map[name];
    else map[name] = value;
    storage.setItem(ACTIVITY_STORAGE_KEY, JSON.stringify(map));
  } catch {
    // A full or unavailable storage reads as idle to the updater; nothing to do here.
  }
}

export class ActivityReporter {
  private busy = false;
  private heartbeat: unknown = null;

  constructor(
    private readonly name: string,
    private readonly ports: ActivityReporterPorts,
  ) {
    writeEntry(ports.storage, name, null);
  }

  setBusy(busy: boolean): void {
    if (busy === this.busy) return;
    this.busy = busy;
    this.stopHeartbeat();
    if (!busy) {
      writeEntry(this.ports.storage, this.name, null);
      return;
    }
    writeEntry(this.ports.storage, this.name, this.ports.now());
    this.heartbeat = this.ports.timers.setInterval(
      () => writeEntry(this.ports.storage, this.name, this.ports.now()),
      HEARTBEAT_INTERVAL_MS,
    );
  }

  dispose(): void {
    this.stopHeartbeat();
    this.busy = false;
    writeEntry(this.ports.storage, this.name, null);
  }

  private stopHeartbeat(): void {
    if (this.heartbeat === null) return;
    this.ports.timers.clearInterval(this.heartbeat);
    this.heartbeat = null;
  }
}
