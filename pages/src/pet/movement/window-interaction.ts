// Window interaction: throwing the pet after a fast drag, docking it on the nearest window edge or
// desktop icon after a slow one, keeping it on that window while it moves, and the docked pet's
// own idle steps. The host does the geometry; this decides when to ask and what the pet does
// meanwhile. Everything but the switch-off branch runs only while `windowInteraction` is on.

import { behaviourOf, type BehaviourStateName } from '../model/behaviour-table';
import type { BehaviourMachine } from '../behaviour/behaviour-machine';
import type { DragVelocity } from './drag-sequence';
import type { Notices } from '../behaviour/notices';
import type { DockEdge, PatrolDirection, PetWindowState } from '../pet-window-state';
import type { Clock, Invoke, RandomSource, TimerHandle, Timers } from '../../shared/ports';
import type { SoundBoard } from '../behaviour/sounds';
import { texts } from '../texts';

export const THROW_SPEED = 520;
export const FOLLOW_INTERVAL_MS = 80;
export const FOLLOW_FAST_INTERVAL_MS = 16;
// After the docked window last moved, it is followed at the fast rate for this long.
export const FOLLOW_FAST_FOR_MS = 500;
export const LOST_ANSWERS_TO_LET_GO = 15;
export const DOCK_PREVIEW_MS = 700;
export const DOCK_FAILED_NOTICE_MS = 3600;
export const PATROL_CHANCE = 0.75;

const DOCK_MOVE = { topArc: 54, sideArc: 24, durationMs: 360 };
const PATROL_MS = { top: 1200, side: 1500 };
const DOCK_SOUND_VOLUME = 0.14;
const EDGES: ReadonlySet<string> = new Set(['top', 'left', 'right', 'desktop_item']);
const PATROL_DIRECTIONS: ReadonlySet<string> = new Set(['left', 'right', 'up', 'down']);
// The states of a pet sitting on another window or beside a desktop icon.
const DOCKED_STATES: ReadonlySet<string> = new Set(['window_top', 'window_side', 'desktop_item']);

export function dockEdgeOf(edge: unknown): DockEdge {
  return typeof edge === 'string' && EDGES.has(edge) ? (edge as DockEdge) : 'none';
}

function patrolDirectionOf(direction: unknown): PatrolDirection {
  return typeof direction === 'string' && PATROL_DIRECTIONS.has(direction)
    ? (direction as PatrolDirection)
    : 'none';
}

function dockedStateFor(edge: DockEdge): BehaviourStateName {
  if (edge === 'desktop_item') return 'desktop_item';
  return edge === 'top' ? 'window_top' : 'window_side';
}

export function dockNotice(edge: DockEdge, application: string): string {
  const { roaming } = texts;
  return edge === 'desktop_item'
    ? roaming.foundDesktopItem[0] + application + roaming.foundDesktopItem[1]
    : roaming.sittingBy[0] + application + roaming.sittingBy[1];
}

// Throws, docking onto other windows and the docked pet's follow loop, around a drag and while
// docked.
export interface WindowInteraction {
  stopFollowLoop(): void;
  // Only called while the windowInteraction setting is on.
  afterDrag(velocity: DragVelocity): Promise<void>;
  // The docked pet's own idle step; it restarts the idle scheduler itself when done.
  dockedIdleStep(): void;
}

export interface WindowInteractionPorts {
  state: Pick<PetWindowState, 'dockEdge' | 'patrolDirection' | 'settings' | 'dockPreview'>;
  machine: Pick<BehaviourMachine, 'enterState' | 'restState' | 'scheduleIdleBehaviour' | 'current'>;
  notices: Pick<Notices, 'showPlainNotice'>;
  sounds: Pick<SoundBoard, 'play'>;
  invoke: Invoke;
  timers: Timers;
  clock: Clock;
  random: RandomSource;
  // The pet's drawn size in px.
  petSize(): number;
}

export class WindowInteractionController implements WindowInteraction {
  private readonly ports: WindowInteractionPorts;
  private followTimer: TimerHandle | null = null;
  private followRunning = false;
  private fastUntil = 0;
  private lostAnswers = 0;
  // Guards the follow loop's answers against a stop or restart while a call was out.
  private followGeneration = 0;
  // Guards the throw, dock, patrol and let-go sequences against a drag that took the pet since.
  private motionGeneration = 0;
  private settleTimer: TimerHandle | null = null;
  private previewTimer: TimerHandle | null = null;
  private previewSerial = 0;
  private disposed = false;

  constructor(ports: WindowInteractionPorts) {
    this.ports = ports;
  }

  private get switchOn(): boolean {
    return this.ports.state.settings.windowInteraction === true;
  }

  get followLoopRunning(): boolean {
    return this.followRunning;
  }

  // A dock kept by the host from before: the pet sits on it again.
  async restoreDock(): Promise<void> {
    let edge: DockEdge;
    try {
      const dock = await this.ports.invoke('current_window_dock');
      edge = dock.docked ? dockEdgeOf(dock.edge) : 'none';
    } catch {
      return;
    }
    if (edge === 'none' || this.disposed) return;
    this.ports.state.dockEdge = edge;
    this.ports.machine.enterState(this.ports.machine.restState(), true);
    this.startFollowLoop();
  }

  // The window-interaction part of applying the settings. Failures reach the settings dialog.
  async applySwitch(): Promise<void> {
    const { state, machine, invoke } = this.ports;
    if (this.switchOn) {
      if (this.followRunning) this.startFollowLoop();
      return;
    }
    this.stopFollowing();
    state.dockEdge = 'none';
    await invoke('release_window_dock');
    if (DOCKED_STATES.has(machine.current)) machine.enterState('idle', true);
  }

  // A drag takes the pet: the loop stops and any sequence under way gives up.
  stopFollowLoop(): void {
    this.motionGeneration += 1;
    this.cancelSettle();
    this.stopFollowing();
  }

  startFollowLoop(): void {
    this.stopFollowing();
    if (!this.switchOn || this.disposed) return;
    this.followRunning = true;
    this.scheduleFollow(this.followGeneration, FOLLOW_FAST_INTERVAL_MS);
  }

  async afterDrag(velocity: DragVelocity): Promise<void> {
    if (!this.switchOn) return;
    const { machine, invoke, notices } = this.ports;
    const generation = ++this.motionGeneration;
    this.cancelSettle();
    if (velocity.speed >= THROW_SPEED) {
      machine.enterState('thrown', true);
      try {
        await invoke('throw_pet', { velocityX: velocity.x, velocityY: velocity.y });
      } catch {
        // Wherever the flight ended, the pet lands there.
      }
      if (generation !== this.motionGeneration) return;
      this.land();
      return;
    }
    const size = Math.round(this.ports.petSize());
    try {
      const dock = await invoke('dock_pet_to_nearest_window', {
        visualWidth: size,
        visualHeight: size,
      });
      if (generation !== this.motionGeneration) return;
      const edge = dock.docked ? dockEdgeOf(dock.edge) : 'none';
      this.ports.state.dockEdge = edge;
      if (edge === 'none') {
        machine.enterState('idle', true);
        return;
      }
      await invoke('animate_pet_window', {
        targetX: dock.targetX,
        targetY: dock.targetY,
        arcHeight: edge === 'top' ? DOCK_MOVE.topArc : DOCK_MOVE.sideArc,
        durationMs: DOCK_MOVE.durationMs,
      });
      if (generation !== this.motionGeneration) return;
      machine.enterState(dockedStateFor(edge), true);
      notices.showPlainNotice(dockNotice(edge, dock.application));
      this.ports.sounds.play('confirm', DOCK_SOUND_VOLUME);
      this.showDockPreview();
      this.startFollowLoop();
    } catch (error) {
      if (generation !== this.motionGeneration) return;
      // A dock the host may hold already would keep the pet following a window it never sat on.
      if (this.ports.state.dockEdge !== 'none') {
        this.ports.state.dockEdge = 'none';
        invoke('release_window_dock').catch(() => undefined);
      }
      machine.enterState('idle', true);
      notices.showPlainNotice(messageOf(error), DOCK_FAILED_NOTICE_MS);
    }
  }

  // Called by the idle scheduler instead of a behaviour while docked; it restarts the scheduler.
  dockedIdleStep(): void {
    const { state, machine, random, timers } = this.ports;
    const edge = state.dockEdge;
    if (edge !== 'desktop_item' && random() < PATROL_CHANCE) {
      void this.patrol().then(() => {
        if (!this.disposed) machine.scheduleIdleBehaviour();
      });
      return;
    }
    const step: BehaviourStateName = edge === 'top' ? 'window_peek' : 'window_climb';
    machine.enterState(step, true);
    this.cancelSettle();
    this.settleTimer = timers.setTimeout(() => {
      this.settleTimer = null;
      machine.enterState(machine.restState(), true);
      machine.scheduleIdleBehaviour();
    }, behaviourOf(step).duration);
  }

  // A walk along the docked window's edge.
  async patrol(): Promise<void> {
    const { state, machine, invoke } = this.ports;
    const edge = state.dockEdge;
    if (edge !== 'top' && edge !== 'left' && edge !== 'right') return;
    this.stopFollowing();
    const generation = ++this.motionGeneration;
    try {
      const walk = await invoke('patrol_docked_window');
      if (walk.moved && generation === this.motionGeneration) {
        state.patrolDirection = patrolDirectionOf(walk.direction);
        machine.enterState(edge === 'top' ? 'walk' : 'window_climb', true);
        await invoke('animate_pet_window', {
          targetX: walk.targetX,
          targetY: walk.targetY,
          arcHeight: 0,
          durationMs: edge === 'top' ? PATROL_MS.top : PATROL_MS.side,
        });
      }
    } catch {
      // The pet stays where the walk ended and sits down again.
    }
    if (generation !== this.motionGeneration) return;
    state.patrolDirection = 'none';
    machine.enterState(machine.restState(), true);
    this.startFollowLoop();
  }

  // The bar under the pet that shows where it has just docked.
  showDockPreview(): void {
    const { state, timers } = this.ports;
    if (this.previewTimer !== null) timers.clearTimeout(this.previewTimer);
    state.dockPreview = ++this.previewSerial;
    this.previewTimer = timers.setTimeout(() => {
      this.previewTimer = null;
      state.dockPreview = 0;
    }, DOCK_PREVIEW_MS);
  }

  dispose(): void {
    this.disposed = true;
    this.stopFollowLoop();
    if (this.previewTimer !== null) this.ports.timers.clearTimeout(this.previewTimer);
    this.previewTimer = null;
  }

  private stopFollowing(): void {
    if (this.followTimer !== null) this.ports.timers.clearTimeout(this.followTimer);
    this.followTimer = null;
    this.followRunning = false;
    this.fastUntil = 0;
    this.lostAnswers = 0;
    this.followGeneration += 1;
  }

  private scheduleFollow(generation: number, delayMs: number): void {
    this.followTimer = this.ports.timers.setTimeout(() => {
      this.followTimer = null;
      void this.followTick(generation);
    }, delayMs);
  }

  private async followTick(generation: number): Promise<void> {
    const { clock, invoke, state } = this.ports;
    let delay = clock() < this.fastUntil ? FOLLOW_FAST_INTERVAL_MS : FOLLOW_INTERVAL_MS;
    let answer: Awaited<ReturnType<typeof invoke<'follow_docked_window'>>>;
    try {
      answer = await invoke('follow_docked_window');
    } catch {
      if (generation !== this.followGeneration) return;
      this.stopFollowing();
      state.dockEdge = 'none';
      return;
    }
    if (generation !== this.followGeneration) return;
    if (answer.status === 'lost') {
      this.lostAnswers += 1;
      if (this.lostAnswers < LOST_ANSWERS_TO_LET_GO) {
        this.scheduleFollow(generation, FOLLOW_INTERVAL_MS);
        return;
      }
      void this.letGo(answer.application);
      return;
    }
    this.lostAnswers = 0;
    if (answer.status === 'moved') {
      this.fastUntil = clock() + FOLLOW_FAST_FOR_MS;
      delay = FOLLOW_FAST_INTERVAL_MS;
    }
    this.scheduleFollow(generation, delay);
  }

  // The docked window has gone: the pet falls back to the floor.
  private async letGo(application: string): Promise<void> {
    const { state, machine, invoke, notices } = this.ports;
    this.stopFollowing();
    const generation = ++this.motionGeneration;
    try {
      await invoke('release_window_dock');
    } catch {
      // The host lets go of a window that has gone by itself.
    }
    if (generation !== this.motionGeneration) return;
    state.dockEdge = 'none';
    machine.enterState('fall', true);
    notices.showPlainNotice(application + texts.roaming.windowLeft);
    try {
      await invoke('drop_pet_to_desktop');
    } catch {
      // Wherever the fall ended, the pet lands there.
    }
    if (generation !== this.motionGeneration) return;
    this.land();
  }

  private land(): void {
    const { machine, timers } = this.ports;
    machine.enterState('land', true);
    this.cancelSettle();
    this.settleTimer = timers.setTimeout(() => {
      this.settleTimer = null;
      machine.enterState('idle', true);
    }, behaviourOf('land').duration);
  }

  private cancelSettle(): void {
    if (this.settleTimer !== null) this.ports.timers.clearTimeout(this.settleTimer);
    this.settleTimer = null;
  }
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
