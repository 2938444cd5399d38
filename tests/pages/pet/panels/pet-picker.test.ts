import { describe, expect, it } from 'vitest';

import { progressEntryOf } from '../../../../pages/src/pet/model/pack-progress';
import { pickerRow } from '../../../../pages/src/pet/panels/pet-picker';
import { pet } from '../../support/pet-fakes';

describe('the picker rows', () => {
  const current = pet('a', { name: '小橘' });
  const downloading = progressEntryOf({
    petIdentityId: 'b',
    stage: 'downloading',
    percent: 30,
    message: '正在下载专属动作',
    receivedBytes: 3145728,
    totalBytes: 10485760,
  })!.entry;

  it.each([
    {
      case: 'downloading',
      entry: pet('b'),
      vip: true,
      progress: downloading,
      status: '后台下载中',
    },
    { case: 'the current pet', entry: current, vip: true, progress: null, status: '当前使用' },
    { case: 'not VIP', entry: pet('b'), vip: false, progress: null, status: '使用默认形象' },
    {
      case: 'no pack',
      entry: pet('b', { animationReady: false }),
      vip: true,
      progress: null,
      status: '使用默认形象',
    },
    { case: 'ready', entry: pet('b'), vip: true, progress: null, status: '选择' },
  ])('says "$status" when $case', ({ entry, vip, progress, status }) => {
    expect(pickerRow(entry, current, vip, progress).status).toBe(status);
  });

  it.each([
    { petType: 'cat', breed: '橘猫', subtitle: '猫 · 橘猫' },
    { petType: 'Dog', breed: '柯基', subtitle: '狗 · 柯基' },
    { petType: '小狗', breed: '', subtitle: '狗' },
    { petType: 'CAT', breed: '', subtitle: '猫' },
    { petType: '兔子', breed: '垂耳兔', subtitle: '兔子 · 垂耳兔' },
    { petType: '', breed: '柯基', subtitle: '柯基' },
    { petType: '', breed: '', subtitle: '宠物伙伴' },
  ])('subtitles $petType/$breed as "$subtitle"', ({ petType, breed, subtitle }) => {
    expect(pickerRow(pet('b', { petType, breed }), current, true, null).subtitle).toBe(subtitle);
  });

  it('shows the download with its message, amount and bar', () => {
    expect(pickerRow(pet('b', { name: '豆豆' }), current, true, downloading)).toMatchObject({
      initial: '豆',
      progress: {
        message: '正在下载专属动作',
        amount: '3.0 / 10.0 MB',
        percent: 30,
        tone: 'downloading',
      },
    });
  });
});
