import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { Account } from '../../../../pages/src/pet/selection/account';
import { LoginFlow } from '../../../../pages/src/pet/panels/login-flow';
import { PanelSwitch } from '../../../../pages/src/pet/model/panels';
import {
  createPetWindowState,
  signedOutAccount,
  type PetWindowState,
} from '../../../../pages/src/pet/pet-window-state';
import type { DesktopUser, LoginSession } from '../../../../pages/src/shared/host-protocol';
import { deferred, fakeHost, settle, testTimers } from '../../support/pet-fakes';

function session(n: number): LoginSession {
  return {
    session_id: `s${n}`,
    poll_token: `t${n}`,
    display_code: `C${n}`,
    device_name: 'desk',
    expires_at: 0,
    qr_content: `https://app.example/qr?s=${n}`,
  };
}

function setUp() {
  const state: PetWindowState = createPetWindowState();
  const panels = new PanelSwitch(state);
  const host = fakeHost();
  let sessions = 0;
  host.handle('start_qr_login', () => session(++sessions));
  const user: DesktopUser = { logged_in: true, uid: 'u1', nickname: '小红', avatar: '', vip: true };
  host.handle('current_desktop_user', () => user);
  const polls: number[] = [];
  let pollAnswer: () => unknown = () => ({ status: 'pending', expires_time: null, uid: null });
  host.handle('poll_qr_login', () => {
    polls.push(Date.now());
    return pollAnswer();
  });
  const notices: [string, number | undefined][] = [];
  const drags: string[] = [];
  const account = new Account({
    state,
    invoke: host.invoke,
    timers: testTimers,
    signedIn: () => undefined,
    signedOut: () => undefined,
  });
  const login = new LoginFlow({
    panel: panels.port('login'),
    state,
    pet: { closeMenu: () => panels.hide('contextMenu') },
    account,
    notices: { showPlainNotice: (text, ms) => void notices.push([text, ms]) },
    invoke: host.invoke,
    timers: testTimers,
    encodeQr: async (content) => `png:${content}`,
    startWindowDrag: () => drags.push('drag'),
  });
  const answerPolls = (answer: () => unknown) => {
    pollAnswer = answer;
  };
  return { state, panels, host, login, polls, notices, drags, answerPolls };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the login dialog', () => {
  it('shows the loading text, then the code and confirmation, and polls every 1.8 s', async () => {
    const { state, host, login, polls } = setUp();
    state.openPanel = 'contextMenu';
    login.open();
    expect(state.openPanel).toBe('login');
    expect(state.login).toEqual({ loading: true, error: '', qrImage: '', displayCode: '' });
    await settle();
    expect(state.login).toEqual({
      loading: false,
      error: '',
      qrImage: 'png:https://app.example/qr?s=1',
      displayCode: 'C1',
    });
    await vi.advanceTimersByTimeAsync(1799);
    expect(polls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1 + 1800 * 2);
    expect(polls).toEqual([1800, 3600, 5400]);
    expect(host.callsOf('poll_qr_login')[0]).toEqual({ sessionId: 's1', pollToken: 't1' });
  });

  it.each(['expired', 'consumed'])(
    'stops polling on "%s" and refreshes to a new session',
    async (status) => {
      const { state, host, login, polls, answerPolls } = setUp();
      answerPolls(() => ({ status, expires_time: null, uid: null }));
      login.open();
      await vi.advanceTimersByTimeAsync(20_000);
      expect(polls).toEqual([1800]);
      expect(state.login.error).toBe('二维码已失效，请刷新');
      answerPolls(() => ({ status: 'waiting', expires_time: null, uid: null }));
      login.open();
      await vi.advanceTimersByTimeAsync(1800);
      expect(host.callsOf('start_qr_login')).toHaveLength(2);
      expect(host.callsOf('poll_qr_login').at(-1)).toEqual({ sessionId: 's2', pollToken: 't2' });
      expect(state.login).toMatchObject({ error: '', displayCode: 'C2' });
    },
  );

  it('keeps polling with no error after ten failed polls in a row', async () => {
    const { state, login, polls, answerPolls } = setUp();
    answerPolls(() => {
      throw new Error('网络不可用');
    });
    login.open();
    await vi.advanceTimersByTimeAsync(1800 * 10);
    expect(polls).toHaveLength(10);
    expect(login.failedPollCount).toBe(10);
    expect(state.login.error).toBe('');
    expect(state.openPanel).toBe('login');
    answerPolls(() => ({ status: 'waiting', expires_time: null, uid: null }));
    await vi.advanceTimersByTimeAsync(1800);
    expect(login.failedPollCount).toBe(0);
  });

  it('signs in on "authorized": closes, stops polling and loads the account', async () => {
    const { state, host, login, polls, answerPolls } = setUp();
    answerPolls(() => ({ status: 'authorized', expires_time: 1, uid: 'u1' }));
    login.open();
    await vi.advanceTimersByTimeAsync(1800);
    expect(state.openPanel).toBe(null);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(polls).toEqual([1800]);
    expect(host.callsOf('current_desktop_user')).toEqual([{}]);
    expect(state.account).toEqual({
      logged_in: true,
      uid: 'u1',
      nickname: '小红',
      avatar: '',
      vip: true,
    });
  });

  it('shows a failed request with the refresh button text, and refreshes', async () => {
    const { state, host, login } = setUp();
    host.handle('start_qr_login', () => {
      throw new Error('网络连接失败：timeout');
    });
    login.open();
    await settle();
    expect(state.login).toEqual({
      loading: false,
      error: '网络连接失败：timeout',
      qrImage: '',
      displayCode: '',
    });
    host.handle('start_qr_login', () => session(5));
    login.open();
    await settle();
    expect(state.login).toMatchObject({ error: '', displayCode: 'C5' });
  });

  it('asks for a new session on every opening, but not while one is on its way', async () => {
    const { state, host, login } = setUp();
    const pending = deferred<LoginSession>();
    host.handle('start_qr_login', () => pending.promise);
    login.open();
    state.openPanel = 'contextMenu';
    login.open();
    expect(state.openPanel).toBe('login');
    pending.resolve(session(3));
    await settle();
    expect(host.callsOf('start_qr_login')).toHaveLength(1);
    expect(state.login.displayCode).toBe('C3');
    host.handle('start_qr_login', () => session(4));
    login.open();
    await settle();
    expect(host.callsOf('start_qr_login')).toHaveLength(2);
    expect(state.login.displayCode).toBe('C4');
  });

  it('closing stops polling, and a session that arrives after closing is dropped', async () => {
    const { state, host, login, polls } = setUp();
    login.open();
    await settle();
    login.close();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(polls).toEqual([]);
    const pending = deferred<LoginSession>();
    host.handle('start_qr_login', () => pending.promise);
    login.open();
    login.close();
    pending.resolve(session(9));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(state.openPanel).toBe(null);
    expect(polls).toEqual([]);
    expect(state.login.displayCode).not.toBe('C9');
  });

  it('stays on show and polling under the context menu, and is back when the menu closes', async () => {
    const { state, panels, login, polls } = setUp();
    login.open();
    await vi.advanceTimersByTimeAsync(1800);
    panels.show('contextMenu');
    expect([state.openPanel, state.panelUnderMenu, login.isOpen]).toEqual([
      'contextMenu',
      'login',
      true,
    ]);
    await vi.advanceTimersByTimeAsync(1800);
    panels.windowLostFocus();
    expect([state.openPanel, state.panelUnderMenu]).toEqual(['login', null]);
    await vi.advanceTimersByTimeAsync(1800);
    expect(polls).toEqual([1800, 3600, 5400]);
    // Closed from under the menu, it does not come back.
    panels.show('contextMenu');
    login.close();
    panels.hide('contextMenu');
    expect(state.openPanel).toBe(null);
  });

  it('stops polling when another panel takes its place', async () => {
    const { state, login, polls } = setUp();
    login.open();
    await vi.advanceTimersByTimeAsync(1800);
    state.openPanel = 'settings';
    await vi.advanceTimersByTimeAsync(10_000);
    expect(polls).toEqual([1800]);
  });

  it.each([
    // button, on a control, drags
    [0, false, true],
    [0, true, false],
    [2, false, false],
  ])(
    'a press with button %i (on a control: %s) drags the window: %s',
    (button, onControl, drags) => {
      const world = setUp();
      world.login.pressDialog(button, onControl);
      expect(world.drags).toEqual(drags ? ['drag'] : []);
    },
  );
});

describe('require login and "问问宠物"', () => {
  it.each([
    // account, notice, login dialog opened, chat opened
    [signedOutAccount(), ['请先扫码登录', 2200], true, false],
    [
      { logged_in: true, uid: 'u', nickname: 'n', avatar: '', vip: false },
      ['请在手机 app 开启 vip 再使用吧', 3600],
      false,
      false,
    ],
    [{ logged_in: true, uid: 'u', nickname: 'n', avatar: '', vip: true }, null, false, true],
  ])('for %o shows %o, opens login: %s, opens chat: %s', async (account, notice, login, chat) => {
    const world = setUp();
    world.host.handle('open_pet_chat_window', () => null);
    world.state.account = account;
    world.state.openPanel = 'contextMenu';
    world.login.askPet();
    await settle();
    expect(world.notices).toEqual(notice ? [notice] : []);
    expect(world.state.openPanel).toBe(login ? 'login' : null);
    expect(world.host.callsOf('start_qr_login')).toHaveLength(login ? 1 : 0);
    expect(world.host.callsOf('open_pet_chat_window')).toHaveLength(chat ? 1 : 0);
  });
});
