import { describe, expect, it } from 'vitest';

import {
  DragTracker,
  type Facing,
  type WindowPointerHandlers,
} from '../../../../pages/src/pet/movement/drag-tracker';
import { settle } from '../../support/pet-fakes';

function setUp() {
  const listening: WindowPointerHandlers[] = [];
  const events: string[] = [];
  let released: Promise<void> | null = null;
  const tracker = new DragTracker({
    listenOnWindow: (handlers) => {
      listening.push(handlers);
      return () => {
        listening.splice(listening.indexOf(handlers), 1);
      };
    },
    dragStarted: (initial, releasedSignal) => {
      events.push(`drag ${initial}`);
      released = releasedSignal;
      void releasedSignal.then(() => events.push('released'));
    },
    facingChanged: (facing: Facing) => events.push(`face ${facing}`),
  });
  const move = (x: number, y = 500, primaryHeld = true, pointerId = 1) =>
    [...listening].forEach((handlers) => handlers.move(pointerId, x, y, primaryHeld));
  const up = (pointerId = 1) => [...listening].forEach((handlers) => handlers.end(pointerId));
  return { tracker, listening, events, move, up, released: () => released };
}

describe('a press on the pet', () => {
  it('is no drag when it moves 5 px and is released', async () => {
    const { tracker, listening, events, move, up } = setUp();
    tracker.press(1, 100, 500);
    expect(listening).toHaveLength(1);
    move(103, 504);
    up();
    await settle();
    expect(events).toEqual([]);
    expect(listening).toHaveLength(0);
    expect(tracker.active).toBe(false);
  });

  it.each([
    [106, 500, 'right'],
    [94, 500, 'left'],
    [100, 494, 'right'],
    [96, 505, 'left'],
  ])('becomes a drag at (%i, %i), facing %s', (x, y, facing) => {
    const { tracker, events, move } = setUp();
    tracker.press(1, 100, 500);
    move(x, y);
    expect(events).toEqual([`drag ${facing}`]);
    expect(tracker.dragging).toBe(true);
  });

  it('ignores other pointers and moves before the threshold', () => {
    const { tracker, events, move, up } = setUp();
    tracker.press(1, 100, 500);
    move(300, 500, true, 2);
    up(2);
    move(105, 500);
    expect(events).toEqual([]);
    expect(tracker.active).toBe(true);
  });

  it('ends the tracking of an earlier press when a new one comes', async () => {
    const { tracker, listening, events, move, released } = setUp();
    tracker.press(1, 100, 500);
    move(120);
    tracker.press(1, 300, 500);
    await settle();
    expect(events).toEqual(['drag right', 'released']);
    expect(listening).toHaveLength(1);
    await expect(released()).resolves.toBeUndefined();
  });

  it('fires the release when the pointer goes up or is cancelled, and stops listening', async () => {
    const { tracker, listening, events, move, up } = setUp();
    tracker.press(1, 100, 500);
    move(90);
    up();
    await settle();
    expect(events).toEqual(['drag left', 'released']);
    expect(listening).toEqual([]);
  });

  it('counts the focus coming back during a drag as the release, but not before the drag', async () => {
    const { tracker, events, move, listening } = setUp();
    tracker.press(1, 100, 500);
    listening[0]!.focusLost();
    listening[0]!.focusReturned();
    expect(tracker.active).toBe(true);
    move(140);
    listening[0]!.focusLost();
    listening[0]!.focusReturned();
    await settle();
    expect(events).toEqual(['drag right', 'released']);
    expect(tracker.active).toBe(false);
  });

  it('keeps dragging when the focus the press brought arrives after the drag began', async () => {
    const { tracker, events, move, listening } = setUp();
    tracker.press(1, 100, 500);
    move(140);
    listening[0]!.focusReturned();
    await settle();
    expect(events).toEqual(['drag right']);
    expect(tracker.dragging).toBe(true);
  });

  it('counts a move without the button held as the release it did not see', async () => {
    const { tracker, events, move } = setUp();
    tracker.press(1, 100, 500);
    move(140);
    move(141, 500, false);
    await settle();
    expect(events).toEqual(['drag right', 'released']);
    expect(tracker.active).toBe(false);
  });
});

describe('facing while dragging', () => {
  it.each([
    // Dragging right, back by 13 px keeps facing right; 14 px turns left.
    [[160, 147], ['drag right']],
    [
      [160, 146],
      ['drag right', 'face left'],
    ],
    // The anchor follows the furthest point: right to 200, back to 187 keeps facing.
    [[160, 200, 187], ['drag right']],
    [
      [160, 200, 186],
      ['drag right', 'face left'],
    ],
    // Dragging left, then right by 14 px from the leftmost point.
    [[80, 60, 73], ['drag left']],
    [
      [80, 60, 74],
      ['drag left', 'face right'],
    ],
    // After a turn the anchor restarts at the turning point.
    [
      [160, 146, 159, 160],
      ['drag right', 'face left', 'face right'],
    ],
    [
      [160, 146, 140, 153],
      ['drag right', 'face left'],
    ],
  ])('after moves to %j: %j', (xs, expected) => {
    const { tracker, events, move } = setUp();
    tracker.press(1, 100, 500);
    for (const x of xs) move(x);
    expect(events).toEqual(expected);
  });
});
