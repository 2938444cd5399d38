import { describe, expect, it } from 'vitest';

import {
  applyDelta,
  applyEvidence,
  failReply,
  finishReply,
  keepLatest,
  readEvidence,
  replyPlaceholder,
  stopReply,
  userMessage,
} from '../../../pages/src/chat/reply-state';

const withDeltas = (...deltas: string[]) => {
  const message = replyPlaceholder('r1', 1000);
  deltas.forEach((delta) => applyDelta(message, delta));
  return message;
};

describe('a streamed reply', () => {
  it('starts as the placeholder and loses it at the first fragment', () => {
    const message = replyPlaceholder('r1', 1000);
    expect(message).toMatchObject({ text: '正在回复…', pending: true, started: false });
    applyDelta(message, '喵');
    applyDelta(message, '～<b>');
    expect(message).toMatchObject({ text: '喵～<b>', pending: true, started: true });
  });

  it('finishes with its text, and a reply without a word stops claiming to be written', () => {
    const message = withDeltas('好', '的');
    finishReply(message);
    expect(message).toMatchObject({ text: '好的', pending: false, failed: false });
    const silent = replyPlaceholder('r2', 1000);
    finishReply(silent);
    expect(silent).toMatchObject({ text: '', pending: false });
  });

  it.each([
    ['after some text', ['我在', '客厅'], '网络断了', '我在客厅\n\n连接中断，请稍后重试。'],
    ['before any text', [], 'AI 服务暂时无法连接', '连接中断，请稍后重试。'],
    ['after blank text only', [' ', '\n'], 'x', '连接中断，请稍后重试。'],
    [
      'for the membership',
      ['先'],
      'AI 服务返回错误：请在手机 app 开启 vip 再使用吧',
      '先\n\n请在手机 app 开启 vip 再使用吧',
    ],
  ])('fails %s', (_, deltas, error, text) => {
    const message = withDeltas(...deltas);
    failReply(message, error);
    expect(message).toMatchObject({ text, pending: false, failed: true });
  });

  it.each([
    ['before any text', [], '已取消这次回答。'],
    ['after some text', ['我在睡觉'], '我在睡觉\n\n已停止继续生成。'],
  ])('stops %s', (_, deltas, text) => {
    const message = withDeltas(...deltas);
    stopReply(message);
    expect(message).toMatchObject({ text, pending: false, failed: false });
  });

  it('keeps streamed text when evidence arrives, and reads its clips', () => {
    const message = withDeltas('看这个');
    applyEvidence(message, {
      events: [{ eventId: 'e1', videoUrl: 'https://m/e1.mp4' }, 'junk', { eventId: 7 }],
    });
    expect(message.text).toBe('看这个');
    expect(message.petEventEvidence?.events).toEqual([
      { eventId: 'e1', videoUrl: 'https://m/e1.mp4', loading: false, error: false, localUrl: '' },
      { eventId: '', videoUrl: '', loading: false, error: false, localUrl: '' },
    ]);
    const first = replyPlaceholder('r3', 1);
    applyEvidence(first, { events: [] });
    expect(first).toMatchObject({ text: '', started: true });
  });

  it.each([[null], ['text'], [[1]], [{ events: 'no' }]])('reads %j as no evidence', (value) => {
    expect(readEvidence(value)).toBeNull();
  });
});

describe('the message list', () => {
  it('keeps the last 30 messages in place', () => {
    const messages = Array.from({ length: 45 }, (_, index) =>
      userMessage(`m${index}`, `${index}`, index, null),
    );
    const same = messages;
    keepLatest(messages);
    expect(same).toBe(messages);
    expect(messages.map((message) => message.id)).toEqual(
      Array.from({ length: 30 }, (_, index) => `m${index + 15}`),
    );
  });
});
