import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { BehaviourMachine } from '../../../../pages/src/pet/behaviour/behaviour-machine';
import {
  DoubleClickReactions,
  pickReaction,
} from '../../../../pages/src/pet/behaviour/double-click';
import { Notices } from '../../../../pages/src/pet/behaviour/notices';
import { createPetWindowState } from '../../../../pages/src/pet/pet-window-state';
import type { RandomSource } from '../../../../pages/src/shared/ports';
import { SoundBoard, type SoundClip } from '../../../../pages/src/pet/behaviour/sounds';
import { texts } from '../../../../pages/src/pet/texts';
import { scriptedRandom, seededRandom, testTimers } from '../../support/pet-fakes';

function setUp(random: RandomSource = seededRandom(11)) {
  const state = createPetWindowState();
  const machine = new BehaviourMachine({
    state,
    timers: testTimers,
    random: seededRandom(3),
    heldBack: () => false,
    dockedIdleStep: () => undefined,
    preload: () => undefined,
  });
  const notices = new Notices({ state, timers: testTimers });
  const played: string[] = [];
  const sounds = new SoundBoard({
    createClip: (source): SoundClip => ({
      volume: 1,
      currentTime: 0,
      play() {
        played.push(`${source} at ${this.volume}`);
      },
      pause: () => undefined,
    }),
    enabled: () => state.settings.soundEffects,
  });
  const reactions = new DoubleClickReactions({
    machine,
    notices,
    sounds,
    timers: testTimers,
    random,
  });
  return { state, machine, notices, reactions, played };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('double-click reactions', () => {
  it.each([
    [null, 0, 'happy'],
    [null, 0.99, 'curious'],
    ['happy', 0, 'roam'],
    ['happy', 0.99, 'curious'],
    ['roam', 0.5, 'curious'],
    ['curious', 0.49, 'happy'],
  ] as const)('after %s, random %d picks %s', (last, r, expected) => {
    expect(pickReaction(last, () => r)).toBe(expected);
  });

  it('never gives the same reaction twice in a row', () => {
    const { reactions } = setUp(seededRandom(99));
    const seen = Array.from({ length: 200 }, () => reactions.react());
    for (let at = 1; at < seen.length; at += 1) expect(seen[at]).not.toBe(seen[at - 1]);
    expect(new Set(seen)).toEqual(new Set(['happy', 'roam', 'curious']));
  });

  it('shows one of its messages for 3.2 s, then the pet rests and the scheduler restarts', () => {
    const { state, machine, reactions } = setUp(scriptedRandom(0.4, 0.6));
    const behaviour = reactions.react();
    expect(behaviour).toBe('roam');
    expect(state.behaviour).toBe('roam');
    expect(state.notice).toEqual({
      text: texts.reactions.roam[2],
      kind: 'default',
      chatLink: false,
    });
    vi.advanceTimersByTime(3199);
    expect(state.notice.text).toBe(texts.reactions.roam[2]);
    expect(machine.idleTimerPending).toBe(false);
    vi.advanceTimersByTime(1);
    expect(state.notice.text).toBe('');
    expect(state.behaviour).toBe('idle');
    expect(machine.idleTimerPending).toBe(true);
  });

  it('returns a docked pet to its rest state on the edge', () => {
    const { state, reactions } = setUp();
    state.dockEdge = 'left';
    reactions.react();
    vi.advanceTimersByTime(3200);
    expect(state.behaviour).toBe('window_side');
  });

  it('takes over from an autonomous behaviour, whose end no longer interrupts it', () => {
    const { state, machine, reactions } = setUp(scriptedRandom(0));
    machine.scheduleIdleBehaviour();
    vi.advanceTimersByTime(60_000);
    expect(machine.behaviourEndPending).toBe(true);
    reactions.react();
    expect(machine.behaviourEndPending).toBe(false);
    expect(state.behaviour).toBe('happy');
  });

  it('restarts the 3.2 s with a second double-click', () => {
    const { state, reactions } = setUp();
    reactions.react();
    vi.advanceTimersByTime(2000);
    const second = reactions.react();
    vi.advanceTimersByTime(3199);
    expect(state.behaviour).toBe(second);
    vi.advanceTimersByTime(1);
    expect(state.behaviour).toBe('idle');
  });

  it('replaces a typing-care card with a plain bubble that does not open the chat', () => {
    const { state, notices, reactions } = setUp();
    notices.setChatLink();
    notices.showNotice('敲得这么认真，是不是碰到难题啦？', 9000, 'typing-care');
    reactions.react();
    expect(state.notice.kind).toBe('default');
    expect(state.notice.chatLink).toBe(false);
    let opened = 0;
    notices.click(() => (opened += 1));
    expect(opened).toBe(0);
    expect(state.notice.text).not.toBe('');
  });

  it('still returns to rest when another notice replaced its message', () => {
    const { state, notices, reactions } = setUp();
    reactions.react();
    vi.advanceTimersByTime(2000);
    notices.showNotice('请先扫码登录', 2200);
    vi.advanceTimersByTime(1200);
    expect(state.behaviour).toBe('idle');
    expect(state.notice.text).toBe('请先扫码登录');
    vi.advanceTimersByTime(1000);
    expect(state.notice.text).toBe('');
  });

  it.each([
    [true, ['audio/confirm.ogg at 0.2']],
    [false, []],
  ])('plays the confirm sound only with sound effects on (%s)', (enabled, expected) => {
    const { state, reactions, played } = setUp();
    state.settings.soundEffects = enabled;
    reactions.react();
    expect(played).toEqual(expected);
  });
});
