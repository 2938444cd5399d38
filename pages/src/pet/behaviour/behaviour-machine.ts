// The one writer of the pet's behaviour state, and the idle scheduler that has the pet do
// something small by itself once a minute.

import {
  behaviourOf,
  canTransition,
  IDLE_BEHAVIOUR_POOL,
  normaliseStateName,
  type BehaviourStateName,
} from '../model/behaviour-table';
import type { DockEdge, PetWindowState } from '../pet-window-state';
import {
  pickUniformly,
  type RandomSource,
  type TimerHandle,
  type Timers,
} from '../../shared/ports';

export const UNDOCKED_IDLE_INTERVAL_MS = 60_000;

const DOCKED_IDLE_INTERVALS: Record<string, { base: number; spread: number }> = {
  relaxed: { base: 120_000, spread: 120_000 },
  standard: { base: 60_000, spread: 60_000 },
  lively: { base: 30_000, spread: 30_000 },
};

export function idleInterval(dockEdge: DockEdge, frequency: unknown, random: RandomSource): number {
  if (dockEdge === 'none') return UNDOCKED_IDLE_INTERVAL_MS;
  const { base, spread } =
    typeof frequency === 'string' && Object.hasOwn(DOCKED_IDLE_INTERVALS, frequency)
      ? DOCKED_IDLE_INTERVALS[frequency]!
      : DOCKED_IDLE_INTERVALS.standard!;
  return base + random() * spread;
}

export function restStateFor(dockEdge: DockEdge): BehaviourStateName {
  switch (dockEdge) {
    case 'top':
      return 'window_top';
    case 'left':
    case 'right':
      return 'window_side';
    case 'desktop_item':
      return 'desktop_item';
    default:
      return 'idle';
  }
}

export interface BehaviourMachineOptions {
  state: Pick<PetWindowState, 'behaviour' | 'dockEdge' | 'settings'>;
  timers: Timers;
  random: RandomSource;
  // True while the pet must not start anything by itself (fullscreen quiet, some panels).
  heldBack(): boolean;
  // The docked pet's own idle step; it restarts the scheduler itself when done.
  dockedIdleStep(): void;
  // Loads the custom frames of a queued behaviour ahead of time; must not throw.
  preload(behaviour: BehaviourStateName): void;
}

export class BehaviourMachine {
  private readonly options: BehaviourMachineOptions;
  private readonly queue: BehaviourStateName[] = [];
  private idleTimer: TimerHandle | null = null;
  private behaviourEndTimer: TimerHandle | null = null;
  private disposed = false;

  constructor(options: BehaviourMachineOptions) {
    this.options = options;
  }

  get current(): BehaviourStateName {
    return this.options.state.behaviour;
  }

  get lookAhead(): readonly BehaviourStateName[] {
    return [...this.queue];
  }

  // The only way the behaviour state changes. Starts and cancels no timer.
  enterState(name: unknown, force = false): boolean {
    const next = normaliseStateName(name);
    if (!canTransition(this.current, next, force)) return false;
    this.options.state.behaviour = next;
    return true;
  }

  restState(): BehaviourStateName {
    return restStateFor(this.options.state.dockEdge);
  }

  // The host's desktop actions force a state; whatever comes next replaces it.
  handlePetMode(payload: unknown): void {
    this.enterState(payload, true);
  }

  scheduleIdleBehaviour(): void {
    if (this.disposed) return;
    this.stopIdleScheduler();
    this.topUp();
    const { state, random } = this.options;
    const interval = idleInterval(
      state.dockEdge,
      state.settings.windowInteractionFrequency,
      random,
    );
    this.idleTimer = this.options.timers.setTimeout(() => {
      this.idleTimer = null;
      this.onIdleTimer();
    }, interval);
  }

  stopIdleScheduler(): void {
    const { timers } = this.options;
    if (this.idleTimer !== null) timers.clearTimeout(this.idleTimer);
    this.idleTimer = null;
    this.cancelBehaviourEnd();
  }

  // A double-click reaction takes over from an autonomous behaviour in progress.
  cancelBehaviourEnd(): void {
    if (this.behaviourEndTimer !== null) this.options.timers.clearTimeout(this.behaviourEndTimer);
    this.behaviourEndTimer = null;
  }

  // A new custom pack: the preloading must follow the new pack's frames.
  refillLookAhead(): void {
    this.queue.length = 0;
    this.topUp();
  }

  takeNextBehaviour(): BehaviourStateName {
    this.topUp();
    const next = this.queue.shift()!;
    this.topUp();
    return next;
  }

  get idleTimerPending(): boolean {
    return this.idleTimer !== null;
  }

  get behaviourEndPending(): boolean {
    return this.behaviourEndTimer !== null;
  }

  dispose(): void {
    this.stopIdleScheduler();
    this.disposed = true;
  }

  private topUp(): void {
    while (this.queue.length < 2) {
      const last = this.queue[this.queue.length - 1];
      const candidates = IDLE_BEHAVIOUR_POOL.filter((behaviour) => behaviour !== last);
      this.queue.push(pickUniformly(candidates, this.options.random));
    }
    for (const behaviour of this.queue) this.options.preload(behaviour);
  }

  private onIdleTimer(): void {
    const { state } = this.options;
    if (this.options.heldBack()) {
      this.scheduleIdleBehaviour();
      return;
    }
    if (state.dockEdge !== 'none') {
      this.options.dockedIdleStep();
      return;
    }
    const behaviour = this.takeNextBehaviour();
    if (!this.enterState(behaviour)) {
      this.scheduleIdleBehaviour();
      return;
    }
    this.behaviourEndTimer = this.options.timers.setTimeout(() => {
      this.behaviourEndTimer = null;
      this.enterState('idle', true);
      this.scheduleIdleBehaviour();
    }, behaviourOf(behaviour).duration);
  }
}
