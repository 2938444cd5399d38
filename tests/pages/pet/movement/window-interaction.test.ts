import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { BehaviourMachine } from '../../../../pages/src/pet/behaviour/behaviour-machine';
import { Notices } from '../../../../pages/src/pet/behaviour/notices';
import {
  createPetWindowState,
  type PetWindowState,
} from '../../../../pages/src/pet/pet-window-state';
import { WindowInteractionController } from '../../../../pages/src/pet/movement/window-interaction';
import type { DockFollowResult } from '../../../../pages/src/shared/host';
import { fakeHost, scriptedRandom, settle, testTimers } from '../../support/pet-fakes';

function setUp({ switchOn = true, random = scriptedRandom(0.5) } = {}) {
  const state: PetWindowState = createPetWindowState();
  state.settings.windowInteraction = switchOn;
  const host = fakeHost();
  const steps: string[] = [];
  const machine = new BehaviourMachine({
    state,
    timers: testTimers,
    random,
    heldBack: () => false,
    dockedIdleStep: () => roaming.dockedIdleStep(),
    preload: () => undefined,
  });
  const schedule = machine.scheduleIdleBehaviour.bind(machine);
  machine.scheduleIdleBehaviour = () => {
    steps.push('idle scheduler');
    schedule();
  };
  const notices = new Notices({ state, timers: testTimers });
  const sounds: string[] = [];
  const roaming = new WindowInteractionController({
    state,
    machine,
    notices,
    sounds: { play: (name, volume) => void sounds.push(`${name} ${volume}`) },
    invoke: host.invoke,
    timers: testTimers,
    // Fake timers move the date along with them, tick by tick.
    clock: () => Date.now(),
    random,
    petSize: () => 279.6,
  });
  for (const command of [
    'release_window_dock',
    'throw_pet',
    'drop_pet_to_desktop',
    'animate_pet_window',
  ] as const) {
    host.handle(command, () => null);
  }
  const advance = async (ms: number) => {
    await vi.advanceTimersByTimeAsync(ms);
    await settle();
  };
  return { state, host, machine, roaming, sounds, steps, advance };
}

const docked = (edge: string, application = '备忘录') => ({
  docked: true,
  edge,
  application,
  targetX: 300,
  targetY: 120,
});

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('after a drag', () => {
  it.each([
    [519, 'docks'],
    [520, 'throws'],
  ])('a release at %i px/s %s', async (speed, outcome) => {
    const { state, host, roaming, advance } = setUp();
    host.handle('dock_pet_to_nearest_window', () => docked('top'));
    host.handle('follow_docked_window', () => ({ status: 'steady', application: '', edge: 'top' }));
    const done = roaming.afterDrag({ x: speed, y: 0, speed });
    if (outcome === 'throws') expect(state.behaviour).toBe('thrown');
    await done;
    if (outcome === 'throws') {
      expect(host.callsOf('throw_pet')).toEqual([{ velocityX: 520, velocityY: 0 }]);
      expect(host.callsOf('dock_pet_to_nearest_window')).toEqual([]);
      expect(state.behaviour).toBe('land');
      await advance(699);
      expect(state.behaviour).toBe('land');
      await advance(1);
      expect(state.behaviour).toBe('idle');
    } else {
      expect(host.callsOf('throw_pet')).toEqual([]);
      expect(host.callsOf('dock_pet_to_nearest_window')).toEqual([
        { visualWidth: 280, visualHeight: 280 },
      ]);
      expect(state.behaviour).toBe('window_top');
    }
  });

  it('lands and settles even when the throw fails', async () => {
    const { state, host, roaming, advance } = setUp();
    host.handle('throw_pet', () => {
      throw new Error('找不到桌宠窗口');
    });
    await roaming.afterDrag({ x: 0, y: -900, speed: 900 });
    expect(state.behaviour).toBe('land');
    await advance(700);
    expect(state.behaviour).toBe('idle');
  });

  it.each([
    ['top', 54, 'window_top', '坐在备忘录窗口边上'],
    ['left', 24, 'window_side', '坐在备忘录窗口边上'],
    ['right', 24, 'window_side', '坐在备忘录窗口边上'],
    ['desktop_item', 24, 'desktop_item', '发现桌面上的“备忘录”'],
  ])('docks on the %s edge with an arc of %i px', async (edge, arc, behaviour, notice) => {
    const { state, host, roaming, sounds, advance } = setUp();
    host.handle('dock_pet_to_nearest_window', () => docked(edge));
    host.handle('follow_docked_window', () => ({ status: 'steady', application: '', edge }));
    await roaming.afterDrag({ x: 100, y: 0, speed: 100 });
    expect(host.callsOf('animate_pet_window')).toEqual([
      { targetX: 300, targetY: 120, arcHeight: arc, durationMs: 360 },
    ]);
    expect(state).toMatchObject({ dockEdge: edge, behaviour, notice: { text: notice } });
    expect(sounds).toEqual(['confirm 0.14']);
    expect(state.dockPreview).not.toBe(0);
    expect(roaming.followLoopRunning).toBe(true);
    await advance(699);
    expect(state.dockPreview).not.toBe(0);
    expect(host.callsOf('follow_docked_window').length).toBeGreaterThan(0);
    await advance(1);
    expect(state.dockPreview).toBe(0);
    // The notice goes after the default 2.2 s.
    await advance(1500);
    expect(state.notice.text).toBe('');
    roaming.dispose();
  });

  it('leaves the pet idle where it is when nothing is near', async () => {
    const { state, host, roaming } = setUp();
    host.handle('dock_pet_to_nearest_window', () => ({ ...docked(''), docked: false }));
    state.behaviour = 'dragged';
    await roaming.afterDrag({ x: 10, y: 10, speed: 14 });
    expect(state).toMatchObject({ dockEdge: 'none', behaviour: 'idle', notice: { text: '' } });
    expect(host.callsOf('animate_pet_window')).toEqual([]);
  });

  it('shows the failure for 3.6 s and leaves the pet idle', async () => {
    const { state, host, roaming, advance } = setUp();
    host.handle('dock_pet_to_nearest_window', () => {
      throw new Error('读取窗口列表失败');
    });
    await roaming.afterDrag({ x: 10, y: 10, speed: 14 });
    expect(state).toMatchObject({
      dockEdge: 'none',
      behaviour: 'idle',
      notice: { text: '读取窗口列表失败' },
    });
    await advance(3599);
    expect(state.notice.text).toBe('读取窗口列表失败');
    await advance(1);
    expect(state.notice.text).toBe('');
  });

  it('lets go of a dock whose move failed', async () => {
    const { state, host, roaming } = setUp();
    host.handle('dock_pet_to_nearest_window', () => docked('top'));
    host.handle('animate_pet_window', () => {
      throw new Error('找不到桌宠窗口');
    });
    await roaming.afterDrag({ x: 10, y: 10, speed: 14 });
    await settle();
    expect(state).toMatchObject({ dockEdge: 'none', behaviour: 'idle' });
    expect(host.callsOf('release_window_dock')).toEqual([{}]);
    expect(roaming.followLoopRunning).toBe(false);
  });

  it('does nothing at all with the switch off', async () => {
    const { state, host, roaming } = setUp({ switchOn: false });
    await roaming.afterDrag({ x: 2000, y: 0, speed: 2000 });
    await roaming.afterDrag({ x: 10, y: 0, speed: 10 });
    expect(host.calls).toEqual([]);
    expect(state.behaviour).toBe('idle');
  });

  it('gives up a dock when a new drag takes the pet while the host answers', async () => {
    const { state, host, roaming } = setUp();
    let answer!: () => void;
    host.handle(
      'dock_pet_to_nearest_window',
      () => new Promise((resolve) => (answer = () => resolve(docked('top')))),
    );
    const done = roaming.afterDrag({ x: 10, y: 0, speed: 10 });
    await settle();
    roaming.stopFollowLoop();
    state.behaviour = 'dragged';
    answer();
    await done;
    expect(state).toMatchObject({ behaviour: 'dragged', dockEdge: 'none' });
    expect(host.callsOf('animate_pet_window')).toEqual([]);
  });
});

describe('the follow loop', () => {
  function following(answers: DockFollowResult['status'][]) {
    const world = setUp();
    const queue = [...answers];
    world.host.handle('follow_docked_window', () => ({
      status: queue.shift() ?? 'steady',
      application: '备忘录',
      edge: 'top',
    }));
    world.state.dockEdge = 'top';
    world.state.behaviour = 'window_top';
    return world;
  }

  it('keeps the pet docked after 14 lost answers followed by a move', async () => {
    const { state, host, roaming, advance } = following([...Array(14).fill('lost'), 'moved']);
    roaming.startFollowLoop();
    await advance(16 + 14 * 80);
    expect(host.callsOf('follow_docked_window')).toHaveLength(15);
    expect(state).toMatchObject({ dockEdge: 'top', behaviour: 'window_top' });
    expect(host.callsOf('release_window_dock')).toEqual([]);
    // After a move the window is followed every 16 ms for half a second, then every 80 ms.
    await advance(500);
    const fastCalls = host.callsOf('follow_docked_window').length - 15;
    expect(fastCalls).toBeGreaterThanOrEqual(30);
    await advance(800);
    expect(host.callsOf('follow_docked_window').length - 15 - fastCalls).toBeLessThanOrEqual(11);
    roaming.dispose();
  });

  it('drops the pet to the floor after 15 lost answers in a row', async () => {
    const { state, host, roaming, advance } = following(Array(15).fill('lost'));
    let dropped!: () => void;
    host.handle('drop_pet_to_desktop', () => new Promise<null>((r) => (dropped = () => r(null))));
    roaming.startFollowLoop();
    await advance(16 + 13 * 80);
    expect(state.dockEdge).toBe('top');
    await advance(80);
    expect(host.callsOf('follow_docked_window')).toHaveLength(15);
    expect(host.callsOf('release_window_dock')).toEqual([{}]);
    expect(state).toMatchObject({
      dockEdge: 'none',
      behaviour: 'fall',
      notice: { text: '备忘录窗口已离开，我回到桌面啦' },
    });
    expect(roaming.followLoopRunning).toBe(false);
    dropped();
    await settle();
    expect(state.behaviour).toBe('land');
    await advance(700);
    expect(state.behaviour).toBe('idle');
    await advance(1000);
    expect(host.callsOf('follow_docked_window')).toHaveLength(15);
  });

  it('stops and undocks without changing the state when following fails', async () => {
    const { state, host, roaming, advance } = following([]);
    host.handle('follow_docked_window', () => {
      throw new Error('没有停靠');
    });
    roaming.startFollowLoop();
    await advance(16);
    expect(state).toMatchObject({ dockEdge: 'none', behaviour: 'window_top' });
    expect(roaming.followLoopRunning).toBe(false);
    await advance(500);
    expect(host.callsOf('follow_docked_window')).toHaveLength(1);
  });

  it('never keeps two ticks pending, and does not start with the switch off', async () => {
    const { state, host, roaming, advance } = following([]);
    roaming.startFollowLoop();
    roaming.startFollowLoop();
    await advance(16);
    expect(host.callsOf('follow_docked_window')).toHaveLength(1);
    roaming.stopFollowLoop();
    state.settings.windowInteraction = false;
    roaming.startFollowLoop();
    await advance(1000);
    expect(host.callsOf('follow_docked_window')).toHaveLength(1);
  });
});

describe('the docked idle step', () => {
  it('walks along the top edge three times in four, then sits and follows again', async () => {
    const { state, host, roaming, steps, advance } = setUp({ random: scriptedRandom(0.74) });
    state.dockEdge = 'top';
    state.behaviour = 'window_top';
    host.handle('follow_docked_window', () => ({ status: 'steady', application: '', edge: 'top' }));
    let walked!: () => void;
    host.handle('animate_pet_window', () => new Promise<null>((r) => (walked = () => r(null))));
    host.handle('patrol_docked_window', () => ({
      moved: true,
      direction: 'left',
      targetX: 40,
      targetY: 120,
    }));
    roaming.dockedIdleStep();
    await settle();
    expect(state).toMatchObject({ behaviour: 'walk', patrolDirection: 'left' });
    expect(host.callsOf('animate_pet_window')).toEqual([
      { targetX: 40, targetY: 120, arcHeight: 0, durationMs: 1200 },
    ]);
    expect(roaming.followLoopRunning).toBe(false);
    walked();
    await settle();
    expect(state).toMatchObject({ behaviour: 'window_top', patrolDirection: 'none' });
    expect(roaming.followLoopRunning).toBe(true);
    expect(steps).toEqual(['idle scheduler']);
    roaming.dispose();
    await advance(100);
  });

  it('climbs along a side for 1.5 s and sits down again when the walk fails', async () => {
    const { state, host, roaming, steps } = setUp({ random: scriptedRandom(0) });
    state.dockEdge = 'left';
    host.handle('follow_docked_window', () => ({
      status: 'steady',
      application: '',
      edge: 'left',
    }));
    host.handle('patrol_docked_window', () => ({
      moved: true,
      direction: 'up',
      targetX: 0,
      targetY: 10,
    }));
    host.handle('animate_pet_window', () => {
      throw new Error('找不到桌宠窗口');
    });
    roaming.dockedIdleStep();
    await settle();
    expect(host.callsOf('animate_pet_window')[0]).toMatchObject({ durationMs: 1500 });
    expect(state).toMatchObject({ behaviour: 'window_side', patrolDirection: 'none' });
    expect(steps).toEqual(['idle scheduler']);
    roaming.dispose();
  });

  it.each([
    ['top', 0.75, 'window_peek', 3000, 'window_top'],
    ['right', 0.9, 'window_climb', 3200, 'window_side'],
    // Beside a desktop icon the pet never walks.
    ['desktop_item', 0, 'window_climb', 3200, 'desktop_item'],
  ] as const)(
    'on the %s edge with %d it plays %s for %i ms',
    async (edge, roll, step, ms, rest) => {
      const { state, host, roaming, steps, advance } = setUp({ random: scriptedRandom(roll) });
      state.dockEdge = edge;
      roaming.dockedIdleStep();
      expect(state.behaviour).toBe(step);
      await advance(ms - 1);
      expect(state.behaviour).toBe(step);
      expect(steps).toEqual([]);
      await advance(1);
      expect(state.behaviour).toBe(rest);
      expect(steps).toEqual(['idle scheduler']);
      expect(host.callsOf('patrol_docked_window')).toEqual([]);
      roaming.dispose();
    },
  );
});

describe('the switch', () => {
  it('off: stops following, lets go of the dock and leaves a docked state for idle', async () => {
    const { state, host, roaming, advance } = setUp();
    host.handle('follow_docked_window', () => ({ status: 'steady', application: '', edge: 'top' }));
    state.dockEdge = 'top';
    state.behaviour = 'window_top';
    roaming.startFollowLoop();
    state.settings.windowInteraction = false;
    await roaming.applySwitch();
    expect(state).toMatchObject({ dockEdge: 'none', behaviour: 'idle' });
    expect(host.callsOf('release_window_dock')).toEqual([{}]);
    await advance(1000);
    expect(host.callsOf('follow_docked_window')).toEqual([]);
  });

  it('off: a failing release reaches the caller', async () => {
    const { host, roaming } = setUp({ switchOn: false });
    host.handle('release_window_dock', () => {
      throw new Error('释放失败');
    });
    await expect(roaming.applySwitch()).rejects.toThrow('释放失败');
  });

  it('restores a saved dock at start and follows it while the switch is on', async () => {
    const { state, host, roaming, advance } = setUp();
    host.handle('current_window_dock', () => docked('right'));
    host.handle('follow_docked_window', () => ({
      status: 'steady',
      application: '',
      edge: 'right',
    }));
    await roaming.restoreDock();
    expect(state).toMatchObject({ dockEdge: 'right', behaviour: 'window_side' });
    await advance(16);
    expect(host.callsOf('follow_docked_window')).toHaveLength(1);
    roaming.dispose();
  });

  it.each([
    ['not docked', () => ({ ...docked(''), docked: false })],
    [
      'failing',
      () => {
        throw new Error('x');
      },
    ],
  ])('starts undocked when the saved dock check is %s', async (_, answer) => {
    const { state, host, roaming } = setUp();
    host.handle('current_window_dock', answer);
    await roaming.restoreDock();
    expect(state).toMatchObject({ dockEdge: 'none', behaviour: 'idle' });
    expect(roaming.followLoopRunning).toBe(false);
  });
});
