import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { Notices } from '../../../../pages/src/pet/behaviour/notices';
import { createPetWindowState } from '../../../../pages/src/pet/pet-window-state';
import { testTimers } from '../../support/pet-fakes';

function setUp() {
  const state = createPetWindowState();
  const notices = new Notices({ state, timers: testTimers });
  let chatsOpened = 0;
  const click = () => notices.click(() => (chatsOpened += 1));
  return { state, notices, click, chats: () => chatsOpened };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the interaction notice', () => {
  it('shows for 2.2 s by default and then clears', () => {
    const { state, notices } = setUp();
    notices.showNotice('坐在 Safari 窗口边上');
    expect(state.notice).toEqual({
      text: '坐在 Safari 窗口边上',
      kind: 'default',
      chatLink: false,
    });
    vi.advanceTimersByTime(2199);
    expect(state.notice.text).toBe('坐在 Safari 窗口边上');
    vi.advanceTimersByTime(1);
    expect(state.notice.text).toBe('');
  });

  it('lets a new notice replace the old one with its own duration', () => {
    const { state, notices } = setUp();
    notices.showNotice('一', 1000);
    vi.advanceTimersByTime(900);
    notices.showNotice('二', 3600);
    vi.advanceTimersByTime(3599);
    expect(state.notice.text).toBe('二');
    vi.advanceTimersByTime(1);
    expect(state.notice.text).toBe('');
  });

  it('opens the chat from a chat-link card once, then is gone', () => {
    const { state, notices, click, chats } = setUp();
    notices.setChatLink();
    notices.showNotice('要不要把难题说给我听听？', 9000, 'typing-care');
    expect(state.notice).toEqual({
      text: '要不要把难题说给我听听？',
      kind: 'typing-care',
      chatLink: true,
    });
    click();
    expect(chats()).toBe(1);
    expect(state.notice).toEqual({ text: '', kind: 'default', chatLink: false });
    click();
    expect(chats()).toBe(1);
  });

  it('does nothing when a notice without the chat link is clicked', () => {
    const { state, notices, click, chats } = setUp();
    notices.showNotice('再摸摸我');
    click();
    expect(chats()).toBe(0);
    expect(state.notice.text).toBe('再摸摸我');
  });

  it('forgets the kind and the chat link when the card times out', () => {
    const { state, notices, click, chats } = setUp();
    notices.setChatLink();
    notices.showNotice('喝口水也好呀。', 9000, 'typing-care');
    vi.advanceTimersByTime(9000);
    expect(state.notice).toEqual({ text: '', kind: 'default', chatLink: false });
    notices.showNotice('再摸摸我');
    click();
    expect(chats()).toBe(0);
  });
});

describe('the switch notice', () => {
  it('shows until its own delay, independent of the interaction notice', () => {
    const { state, notices } = setUp();
    notices.setSwitchNotice('正在准备旺财，暂时使用vu狗', 1800);
    notices.showNotice('再摸摸我', 1000);
    vi.advanceTimersByTime(1000);
    expect(state.switchNotice).toBe('正在准备旺财，暂时使用vu狗');
    expect(state.notice.text).toBe('');
    notices.setSwitchNotice('旺财的专属动作已启用', 2200);
    vi.advanceTimersByTime(2199);
    expect(state.switchNotice).toBe('旺财的专属动作已启用');
    vi.advanceTimersByTime(1);
    expect(state.switchNotice).toBe('');
  });

  it('cancels both clear timers on teardown', () => {
    const { notices } = setUp();
    notices.showNotice('一');
    notices.setSwitchNotice('二', 1800);
    notices.dispose();
    expect(vi.getTimerCount()).toBe(0);
  });
});
