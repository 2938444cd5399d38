import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { Account } from '../../../../pages/src/pet/selection/account';
import { signedOutAccount } from '../../../../pages/src/pet/pet-window-state';
import type { DesktopUser } from '../../../../pages/src/shared/host-protocol';
import { fakeHost, settle, testTimers } from '../../support/pet-fakes';

const VIP: DesktopUser = { logged_in: true, uid: 'u7', nickname: '小明', avatar: 'a', vip: true };

function setUp(answers: (DesktopUser | Error)[]) {
  const state = { account: signedOutAccount() };
  const host = fakeHost();
  const times: number[] = [];
  host.handle('current_desktop_user', () => {
    times.push(Date.now());
    const answer = answers.shift() ?? new Error('no more answers');
    if (answer instanceof Error) throw answer;
    return answer;
  });
  const outcomes: string[] = [];
  const account = new Account({
    state,
    invoke: host.invoke,
    timers: testTimers,
    signedIn: (user) => outcomes.push(`in ${user.uid}`),
    signedOut: () => outcomes.push('out'),
  });
  return { state, account, times, outcomes };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('loading the account', () => {
  it('retries after 1200, 2400, 3600 and 4800 ms, then keeps the record it had', async () => {
    const { state, account, times, outcomes } = setUp([]);
    state.account = { ...VIP, vip: false };
    expect(await account.load()).toBe('failed');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(times).toEqual([0, 1200, 3600, 7200, 12000]);
    expect(state.account).toEqual({ ...VIP, vip: false });
    expect(outcomes).toEqual([]);
  });

  it('takes the answer that comes after two failures and stops retrying', async () => {
    const failure = new Error('网络错误');
    const { state, account, times, outcomes } = setUp([failure, failure, VIP]);
    await account.load();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(times).toEqual([0, 1200, 3600]);
    expect(state.account).toEqual(VIP);
    expect(outcomes).toEqual(['in u7']);
  });

  it('a new load cancels the pending retry of an older one', async () => {
    const { account, times } = setUp([new Error('x'), VIP]);
    await account.load();
    await vi.advanceTimersByTimeAsync(500);
    await account.load();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(times).toEqual([0, 500]);
  });

  it('signs out locally when the host has no account', async () => {
    const { state, account, outcomes } = setUp([
      { logged_in: false, uid: 'old', nickname: 'n', avatar: 'a', vip: true },
    ]);
    state.account = VIP;
    expect(await account.load()).toBe('signed-out');
    await settle();
    expect(state.account).toEqual(signedOutAccount());
    expect(outcomes).toEqual(['out']);
    expect([account.signedIn, account.vip]).toEqual([false, false]);
  });

  it.each([
    // previous record, uid answered, expected uid and nickname
    [signedOutAccount(), 'u9', 'u9', 'Purrlo用户'],
    [{ ...VIP, logged_in: false }, null, 'u7', '小明'],
    [signedOutAccount(), null, '', 'Purrlo用户'],
  ])('a confirmed sign-in over %o with uid %s is %s / %s', (previous, uid, expectedUid, name) => {
    const { state, account } = setUp([]);
    state.account = previous;
    account.assumeSignedIn(uid, 'Purrlo用户');
    expect(state.account).toMatchObject({ logged_in: true, uid: expectedUid, nickname: name });
  });
});

describe('checking the sign-in again after a failed call', () => {
  it.each([
    { case: 'the host answers signed out', answer: signedOutAccount(), outcomes: ['out'] },
    { case: 'the sign-in still holds', answer: VIP, outcomes: [] },
    { case: 'the host cannot answer', answer: new Error('网络错误'), outcomes: [] },
  ])('changes the record only when $case', async ({ answer, outcomes: expected }) => {
    const { state, account, times, outcomes } = setUp([answer]);
    state.account = { ...VIP };
    await account.recheck();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(times).toHaveLength(1);
    expect(outcomes).toEqual(expected);
    expect(state.account.logged_in).toBe(expected.length === 0);
  });

  it('asks nothing while signed out', async () => {
    const { account, times } = setUp([VIP]);
    await account.recheck();
    expect(times).toEqual([]);
  });
});
