import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { BehaviourMachine } from '../../../../pages/src/pet/behaviour/behaviour-machine';
import { FullscreenQuiet } from '../../../../pages/src/pet/behaviour/fullscreen-quiet';
import { Notices } from '../../../../pages/src/pet/behaviour/notices';
import {
  createPetWindowState,
  type PetWindowState,
} from '../../../../pages/src/pet/pet-window-state';
import { texts } from '../../../../pages/src/pet/texts';
import {
  chooseTypingCareMessage,
  TypingCare,
  typingCareDayKey,
  typingCareTriggerId,
} from '../../../../pages/src/pet/behaviour/typing-care';
import { fakeHost, scriptedRandom, settle, testTimers } from '../../support/pet-fakes';

const MESSAGES = texts.typingCareMessages;
// 2026-03-01 23:59:58 UTC.
const LATE_EVENING = Date.UTC(2026, 2, 1, 23, 59, 58);

function setUp(random = scriptedRandom(0)) {
  const state: PetWindowState = createPetWindowState();
  state.account = { logged_in: true, uid: 'u1', nickname: '小明', avatar: '', vip: true };
  state.pet = { ...state.pet, id: 'conv-7', name: '团子' };
  const host = fakeHost();
  host.handle('persist_typing_care_message', (args) => `已保存：${String(args.content)}`);
  const stored = new Map<string, string>();
  const steps: string[] = [];
  const machine = new BehaviourMachine({
    state,
    timers: testTimers,
    random,
    heldBack: () => false,
    dockedIdleStep: () => undefined,
    preload: () => undefined,
  });
  const schedule = machine.scheduleIdleBehaviour.bind(machine);
  machine.scheduleIdleBehaviour = () => {
    steps.push('idle scheduler');
    schedule();
  };
  const notices = new Notices({ state, timers: testTimers });
  const care = new TypingCare({
    state,
    machine,
    notices,
    storage: {
      getItem: (key) => stored.get(key) ?? null,
      setItem: (key, value) => void stored.set(key, value),
    },
    invoke: host.invoke,
    timers: testTimers,
    wallClock: () => Date.now(),
    random,
  });
  const advance = async (ms: number) => {
    await vi.advanceTimersByTimeAsync(ms);
    await settle();
  };
  return { state, host, machine, notices, care, stored, steps, advance };
}

beforeEach(() => {
  vi.useFakeTimers({ now: LATE_EVENING });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the typing reaction', () => {
  it('types for 3.1 s and shows the saved message 2.5 s after the burst, for 9 s', async () => {
    const { state, host, care, stored, steps, advance } = setUp();
    await care.typingIntense();
    expect(host.callsOf('persist_typing_care_message')).toEqual([
      { conversationId: 'conv-7', content: MESSAGES[0], triggerId: expect.any(String) },
    ]);
    const { triggerId } = host.callsOf('persist_typing_care_message')[0]!;
    expect(triggerId).toMatch(new RegExp(`^${LATE_EVENING}-[0-9a-z]{0,8}$`));
    expect(state.behaviour).toBe('typing');
    expect(stored.get('kittora-typing-care:2026-03-01')).toBe('1');
    expect(stored.get('kittora-typing-care:last-message')).toBe(`已保存：${MESSAGES[0]}`);
    await advance(2499);
    expect(state.notice.text).toBe('');
    await advance(1);
    expect(state.notice).toEqual({
      text: `已保存：${MESSAGES[0]}`,
      kind: 'typing-care',
      chatLink: true,
    });
    await advance(599);
    expect(state.behaviour).toBe('typing');
    expect(steps).toEqual([]);
    await advance(1);
    expect(state.behaviour).toBe('idle');
    expect(steps).toEqual(['idle scheduler']);
    await advance(8399);
    expect(state.notice.text).not.toBe('');
    await advance(1);
    expect(state.notice.text).toBe('');
    care.dispose();
  });

  it('shows at most three cards a UTC day and starts counting again after midnight UTC', async () => {
    const { state, host, care, stored, advance } = setUp();
    stored.set('kittora-typing-care:2026-03-01', '2');
    await care.typingIntense();
    expect(stored.get('kittora-typing-care:2026-03-01')).toBe('3');
    await advance(1_000);
    state.behaviour = 'rest';
    await advance(3_000);
    expect(state.notice.text).not.toBe('');
    // Any notice holds the reaction back; this one is gone 9 s after it came, 11.5 s after the burst.
    await advance(7_500);
    expect(state.notice.text).toBe('');
    vi.setSystemTime(LATE_EVENING + 1_500);
    state.behaviour = 'rest';
    await care.typingIntense();
    expect(host.callsOf('persist_typing_care_message')).toHaveLength(1);
    expect(state).toMatchObject({ behaviour: 'rest', notice: { text: '' } });
    // Two seconds later it is the next day in UTC.
    vi.setSystemTime(LATE_EVENING + 2_000);
    await care.typingIntense();
    expect(host.callsOf('persist_typing_care_message')).toHaveLength(2);
    expect(stored.get('kittora-typing-care:2026-03-02')).toBe('1');
    care.dispose();
  });

  it('never says the same message twice in a row, also across starts', async () => {
    const first = setUp(scriptedRandom(0));
    first.host.handle('persist_typing_care_message', (args) => String(args.content));
    first.stored.set('kittora-typing-care:last-message', MESSAGES[0]!);
    await first.care.typingIntense();
    expect(first.host.callsOf('persist_typing_care_message')[0]!.content).toBe(MESSAGES[1]);
    await first.advance(12_000);
    await first.care.typingIntense();
    expect(first.host.callsOf('persist_typing_care_message')[1]!.content).toBe(MESSAGES[0]);
    first.care.dispose();
  });

  it.each([
    ['typing care is off', (s: PetWindowState) => void (s.settings.typingCare = false)],
    ['the pet is quiet for fullscreen', (s: PetWindowState) => void (s.quietForFullscreen = true)],
    ['the login dialog is open', (s: PetWindowState) => void (s.openPanel = 'login')],
    [
      'the login dialog is under the menu',
      (s: PetWindowState) => {
        s.openPanel = 'contextMenu';
        s.panelUnderMenu = 'login';
      },
    ],
    ['the settings dialog is open', (s: PetWindowState) => void (s.openPanel = 'settings')],
    ['the pet picker is open', (s: PetWindowState) => void (s.openPanel = 'petPicker')],
    ['the about dialog is open', (s: PetWindowState) => void (s.openPanel = 'about')],
    ['the review is open', (s: PetWindowState) => void (s.openPanel = 'animationReview')],
    ['a double-click line shows', (s: PetWindowState) => void (s.notice.text = '再摸摸我')],
    ['the user is signed out', (s: PetWindowState) => void (s.account.logged_in = false)],
    ['the user is not VIP', (s: PetWindowState) => void (s.account.vip = false)],
    ['the pet has no id', (s: PetWindowState) => void (s.pet.id = '')],
  ])('is ignored while %s', async (_, arrange) => {
    const { state, host, care, stored } = setUp();
    state.behaviour = 'rest';
    arrange(state);
    await care.typingIntense();
    expect(host.callsOf('persist_typing_care_message')).toEqual([]);
    expect(state.behaviour).toBe('rest');
    expect(stored.size).toBe(0);
  });

  it('still reacts with only the context menu open', async () => {
    const { state, care } = setUp();
    state.openPanel = 'contextMenu';
    await care.typingIntense();
    expect(state.behaviour).toBe('typing');
    care.dispose();
  });

  it('counts and shows nothing when the message cannot be saved', async () => {
    const { state, host, care, stored, advance } = setUp();
    host.handle('persist_typing_care_message', () => {
      throw new Error('请先扫码登录');
    });
    await care.typingIntense();
    await advance(10_000);
    expect(stored.size).toBe(0);
    expect(state).toMatchObject({ behaviour: 'idle', notice: { text: '' } });
  });

  it('cancels its timers on teardown', async () => {
    const { state, care, steps, advance } = setUp();
    await care.typingIntense();
    care.dispose();
    await advance(10_000);
    expect(state).toMatchObject({ behaviour: 'typing', notice: { text: '' } });
    expect(steps).toEqual([]);
  });
});

describe('the pieces of a typing reaction', () => {
  it.each([
    [Date.UTC(2026, 0, 1, 0, 0, 0), 'kittora-typing-care:2026-01-01'],
    [Date.UTC(2025, 11, 31, 23, 59, 59, 999), 'kittora-typing-care:2025-12-31'],
  ])('the day of %i is %s', (at, key) => {
    expect(typingCareDayKey(at)).toBe(key);
  });

  it.each([
    [0.5, '1700000000000-i'],
    [0.123456789, '1700000000000-4fzzzxjy'],
    [0, '1700000000000-'],
  ])('a trigger id with the random number %d is %s', (roll, id) => {
    expect(typingCareTriggerId(1_700_000_000_000, () => roll)).toBe(id);
  });

  it('chooses uniformly among the nine messages that were not said last', () => {
    const seen = new Set<string>();
    for (let i = 0; i < 9; i += 1) {
      seen.add(chooseTypingCareMessage(MESSAGES[4]!, () => i / 9));
    }
    expect(seen.size).toBe(9);
    expect(seen.has(MESSAGES[4]!)).toBe(false);
    expect(chooseTypingCareMessage(null, () => 0.99)).toBe(MESSAGES[9]);
  });
});

describe('fullscreen quiet', () => {
  function quietSetUp() {
    const world = setUp();
    const answers: (boolean | Error)[] = [];
    world.host.handle('should_quiet_for_fullscreen', () => {
      const answer = answers.shift() ?? false;
      if (answer instanceof Error) throw answer;
      return answer;
    });
    world.host.handle('set_always_on_top', () => null);
    const quiet = new FullscreenQuiet({
      state: world.state,
      machine: world.machine,
      invoke: world.host.invoke,
      timers: testTimers,
    });
    return { ...world, quiet, answers };
  }

  it('leaves the top and rests while quiet, and restarts the idle scheduler after', async () => {
    const { state, host, machine, quiet, answers, steps, advance } = quietSetUp();
    answers.push(true, true, new Error('x'), false);
    state.behaviour = 'rest';
    machine.scheduleIdleBehaviour();
    steps.length = 0;
    quiet.start();
    await settle();
    expect(state.quietForFullscreen).toBe(true);
    expect(state.behaviour).toBe('idle');
    expect(machine.idleTimerPending).toBe(false);
    expect(host.callsOf('set_always_on_top')).toEqual([{ enabled: false }]);
    // Unchanged, then failing: nothing happens.
    await advance(20_000);
    expect(host.callsOf('set_always_on_top')).toHaveLength(1);
    expect(state.quietForFullscreen).toBe(true);
    await advance(10_000);
    expect(state.quietForFullscreen).toBe(false);
    expect(host.callsOf('set_always_on_top')).toEqual([{ enabled: false }, { enabled: true }]);
    expect(steps).toEqual(['idle scheduler']);
    expect(machine.idleTimerPending).toBe(true);
    // The next behaviour comes one whole interval after the quiet ended.
    await advance(59_999);
    expect(state.behaviour).toBe('idle');
    quiet.dispose();
    machine.dispose();
  });

  it('keeps the pet off the top after quiet when the setting says so', async () => {
    const { state, host, quiet, answers, advance } = quietSetUp();
    state.settings.alwaysOnTop = false;
    answers.push(true, false);
    quiet.start();
    await settle();
    await advance(10_000);
    expect(host.callsOf('set_always_on_top')).toEqual([{ enabled: false }, { enabled: false }]);
    quiet.dispose();
    await advance(30_000);
    expect(host.callsOf('should_quiet_for_fullscreen')).toHaveLength(2);
  });

  it('ignores a typing burst while quiet', async () => {
    const { state, host, care, quiet, answers } = quietSetUp();
    answers.push(true);
    quiet.start();
    await settle();
    await care.typingIntense();
    expect(host.callsOf('persist_typing_care_message')).toEqual([]);
    expect(state.behaviour).toBe('idle');
    quiet.dispose();
  });
});
