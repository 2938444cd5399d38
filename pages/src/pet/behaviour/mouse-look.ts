// The pet leans slightly towards the mouse pointer while it moves over the pet.

import type { BehaviourStateName } from '../model/behaviour-table';
import type { PetWindowState } from '../pet-window-state';

// States with motion of their own, which the lean would spoil.
const LOOK_HELD_STATES: ReadonlySet<BehaviourStateName> = new Set([
  'stretch',
  'rest',
  'roam',
  'happy',
  'window_peek',
  'window_climb',
]);

function clampUnit(value: number): number {
  return Math.max(-1, Math.min(1, value));
}

export function lookTowards(
  pointer: { x: number; y: number },
  page: { width: number; height: number },
): { x: number; y: number } {
  const halfWidth = page.width / 2;
  const halfHeight = page.height / 2;
  return {
    x: halfWidth > 0 ? clampUnit((pointer.x - halfWidth) / halfWidth) : 0,
    y: halfHeight > 0 ? clampUnit((pointer.y - halfHeight) / halfHeight) : 0,
  };
}

export function followPointer(
  state: Pick<PetWindowState, 'behaviour' | 'look'>,
  pointer: { x: number; y: number },
  page: { width: number; height: number },
): void {
  if (LOOK_HELD_STATES.has(state.behaviour)) return;
  const look = lookTowards(pointer, page);
  state.look.x = look.x;
  state.look.y = look.y;
}

export function lookAway(state: Pick<PetWindowState, 'look'>): void {
  state.look.x = 0;
  state.look.y = 0;
}

// The pet layer's lean: a small shift and turn about a point low on the body.
export function lookTransform(look: { x: number; y: number }): string {
  return `translate(${look.x * 7}px, ${look.y * 4}px) rotate(${look.x * 2.2}deg)`;
}
