// The download progress of custom packs, as the picker shows it: one entry per pet, each removed
// by its own timer a while after its download has ended.

import type { TimerHandle, Timers } from '../../shared/ports';
import { texts } from '../texts';

export const READY_PROGRESS_MS = 2600;
export const FAILED_PROGRESS_MS = 6000;

export interface ProgressEntry {
  visible: boolean;
  stage: string;
  percent: number;
  message: string;
  receivedBytes: number;
  totalBytes: number;
}

export interface PackProgressState {
  // Pet id to its latest progress.
  progress: Record<string, ProgressEntry>;
  // The current pet's progress, or null when none shows.
  currentProgress: ProgressEntry | null;
}

function numberOr(value: unknown, fallback: number): number {
  const number = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(number) ? number : fallback;
}

function textOr(value: unknown, fallback: string): string {
  return typeof value === 'string' && value !== '' ? value : fallback;
}

// Reads one "custom-animation-progress" payload; null without a pet id.
export function progressEntryOf(
  payload: unknown,
): { petIdentityId: string; entry: ProgressEntry } | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const record = payload as Record<string, unknown>;
  const petIdentityId = typeof record.petIdentityId === 'string' ? record.petIdentityId : '';
  if (!petIdentityId) return null;
  return {
    petIdentityId,
    entry: {
      visible: true,
      stage: typeof record.stage === 'string' ? record.stage : '',
      percent: Math.min(100, Math.max(0, numberOr(record.percent, 0))),
      message: textOr(record.message, texts.picker.preparing),
      receivedBytes: numberOr(record.receivedBytes, 0),
      totalBytes: numberOr(record.totalBytes, 0),
    },
  };
}

function megabytes(bytes: number): string {
  return (bytes / 1024 / 1024).toFixed(1);
}

// "37%" while extracting or with no size known, else "3.0 / 10.0 MB".
export function progressAmount(entry: ProgressEntry): string {
  if (entry.stage === 'extracting' || entry.totalBytes === 0) {
    return `${Math.round(entry.percent)}%`;
  }
  return `${megabytes(entry.receivedBytes)} / ${megabytes(entry.totalBytes)} MB`;
}

export type ProgressTone = 'downloading' | 'extracting' | 'failed';

export function progressTone(entry: ProgressEntry): ProgressTone {
  if (entry.stage === 'failed') return 'failed';
  return entry.stage === 'extracting' ? 'extracting' : 'downloading';
}

export interface PackProgressPorts {
  state: PackProgressState;
  timers: Timers;
  currentPetId(): string;
  // Told whenever whether any progress shows may have changed.
  changed(): void;
}

export class PackProgress {
  private readonly ports: PackProgressPorts;
  private readonly removalTimers = new Map<string, TimerHandle>();

  constructor(ports: PackProgressPorts) {
    this.ports = ports;
  }

  get anyVisible(): boolean {
    const { progress, currentProgress } = this.ports.state;
    return (
      currentProgress?.visible === true || Object.values(progress).some((entry) => entry.visible)
    );
  }

  receive(payload: unknown): void {
    const read = progressEntryOf(payload);
    if (!read) return;
    const { petIdentityId, entry } = read;
    const { state, timers } = this.ports;
    state.progress = { ...state.progress, [petIdentityId]: entry };
    if (petIdentityId === this.ports.currentPetId()) state.currentProgress = entry;
    if (entry.stage === 'ready' || entry.stage === 'failed') {
      this.cancelRemoval(petIdentityId);
      this.removalTimers.set(
        petIdentityId,
        timers.setTimeout(
          () => {
            this.removalTimers.delete(petIdentityId);
            this.remove(petIdentityId);
          },
          entry.stage === 'ready' ? READY_PROGRESS_MS : FAILED_PROGRESS_MS,
        ),
      );
    }
    this.ports.changed();
  }

  // The visible entry of a pet, if any.
  entryOf(petIdentityId: string): ProgressEntry | null {
    if (!petIdentityId || !Object.hasOwn(this.ports.state.progress, petIdentityId)) return null;
    const entry = this.ports.state.progress[petIdentityId]!;
    return entry.visible ? entry : null;
  }

  dispose(): void {
    for (const handle of this.removalTimers.values()) this.ports.timers.clearTimeout(handle);
    this.removalTimers.clear();
  }

  private remove(petIdentityId: string): void {
    const { state } = this.ports;
    const rest = { ...state.progress };
    delete rest[petIdentityId];
    state.progress = rest;
    if (petIdentityId === this.ports.currentPetId()) state.currentProgress = null;
    this.ports.changed();
  }

  private cancelRemoval(petIdentityId: string): void {
    const handle = this.removalTimers.get(petIdentityId);
    if (handle !== undefined) this.ports.timers.clearTimeout(handle);
    this.removalTimers.delete(petIdentityId);
  }
}
