// What a drag does: the pet hangs in `dragged` while the platform moves the window with the
// pointer, and lands in `idle` wherever it is dropped. The average velocity of the whole drag is
// handed to window interaction when that is switched on.

import type { HostWindow, PhysicalPosition } from '../../shared/host';
import type { BehaviourMachine } from '../behaviour/behaviour-machine';
import type { Facing } from './drag-tracker';
import type { PetWindowState } from '../pet-window-state';
import type { Clock, Invoke } from '../../shared/ports';

// A very short drag would otherwise give an absurd speed.
export const MINIMUM_DRAG_SECONDS = 0.08;

export interface DragVelocity {
  x: number;
  y: number;
  // Length of (x, y), physical pixels per second.
  speed: number;
}

export function averageVelocity(
  from: PhysicalPosition,
  to: PhysicalPosition,
  elapsedMs: number,
): DragVelocity {
  const seconds = Math.max(MINIMUM_DRAG_SECONDS, elapsedMs / 1000);
  const x = (to.x - from.x) / seconds;
  const y = (to.y - from.y) / seconds;
  return { x, y, speed: Math.hypot(x, y) };
}

export interface DragSequenceOptions {
  state: Pick<PetWindowState, 'patrolDirection' | 'dragging' | 'dockEdge' | 'settings'>;
  machine: Pick<BehaviourMachine, 'enterState'>;
  window: Pick<HostWindow, 'outerPosition' | 'startDragging'>;
  invoke: Invoke;
  clock: Clock;
  afterViewUpdate(): Promise<void>;
  closeContextMenu(): void;
  stopFollowLoop(): void;
  // Throw or dock after the drag; only called while window interaction is on.
  afterDrag(velocity: DragVelocity): Promise<void>;
}

// Resolves with the drag's velocity, or null when the window could not be followed.
export async function runDragSequence(
  options: DragSequenceOptions,
  initial: Facing,
  released: Promise<void>,
): Promise<DragVelocity | null> {
  const { state, machine, window, invoke, clock } = options;
  let start: { position: PhysicalPosition; time: number } | null = null;
  try {
    options.closeContextMenu();
    state.patrolDirection = initial;
    state.dragging = true;
    machine.enterState('dragged', true);
    await options.afterViewUpdate();

    options.stopFollowLoop();
    state.dockEdge = 'none';
    try {
      await invoke('release_window_dock');
    } catch {
      // Nothing docked or no dock to release: the drag goes on all the same.
    }

    start = { position: await window.outerPosition(), time: clock() };
    await window.startDragging();
    await released;
  } catch {
    start = null;
  } finally {
    machine.enterState('idle', true);
    state.dragging = false;
    state.patrolDirection = 'none';
  }
  if (!start) return null;

  let velocity: DragVelocity;
  try {
    velocity = averageVelocity(start.position, await window.outerPosition(), clock() - start.time);
  } catch {
    return null;
  }
  if (state.settings.windowInteraction === true) {
    try {
      await options.afterDrag(velocity);
    } catch {
      // Window interaction ends each of its own paths in a definite state.
    }
  }
  return velocity;
}
