import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { BehaviourMachine } from '../../../../pages/src/pet/behaviour/behaviour-machine';
import {
  averageVelocity,
  runDragSequence,
  type DragSequenceOptions,
  type DragVelocity,
} from '../../../../pages/src/pet/movement/drag-sequence';
import { createPetWindowState } from '../../../../pages/src/pet/pet-window-state';
import { deferred, fakeHost, seededRandom, settle, testTimers } from '../../support/pet-fakes';

describe('the velocity of a drag', () => {
  it.each([
    // 300 px in 0.05 s counts as 0.08 s.
    [{ x: 0, y: 0 }, { x: 300, y: 0 }, 50, { x: 3750, y: 0, speed: 3750 }],
    [{ x: 0, y: 0 }, { x: 300, y: 0 }, 80, { x: 3750, y: 0, speed: 3750 }],
    [{ x: 100, y: 100 }, { x: 400, y: 500 }, 1000, { x: 300, y: 400, speed: 500 }],
    [{ x: 500, y: 500 }, { x: 440, y: 420 }, 200, { x: -300, y: -400, speed: 500 }],
    [{ x: 7, y: 7 }, { x: 7, y: 7 }, 3000, { x: 0, y: 0, speed: 0 }],
  ])('from %j to %j in %i ms is %j', (from, to, ms, expected) => {
    expect(averageVelocity(from, to, ms)).toEqual(expected);
  });
});

function setUp(overrides: Partial<DragSequenceOptions> = {}) {
  const state = createPetWindowState();
  const machine = new BehaviourMachine({
    state,
    timers: testTimers,
    random: seededRandom(1),
    heldBack: () => false,
    dockedIdleStep: () => undefined,
    preload: () => undefined,
  });
  const host = fakeHost();
  host.handle('release_window_dock', () => null);
  const positions = [
    { x: 100, y: 700 },
    { x: 400, y: 300 },
  ];
  const log: string[] = [];
  const dragEnd = deferred<void>();
  const afterDrag: DragVelocity[] = [];
  let now = 1000;
  const options: DragSequenceOptions = {
    state,
    machine,
    window: {
      outerPosition: async () => {
        log.push(`position while ${state.behaviour}`);
        return positions.shift()!;
      },
      startDragging: async () => {
        log.push(`native drag while ${state.behaviour}, dragging ${state.dragging}`);
        now += 500;
      },
    },
    invoke: host.invoke,
    clock: () => now,
    afterViewUpdate: async () => {
      log.push(`view shows ${state.behaviour}`);
    },
    closeContextMenu: () => {
      state.openPanel = null;
    },
    stopFollowLoop: () => log.push('follow loop stopped'),
    afterDrag: async (velocity) => {
      afterDrag.push(velocity);
    },
    ...overrides,
  };
  return { state, machine, host, options, log, dragEnd, afterDrag };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('a drag', () => {
  it('hangs the pet in dragged, releases any dock, and sets it down idle where dropped', async () => {
    const { state, host, options, log, dragEnd, afterDrag } = setUp();
    state.openPanel = 'contextMenu';
    state.dockEdge = 'top';
    const drag = runDragSequence(options, 'left', dragEnd.promise);
    await settle();
    expect(state).toMatchObject({
      behaviour: 'dragged',
      dragging: true,
      patrolDirection: 'left',
      dockEdge: 'none',
    });
    expect(state.openPanel).toBe(null);
    expect(host.callsOf('release_window_dock')).toEqual([{}]);

    dragEnd.resolve();
    const velocity = await drag;
    expect(log).toEqual([
      'view shows dragged',
      'follow loop stopped',
      'position while dragged',
      'native drag while dragged, dragging true',
      'position while idle',
    ]);
    expect(state).toMatchObject({ behaviour: 'idle', dragging: false, patrolDirection: 'none' });
    // 300 px right and 400 px up in 0.5 s.
    expect(velocity).toEqual({ x: 600, y: -800, speed: 1000 });
    // Window interaction is off in this window: the pet stays where it was dropped.
    expect(afterDrag).toEqual([]);
  });

  it('hands the velocity to window interaction when that is switched on', async () => {
    const { state, options, dragEnd, afterDrag } = setUp();
    state.settings.windowInteraction = true;
    dragEnd.resolve();
    await runDragSequence(options, 'right', dragEnd.promise);
    expect(afterDrag).toEqual([{ x: 600, y: -800, speed: 1000 }]);
  });

  it('goes on when the host has no dock to release', async () => {
    const { state, host, options, dragEnd } = setUp();
    host.handle('release_window_dock', () => {
      throw new Error('找不到桌宠窗口');
    });
    dragEnd.resolve();
    await expect(runDragSequence(options, 'right', dragEnd.promise)).resolves.toEqual({
      x: 600,
      y: -800,
      speed: 1000,
    });
    expect(state.behaviour).toBe('idle');
  });

  it.each([
    [
      'the native drag fails',
      {
        startDragging: async () => {
          throw new Error('window is not shown');
        },
      },
    ],
    [
      'the position cannot be read',
      {
        outerPosition: async () => {
          throw new Error('no window');
        },
      },
    ],
  ])('still lands idle, undragged and facing nowhere when %s', async (_case, window) => {
    const { state, options, dragEnd, afterDrag } = setUp();
    state.settings.windowInteraction = true;
    const drag = runDragSequence(
      { ...options, window: { ...options.window, ...window } },
      'left',
      dragEnd.promise,
    );
    await expect(drag).resolves.toBeNull();
    expect(state).toMatchObject({ behaviour: 'idle', dragging: false, patrolDirection: 'none' });
    expect(afterDrag).toEqual([]);
  });
});
