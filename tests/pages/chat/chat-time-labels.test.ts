import { describe, expect, it } from 'vitest';

import { formatTimeLabel, timeLabels } from '../../../pages/src/chat/time-labels';

// Local times; the test runs in whatever zone the machine has.
const at = (month: number, day: number, hours: number, minutes: number) =>
  new Date(2026, month - 1, day, hours, minutes).getTime();
const NOW = at(3, 15, 20, 30);
const MINUTE = 60_000;

describe('a time label', () => {
  it.each([
    ['today', at(3, 15, 9, 5), '09:05'],
    ['today at midnight', at(3, 15, 0, 0), '00:00'],
    ['yesterday', at(3, 14, 23, 59), '昨天 23:59'],
    ['the day before yesterday', at(3, 13, 8, 7), '3月13日 08:07'],
    ['last year', new Date(2025, 11, 31, 18, 40).getTime(), '12月31日 18:40'],
  ])('for %s reads %s', (_, createdAt, label) => {
    expect(formatTimeLabel(createdAt, NOW)).toBe(label);
  });

  it('counts yesterday across a month boundary', () => {
    expect(formatTimeLabel(at(2, 28, 12, 0), at(3, 1, 8, 0))).toBe('昨天 12:00');
  });
});

describe('the time labels of a conversation', () => {
  it.each([
    ['four minutes apart share one label', [0, 4 * MINUTE], [true, false]],
    ['five minutes apart get one each', [0, 5 * MINUTE], [true, true]],
    [
      'a gap counts from the previous message, not the last label',
      [0, 4 * MINUTE, 8 * MINUTE],
      [true, false, false],
    ],
  ])('%s', (_, offsets, shown) => {
    const start = at(3, 15, 10, 0);
    const labels = timeLabels(
      offsets.map((offset) => ({ createdAt: start + offset })),
      NOW,
    );
    expect(labels.map((label) => label !== '')).toEqual(shown);
  });

  it('labels a message after one of unknown time, and none of unknown time', () => {
    const start = at(3, 15, 10, 0);
    expect(
      timeLabels([{ createdAt: start }, { createdAt: 0 }, {}, { createdAt: start + MINUTE }], NOW),
    ).toEqual(['10:00', '', '', '10:01']);
  });
});
