// When the desktop updater may act. Windows that can be busy publish a heartbeat in the pages'
// shared storage; the updater checks, downloads, then waits until no window has been busy for a
// quiet period (or at most two minutes) before it installs and restarts. Every step is recorded
// for the about dialog. No DOM here: storage, clocks, timers and the host updater are passed in.

import type { AvailableUpdate } from './host-protocol';

export const UPDATE_ACTIVITY_KEY = 'kittora-desktop-update-activity';
export const UPDATE_STATE_KEY = 'kittora-desktop-update-state';

export type ActivityName = 'desktop-main' | 'desktop-chat';

export const UPDATE_TIMINGS = {
  heartbeatMs: 15000,
  staleAfterMs: 45000,
  quietPeriodMs: 15000,
  idlePollMs: 3000,
  longestIdleWaitMs: 120000,
  checkTimeoutMs: 10000,
  downloadTimeoutMs: 120000,
  retryDelayMs: 300000,
  onlineCheckDelayMs: 1500,
} as const;

export type UpdateStage =
  'downloading' | 'downloaded' | 'waiting-for-idle' | 'installing' | 'up-to-date' | 'failed';

export interface UpdateStateRecord {
  stage: UpdateStage;
  at: string;
  version?: string;
  error?: string;
}

export interface UpdateStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface UpdateTimers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(callback: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

// Milliseconds since the epoch: heartbeats are compared across windows.
export type WallClock = () => number;

export interface UpdaterOperations {
  check(timeoutMs: number): Promise<Pick<AvailableUpdate, 'version'> | null>;
  download(timeoutMs: number): Promise<void>;
  install(): Promise<void>;
  relaunch(): Promise<void>;
}

type ActivityMap = Record<string, unknown>;

function readActivityMap(storage: ActivityStorage): ActivityMap {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(UPDATE_ACTIVITY_KEY) ?? '{}');
    return parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)
      ? (parsed as ActivityMap)
      : {};
  } catch {
    return {};
  }
}

function writeActivityMap(storage: ActivityStorage, map: ActivityMap): void {
  try {
    storage.setItem(UPDATE_ACTIVITY_KEY, JSON.stringify(map));
  } catch {
    // A full or unavailable storage only means the updater will not wait for this window.
  }
}

// Each write reads the map fresh: other windows change their own keys in between.
function updateActivity(storage: ActivityStorage, name: string, heartbeat: number | null): void {
  const map = readActivityMap(storage);
  if (heartbeat === null) delete map[name];
  else map[name] = heartbeat;
  writeActivityMap(storage, map);
}

// Reporting needs only to read and write the activity map.
export type ActivityStorage = Pick<UpdateStorage, 'getItem' | 'setItem'>;

export interface ActivityReporterPorts {
  storage: ActivityStorage;
  now: WallClock;
  timers: UpdateTimers;
  // Arranges for the callback to run when the page unloads; a page that releases its reporter
  // itself leaves it out.
  onUnload?(callback: () => void): void;
}

export class ActivityReporter {
  private busy = false;
  private heartbeat: unknown = null;

  constructor(
    readonly name: ActivityName,
    private readonly ports: ActivityReporterPorts,
  ) {
    updateActivity(ports.storage, name, null);
    ports.onUnload?.(() => this.dispose());
  }

  setBusy(busy: boolean): void {
    if (busy === this.busy) return;
    this.busy = busy;
    this.stopHeartbeat();
    this.write();
    if (busy) {
      this.heartbeat = this.ports.timers.setInterval(
        () => this.write(),
        UPDATE_TIMINGS.heartbeatMs,
      );
    }
  }

  dispose(): void {
    this.stopHeartbeat();
    this.busy = false;
    updateActivity(this.ports.storage, this.name, null);
  }

  private write(): void {
    updateActivity(this.ports.storage, this.name, this.busy ? this.ports.now() : null);
  }

  private stopHeartbeat(): void {
    if (this.heartbeat === null) return;
    this.ports.timers.clearInterval(this.heartbeat);
    this.heartbeat = null;
  }
}

// Drops entries that are no heartbeat or older than the staleness limit (a window that stopped
// without clearing its key), then answers whether any window is still busy.
export function anyActivityBusy(storage: UpdateStorage, now: WallClock): boolean {
  const map = readActivityMap(storage);
  const current = now();
  let dropped = false;
  for (const [name, heartbeat] of Object.entries(map)) {
    const fresh =
      typeof heartbeat === 'number' &&
      Number.isFinite(heartbeat) &&
      current - heartbeat <= UPDATE_TIMINGS.staleAfterMs;
    if (!fresh) {
      delete map[name];
      dropped = true;
    }
  }
  if (dropped) writeActivityMap(storage, map);
  return Object.keys(map).length > 0;
}

// What the updater wrote; anything missing or unreadable counts as nothing.
export function readUpdateState(storage: Pick<UpdateStorage, 'getItem'>): UpdateStateRecord | null {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(UPDATE_STATE_KEY) ?? 'null');
    if (parsed === null || typeof parsed !== 'object') return null;
    const record = parsed as Partial<UpdateStateRecord>;
    return typeof record.stage === 'string' && typeof record.at === 'string'
      ? (record as UpdateStateRecord)
      : null;
  } catch {
    return null;
  }
}

export interface UpdateCoordinatorPorts {
  storage: UpdateStorage;
  now: WallClock;
  timers: UpdateTimers;
  updater: UpdaterOperations;
  isOnline(): boolean;
  warn(...data: unknown[]): void;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class UpdateCoordinator {
  private checkTimer: unknown = null;
  private running = false;
  private disposed = false;

  constructor(private readonly ports: UpdateCoordinatorPorts) {}

  // The pet page has loaded: check at once.
  start(): void {
    void this.run();
  }

  networkOnline(): void {
    if (!this.running) this.schedule(UPDATE_TIMINGS.onlineCheckDelayMs);
  }

  dispose(): void {
    this.disposed = true;
    this.cancelScheduled();
  }

  get checking(): boolean {
    return this.running;
  }

  async run(): Promise<void> {
    if (this.disposed) return;
    if (this.running || !this.ports.isOnline()) {
      this.schedule(UPDATE_TIMINGS.retryDelayMs);
      return;
    }
    this.running = true;
    try {
      const update = await this.ports.updater.check(UPDATE_TIMINGS.checkTimeoutMs);
      if (!update) {
        this.record({ stage: 'up-to-date' });
        this.running = false;
        return;
      }
      const { version } = update;
      this.record({ stage: 'downloading', version });
      await this.ports.updater.download(UPDATE_TIMINGS.downloadTimeoutMs);
      this.record({ stage: 'downloaded', version });
      this.record({ stage: 'waiting-for-idle', version });
      await this.waitForIdle();
      this.record({ stage: 'installing', version });
      await this.ports.updater.install();
      await this.ports.updater.relaunch();
    } catch (error) {
      this.ports.warn('Desktop update check failed:', error);
      this.record({ stage: 'failed', error: errorText(error) });
      this.running = false;
      this.schedule(UPDATE_TIMINGS.retryDelayMs);
    }
  }

  private async waitForIdle(): Promise<void> {
    const { now, storage } = this.ports;
    const startedAt = now();
    let idleSince: number | null = null;
    for (;;) {
      const current = now();
      if (current - startedAt >= UPDATE_TIMINGS.longestIdleWaitMs) return;
      if (anyActivityBusy(storage, now)) {
        idleSince = null;
      } else if (idleSince === null) {
        idleSince = current;
      } else if (current - idleSince >= UPDATE_TIMINGS.quietPeriodMs) {
        return;
      }
      await new Promise<void>((resolve) =>
        this.ports.timers.setTimeout(resolve, UPDATE_TIMINGS.idlePollMs),
      );
    }
  }

  private record(step: Omit<UpdateStateRecord, 'at'>): void {
    const record: UpdateStateRecord = { ...step, at: new Date(this.ports.now()).toISOString() };
    try {
      this.ports.storage.setItem(UPDATE_STATE_KEY, JSON.stringify(record));
    } catch {
      // The record only informs the about dialog; the update goes on without it.
    }
  }

  private schedule(delayMs: number): void {
    if (this.disposed) return;
    this.cancelScheduled();
    this.checkTimer = this.ports.timers.setTimeout(() => {
      this.checkTimer = null;
      void this.run();
    }, delayMs);
  }

  private cancelScheduled(): void {
    if (this.checkTimer === null) return;
    this.ports.timers.clearTimeout(this.checkTimer);
    this.checkTimer = null;
  }
}
