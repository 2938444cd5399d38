import { describe, expect, it } from 'vitest';

import {
  followPointer,
  lookAway,
  lookTowards,
  lookTransform,
} from '../../../../pages/src/pet/behaviour/mouse-look';
import { createPetWindowState } from '../../../../pages/src/pet/pet-window-state';

const PAGE = { width: 280, height: 280 };

describe('the pet leaning towards the pointer', () => {
  it.each([
    [
      { x: 140, y: 140 },
      { x: 0, y: 0 },
    ],
    [
      { x: 280, y: 0 },
      { x: 1, y: -1 },
    ],
    [
      { x: 70, y: 210 },
      { x: -0.5, y: 0.5 },
    ],
    [
      { x: -50, y: 900 },
      { x: -1, y: 1 },
    ],
  ])('at %j looks %j', (pointer, look) => {
    expect(lookTowards(pointer, PAGE)).toEqual(look);
  });

  it('measures against the whole page, also when it is wider than the pet', () => {
    expect(lookTowards({ x: 610, y: 185 }, { width: 610, height: 370 })).toEqual({ x: 1, y: 0 });
  });

  it.each(['stretch', 'rest', 'roam', 'happy', 'window_peek', 'window_climb'] as const)(
    'keeps its last lean in %s',
    (behaviour) => {
      const state = createPetWindowState();
      followPointer(state, { x: 280, y: 140 }, PAGE);
      state.behaviour = behaviour;
      followPointer(state, { x: 0, y: 0 }, PAGE);
      expect(state.look).toEqual({ x: 1, y: 0 });
    },
  );

  it('follows in other states and returns to centre when the pointer leaves', () => {
    const state = createPetWindowState();
    state.behaviour = 'curious';
    followPointer(state, { x: 0, y: 0 }, PAGE);
    expect(state.look).toEqual({ x: -1, y: -1 });
    lookAway(state);
    expect(state.look).toEqual({ x: 0, y: 0 });
  });

  it('moves the layer up to 7 px across, 4 px down and turns it up to 2.2°', () => {
    expect(lookTransform({ x: 1, y: -0.5 })).toBe('translate(7px, -2px) rotate(2.2deg)');
    expect(lookTransform({ x: 0, y: 0 })).toBe('translate(0px, 0px) rotate(0deg)');
  });
});
