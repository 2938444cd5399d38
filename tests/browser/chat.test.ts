import type { Page } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';

import { browserForFile, openPage } from './browser';
import type { FakeSetup } from '../../pages/src/shared/host.fake';

const shared = browserForFile();

// A signed-in user with two pets; the first conversation holds as many messages as the page
// address's "history" value says (2 without one).
const signedIn: FakeSetup = (fake) => {
  const size = Number(new URLSearchParams(location.search).get('history') ?? 2);
  fake.answer('list_pet_conversations', [
    {
      id: 'c1',
      name: '小橘',
      petIdentityId: 'p1',
      avatar: '',
      petType: 'cat',
      breed: '',
      animationReady: false,
      unreadCount: 0,
    },
    {
      id: 'c2',
      name: '豆豆',
      petIdentityId: 'p2',
      avatar: '',
      petType: 'dog',
      breed: '',
      animationReady: false,
      unreadCount: 0,
    },
  ]);
  fake.answer(
    'load_pet_conversation',
    Array.from({ length: size }, (_, index) => ({
      id: `m${index}`,
      role: index % 2 ? 'assistant' : 'user',
      text: `第${index}条消息`,
      createdAt: 1_700_000_000_000 + index * 60_000,
      petEventEvidence: null,
      mediaUrl: '',
      mediaType: '',
    })),
  );
  fake.answer('current_desktop_user', {
    logged_in: true,
    uid: 'u1',
    nickname: '主人',
    avatar: '',
    vip: true,
  });
  fake.answer('start_pet_ai', null);
  fake.answer('cancel_pet_ai', null);
};

async function openChat(historySize = 2): Promise<Page> {
  const { page } = await openPage(
    shared.browser,
    `${inject('pagesOrigin')}/chat.html?history=${historySize}`,
    { width: 430, height: 620, setup: signedIn },
  );
  await page.waitForFunction(
    (count) => document.querySelectorAll('.chat-row').length === count,
    historySize,
  );
  return page;
}

// Types a question into whatever has keyboard focus, as a user would, and sends it with Enter.
async function ask(page: Page, question: string): Promise<string> {
  const before = await page.evaluate(() => window.__purrloFake!.callsOf('start_pet_ai').length);
  await page.keyboard.type(question);
  await page.keyboard.press('Enter');
  await page.waitForFunction(
    (count) => window.__purrloFake!.callsOf('start_pet_ai').length > count,
    before,
  );
  return page.evaluate(
    () => window.__purrloFake!.callsOf('start_pet_ai').at(-1)!.requestId as string,
  );
}

function emit(page: Page, event: string, payload: unknown): Promise<void> {
  return page.evaluate(([name, body]) => window.__purrloFake!.emit(name as string, body), [
    event,
    payload,
  ] as const);
}

const lastBubble = (page: Page) =>
  page.evaluate(() => {
    const rows = document.querySelectorAll('.chat-row');
    const row = rows[rows.length - 1]!;
    return {
      text: row.querySelector('.chat-text')?.textContent ?? '',
      elements: row.querySelectorAll('.chat-text *').length,
      failedLine: row.querySelector('.chat-failed-line')?.textContent ?? '',
    };
  });

const focusedInput = (page: Page) =>
  page.evaluate(() => document.activeElement?.classList.contains('chat-input') ?? false);

describe('the chat window', () => {
  it('streams the reply piece by piece, literally, with the input keeping focus', async () => {
    const page = await openChat();
    expect(await focusedInput(page)).toBe(true);
    const requestId = await ask(page, '  你好呀  ');
    expect(
      await page.evaluate(() => window.__purrloFake!.callsOf('start_pet_ai').at(-1)),
    ).toMatchObject({ question: '你好呀', conversationId: 'c1', desktopContext: '' });
    expect(await lastBubble(page)).toMatchObject({ text: '正在回复…' });
    expect(await page.locator('.chat-action').textContent()).toBe('停止');

    let expected = '';
    for (const delta of ['<b>喵', '</b>我在', '\n<img src=x onerror=alert(1)>', '晒太阳']) {
      // Another reply's pieces never land in this one.
      await emit(page, 'ai-chat-delta', { requestId: 'other', delta: '✗', error: '' });
      await emit(page, 'ai-chat-delta', { requestId, delta, error: '' });
      expected += delta;
      await page.waitForFunction(
        (text) =>
          document.querySelectorAll('.chat-row .chat-text')[
            document.querySelectorAll('.chat-row .chat-text').length - 1
          ]?.textContent === text,
        expected,
      );
      expect(await focusedInput(page)).toBe(true);
    }
    expect((await lastBubble(page)).elements).toBe(0);

    // The next question can be typed while the reply is still being written.
    await page.keyboard.type('第二个问题');
    await emit(page, 'ai-chat-done', { requestId, delta: '', error: '' });
    await page.waitForFunction(
      () => document.querySelector('.chat-action')?.textContent === '发送',
    );
    expect(await focusedInput(page)).toBe(true);
    expect(await page.inputValue('.chat-input')).toBe('第二个问题');
    const second = await ask(page, '');
    expect(second).not.toBe(requestId);
    await page.close();
  });

  it('puts a new line on Shift+Enter and sends nothing for an empty input', async () => {
    const page = await openChat();
    await page.keyboard.press('Enter');
    await page.keyboard.type('第一行');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('第二行');
    expect(await page.inputValue('.chat-input')).toBe('第一行\n第二行');
    expect(await page.evaluate(() => window.__purrloFake!.callsOf('start_pet_ai'))).toEqual([]);
    await page.close();
  });

  it('turns the placeholder into a cancellation when stopped before any text', async () => {
    const page = await openChat();
    const requestId = await ask(page, '讲个长故事');
    await page.click('.chat-action');
    await page.waitForFunction(() => window.__purrloFake!.callsOf('cancel_pet_ai').length === 1);
    expect(await page.evaluate(() => window.__purrloFake!.callsOf('cancel_pet_ai'))).toEqual([
      { requestId },
    ]);
    expect(await lastBubble(page)).toMatchObject({ text: '已取消这次回答。' });
    await emit(page, 'ai-chat-delta', { requestId, delta: '迟到的字', error: '' });
    expect(await lastBubble(page)).toMatchObject({ text: '已取消这次回答。' });
    expect(await focusedInput(page)).toBe(true);
    await page.close();
  });

  it('keeps the text received before an error and says the connection broke', async () => {
    const page = await openChat();
    const requestId = await ask(page, '在干嘛');
    await emit(page, 'ai-chat-delta', { requestId, delta: '我刚刚在', error: '' });
    await emit(page, 'ai-chat-error', {
      requestId,
      delta: '',
      error: 'AI 连接意外中断，可重试继续提问',
    });
    await page.waitForFunction(() => document.querySelector('.chat-failed-line') !== null);
    expect(await lastBubble(page)).toEqual({
      text: '我刚刚在\n\n连接中断，请稍后重试。',
      elements: 0,
      failedLine: '连接中断，请稍后重试',
    });
    await page.close();
  });

  it('keeps only the last 30 of 45 messages after a reply, and lets a reader stay scrolled up', async () => {
    const page = await openChat(45);
    const atBottom = () =>
      page.evaluate(() => {
        const list = document.querySelector('.chat-messages')!;
        return list.scrollHeight - list.scrollTop - list.clientHeight < 2;
      });
    await page.waitForFunction(() => {
      const list = document.querySelector('.chat-messages')!;
      return list.scrollHeight - list.scrollTop - list.clientHeight < 2;
    });
    const requestId = await ask(page, '还记得吗');
    expect(await page.locator('.chat-row').count()).toBe(47);
    // Let the question's own scroll to the end finish, then scroll up as a reader would and wait
    // for the page to have seen that scroll.
    await page.evaluate(async () => {
      const list = document.querySelector('.chat-messages')!;
      await new Promise(requestAnimationFrame);
      await new Promise(requestAnimationFrame);
      await new Promise<void>((resolve) => {
        list.addEventListener('scroll', () => resolve(), { once: true });
        list.scrollTop = 0;
      });
    });
    await page.waitForFunction(() => document.querySelector('.chat-messages')!.scrollTop === 0);
    for (let piece = 0; piece < 5; piece += 1) {
      await emit(page, 'ai-chat-delta', { requestId, delta: '很长的一段回答。\n', error: '' });
    }
    await page.evaluate(() => new Promise(requestAnimationFrame));
    expect(await page.evaluate(() => document.querySelector('.chat-messages')!.scrollTop)).toBe(0);
    expect(await atBottom()).toBe(false);
    await emit(page, 'ai-chat-done', { requestId, delta: '', error: '' });
    await page.waitForFunction(() => document.querySelectorAll('.chat-row').length === 30);
    expect(await page.locator('.chat-row').first().textContent()).toContain('第17条消息');
    await page.close();
  });

  it('reloads on focus only while no reply is being written', async () => {
    const page = await openChat();
    const lists = () =>
      page.evaluate(() => window.__purrloFake!.callsOf('list_pet_conversations').length);
    const requestId = await ask(page, '你好');
    const before = await lists();
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await emit(page, 'pet-chat-refresh', null);
    expect(await lists()).toBe(before);
    await emit(page, 'ai-chat-done', { requestId, delta: '', error: '' });
    await emit(page, 'pet-chat-refresh', null);
    await page.waitForFunction(
      (count) => window.__purrloFake!.callsOf('list_pet_conversations').length > count,
      before,
    );
    await page.close();
  });
});
