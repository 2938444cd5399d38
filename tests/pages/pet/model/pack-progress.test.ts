import { describe, expect, it } from 'vitest';

import {
  progressAmount,
  progressEntryOf,
  progressTone,
} from '../../../../pages/src/pet/model/pack-progress';

describe('pack progress', () => {
  const base = { petIdentityId: 'a', stage: 'downloading', message: '正在下载' };

  it.each([
    { payload: { ...base, percent: 150 }, percent: 100 },
    { payload: { ...base, percent: -5 }, percent: 0 },
    { payload: { ...base, percent: 'lots' }, percent: 0 },
    { payload: { ...base, percent: 42.5 }, percent: 42.5 },
  ])('limits percent $payload.percent to $percent', ({ payload, percent }) => {
    expect(progressEntryOf(payload)?.entry.percent).toBe(percent);
  });

  it('reads defaults and ignores a payload without a pet id', () => {
    expect(progressEntryOf({ percent: 5 })).toBeNull();
    expect(progressEntryOf({ petIdentityId: 'a' })?.entry).toEqual({
      visible: true,
      stage: '',
      percent: 0,
      message: '正在准备专属动作',
      receivedBytes: 0,
      totalBytes: 0,
    });
  });

  it.each([
    {
      stage: 'downloading',
      received: 3145728,
      total: 10485760,
      percent: 30,
      text: '3.0 / 10.0 MB',
    },
    { stage: 'downloading', received: 0, total: 0, percent: 12.4, text: '12%' },
    { stage: 'extracting', received: 3145728, total: 10485760, percent: 80, text: '80%' },
    { stage: 'ready', received: 10485760, total: 10485760, percent: 100, text: '10.0 / 10.0 MB' },
  ])('tells $stage $received of $total as "$text"', ({ stage, received, total, percent, text }) => {
    const entry = progressEntryOf({
      petIdentityId: 'a',
      stage,
      percent,
      receivedBytes: received,
      totalBytes: total,
    })!.entry;
    expect(progressAmount(entry)).toBe(text);
  });

  it.each([
    { stage: 'downloading', tone: 'downloading' },
    { stage: 'extracting', tone: 'extracting' },
    { stage: 'failed', tone: 'failed' },
    { stage: 'ready', tone: 'downloading' },
  ])('colours the bar of $stage as $tone', ({ stage, tone }) => {
    expect(progressTone(progressEntryOf({ petIdentityId: 'a', stage })!.entry)).toBe(tone);
  });
});
