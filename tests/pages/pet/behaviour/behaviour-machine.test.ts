import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
  BehaviourMachine,
  idleInterval,
  restStateFor,
} from '../../../../pages/src/pet/behaviour/behaviour-machine';
import type { BehaviourStateName } from '../../../../pages/src/pet/model/behaviour-table';
import {
  createPetWindowState,
  idleSchedulerHeldBack,
} from '../../../../pages/src/pet/pet-window-state';
import type { RandomSource } from '../../../../pages/src/shared/ports';
import { scriptedRandom, seededRandom, testTimers } from '../../support/pet-fakes';

function setUp(random: RandomSource = seededRandom(7)) {
  const state = createPetWindowState();
  const preloaded: BehaviourStateName[] = [];
  const dockedSteps: number[] = [];
  // Records every state the pet passes through, with the time it was entered.
  const history: { state: string; at: number }[] = [];
  const machine = new BehaviourMachine({
    state,
    timers: testTimers,
    random,
    heldBack: () => idleSchedulerHeldBack(state),
    dockedIdleStep: () => dockedSteps.push(Date.now()),
    preload: (behaviour) => preloaded.push(behaviour),
  });
  const enter = machine.enterState.bind(machine);
  machine.enterState = (name, force) => {
    const changed = enter(name, force);
    if (changed) history.push({ state: state.behaviour, at: Date.now() });
    return changed;
  };
  return { state, machine, preloaded, dockedSteps, history };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('entering states', () => {
  it('starts idle and changes only through the transition rule', () => {
    const { state, machine } = setUp();
    expect(state.behaviour).toBe('idle');
    expect(machine.enterState('typing')).toBe(true);
    expect(machine.enterState('curious')).toBe(false);
    expect(state.behaviour).toBe('typing');
    expect(machine.enterState('alert')).toBe(true);
    expect(state.behaviour).toBe('alert');
    expect(machine.enterState('alert')).toBe(true);
    expect(machine.enterState('idle')).toBe(true);
  });

  it('puts the pet in idle for a "pet-mode" that names no state', () => {
    for (const payload of ['', 'sleeep', null, { state: 'rest' }]) {
      const { state, machine } = setUp();
      machine.enterState('alert', true);
      machine.handlePetMode(payload);
      expect(state.behaviour).toBe('idle');
    }
  });

  it('forces the state a "pet-mode" names, over any priority', () => {
    const { state, machine } = setUp();
    machine.enterState('alert', true);
    machine.handlePetMode('walk');
    expect(state.behaviour).toBe('walk');
  });

  it('starts and cancels no timer by entering a state', () => {
    const { machine } = setUp();
    machine.enterState('rest');
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ['none', 'idle'],
    ['top', 'window_top'],
    ['left', 'window_side'],
    ['right', 'window_side'],
    ['desktop_item', 'desktop_item'],
  ] as const)('rests in %s → %s', (edge, rest) => {
    expect(restStateFor(edge)).toBe(rest);
  });
});

describe('the idle scheduler', () => {
  it('idles 60 s, performs one behaviour for its duration, then idles another 60 s', () => {
    const { state, machine, history } = setUp();
    machine.scheduleIdleBehaviour();
    vi.advanceTimersByTime(59_999);
    expect(state.behaviour).toBe('idle');
    vi.advanceTimersByTime(1);
    const first = history[0]!;
    expect(first.at).toBe(60_000);
    expect(['curious', 'rest', 'roam']).toContain(first.state);

    const duration = { curious: 3200, rest: 5600, roam: 3200 }[first.state as 'curious']!;
    vi.advanceTimersByTime(duration - 1);
    expect(state.behaviour).toBe(first.state);
    vi.advanceTimersByTime(1);
    expect(history[1]).toEqual({ state: 'idle', at: 60_000 + duration });

    vi.advanceTimersByTime(59_999);
    expect(history).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(history[2]!.at).toBe(120_000 + duration);
  });

  it('never performs the same behaviour twice in a row over a long run', () => {
    const { machine, history } = setUp(seededRandom(2024));
    machine.scheduleIdleBehaviour();
    vi.advanceTimersByTime(300 * 66_000);
    const performed = history.map((entry) => entry.state).filter((name) => name !== 'idle');
    expect(performed.length).toBeGreaterThan(250);
    for (let at = 1; at < performed.length; at += 1) {
      expect(performed[at]).not.toBe(performed[at - 1]);
    }
    // Each of the three shows up often: the pick is between the two others with equal chance.
    for (const behaviour of ['curious', 'rest', 'roam']) {
      expect(performed.filter((name) => name === behaviour).length).toBeGreaterThan(60);
    }
  });

  it('keeps the look-ahead at two different behaviours and preloads them', () => {
    const { machine, preloaded } = setUp(scriptedRandom(0, 0, 0.99));
    machine.scheduleIdleBehaviour();
    // Pool curious, rest, roam: 0 → curious; then without curious, 0 → rest.
    expect(machine.lookAhead).toEqual(['curious', 'rest']);
    expect(preloaded).toEqual(['curious', 'rest']);
    expect(machine.takeNextBehaviour()).toBe('curious');
    // Without rest, 0.99 → roam.
    expect(machine.lookAhead).toEqual(['rest', 'roam']);
  });

  it('empties and refills the look-ahead when the pack changes, preloading again', () => {
    const { machine, preloaded } = setUp(scriptedRandom(0, 0.5, 0.99, 0.99));
    machine.scheduleIdleBehaviour();
    expect(machine.lookAhead).toEqual(['curious', 'roam']);
    preloaded.length = 0;
    machine.refillLookAhead();
    expect(machine.lookAhead).toEqual(['roam', 'rest']);
    expect(preloaded).toEqual(['roam', 'rest']);
  });

  it('consumes a refused pick: "pet-mode" walk keeps walking until forced otherwise', () => {
    const { state, machine } = setUp(scriptedRandom(0, 0, 0));
    machine.scheduleIdleBehaviour();
    machine.handlePetMode('walk');
    expect(machine.lookAhead).toEqual(['curious', 'rest']);
    vi.advanceTimersByTime(60_000);
    expect(state.behaviour).toBe('walk');
    // curious was taken and dropped; the scheduler waits a new full interval.
    expect(machine.lookAhead[0]).toBe('rest');
    expect(machine.idleTimerPending).toBe(true);
    expect(machine.behaviourEndPending).toBe(false);
    vi.advanceTimersByTime(60_000 * 5);
    expect(state.behaviour).toBe('walk');
  });

  it('refuses its pick while typing and tries again a full interval later', () => {
    const { state, machine, history } = setUp();
    machine.scheduleIdleBehaviour();
    vi.advanceTimersByTime(59_000);
    machine.enterState('typing', true);
    vi.advanceTimersByTime(1000);
    expect(state.behaviour).toBe('typing');
    machine.enterState('idle', true);
    history.length = 0;
    vi.advanceTimersByTime(59_999);
    expect(history).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(history[0]!.at).toBe(120_000);
  });

  it.each(['login', 'petPicker', 'settings', 'animationReview'] as const)(
    'performs nothing while the %s is open, and waits a full interval after it closes',
    (panel) => {
      const { state, machine, history } = setUp();
      machine.scheduleIdleBehaviour();
      state.openPanel = panel;
      vi.advanceTimersByTime(60_000 * 3);
      expect(history).toEqual([]);
      // Closed just after the idle timer found it open at 180 s.
      vi.advanceTimersByTime(10);
      state.openPanel = null;
      vi.advanceTimersByTime(59_989);
      expect(history).toEqual([]);
      vi.advanceTimersByTime(1);
      expect(history[0]!.at).toBe(240_000);
    },
  );

  it.each(['contextMenu', 'about'] as const)('is not held back by the %s', (panel) => {
    const { state, machine, history } = setUp();
    state.openPanel = panel;
    machine.scheduleIdleBehaviour();
    vi.advanceTimersByTime(60_000);
    expect(history).toHaveLength(1);
  });

  it('keeps quiet while a fullscreen application covers the screen', () => {
    const { state, machine, history } = setUp();
    state.quietForFullscreen = true;
    machine.scheduleIdleBehaviour();
    vi.advanceTimersByTime(600_000);
    expect(history).toEqual([]);
  });

  it('hands a docked pet to the docked idle step instead of a behaviour', () => {
    const { state, machine, history, dockedSteps } = setUp(scriptedRandom(0.5));
    state.dockEdge = 'top';
    machine.scheduleIdleBehaviour();
    // standard: 60 s + 0.5 × 60 s.
    vi.advanceTimersByTime(89_999);
    expect(dockedSteps).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(dockedSteps).toEqual([90_000]);
    expect(history).toEqual([]);
    // The step restarts the scheduler itself; nothing else is pending.
    expect(machine.idleTimerPending).toBe(false);
  });

  it.each([
    ['none', 'lively', 0.9, 60_000],
    ['top', 'relaxed', 0, 120_000],
    ['top', 'relaxed', 0.5, 180_000],
    ['left', 'standard', 0.25, 75_000],
    ['right', 'lively', 0.5, 45_000],
    ['desktop_item', 'frantic', 0.5, 90_000],
    ['desktop_item', undefined, 0, 60_000],
  ] as const)('waits on edge %s with frequency %s (random %d) %i ms', (edge, frequency, r, ms) => {
    expect(idleInterval(edge, frequency, () => r)).toBe(ms);
  });

  it('stops both timers without starting new ones', () => {
    const { machine, history } = setUp();
    machine.scheduleIdleBehaviour();
    vi.advanceTimersByTime(61_000);
    expect(machine.behaviourEndPending).toBe(true);
    machine.stopIdleScheduler();
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(600_000);
    // The behaviour in progress stays: only a restart or a forced entry ends it.
    expect(history).toHaveLength(1);
  });

  it('lets a forced performance be ended by the behaviour-end timer of an earlier behaviour', () => {
    const { state, machine } = setUp(scriptedRandom(0.5, 0));
    machine.scheduleIdleBehaviour();
    vi.advanceTimersByTime(60_000);
    expect(state.behaviour).toBe('rest');
    vi.advanceTimersByTime(1000);
    machine.enterState('typing', true);
    vi.advanceTimersByTime(4600);
    expect(state.behaviour).toBe('idle');
  });

  it('cancels its timers on teardown and restarts nothing afterwards', () => {
    const { machine, history } = setUp();
    machine.scheduleIdleBehaviour();
    machine.dispose();
    machine.scheduleIdleBehaviour();
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(600_000);
    expect(history).toEqual([]);
  });
});
