import { writeFileSync } from 'node:fs';

import type { Page } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';

import { browserForFile, followResize, openPage, transitionsSettled } from './browser';
import { decodePng } from './png';
import type { FakeSetup } from '../../pages/src/shared/host.fake';

declare global {
  interface Window {
    // Set by the fake host's setup: answers the pending pack sync.
    __finishSync?: (set: unknown) => void;
  }
}

const shared = browserForFile('pet-picker');
const { shots } = shared;

// A VIP user with two pets: the cat "小橘" without a pack (current, first by pet id) and the dog
// "豆豆" whose pack the host syncs when the test says so. Its frames are orange squares moving
// across, drawn in the page as the host would answer them.
const signedInWithPets: FakeSetup = (fake) => {
  localStorage.clear();
  fake.answer('resize_pet_window', null);
  fake.answer('desktop_action', null);
  fake.answer('set_always_on_top', null);
  fake.answer('set_autostart', null);
  fake.answer('record_pet_video_diagnostic', null);
  fake.answer('current_desktop_user', {
    logged_in: true,
    uid: 'u1',
    nickname: '小橘的主人',
    avatar: '',
    vip: true,
  });
  fake.answer('load_cached_custom_pet_animations', null);
  fake.answer('prepare_event_image', 'data:image/gif;base64,R0lGODlhAQABAAAAACw=');
  fake.answer('list_pet_conversations', [
    {
      id: 'conv-dog-1',
      name: '豆豆',
      petIdentityId: 'pet-dog-1',
      avatar: '',
      petType: 'dog',
      breed: '柯基',
      animationReady: true,
      unreadCount: 0,
    },
    {
      id: 'conv-cat-1',
      name: '小橘',
      petIdentityId: 'pet-a-cat',
      avatar: '',
      petType: 'cat',
      breed: '橘猫',
      animationReady: false,
      unreadCount: 0,
    },
  ]);
  fake.handle(
    'sync_custom_pet_animations',
    () =>
      new Promise((resolve) => {
        window.__finishSync = resolve;
      }),
  );
  fake.handle('load_custom_pet_animation_frames', () =>
    [0, 1, 2, 3].map((step) => {
      const canvas = document.createElement('canvas');
      canvas.width = 200;
      canvas.height = 200;
      const context = canvas.getContext('2d')!;
      context.fillStyle = '#e0783c';
      context.fillRect(30 + step * 25, 90, 80, 110);
      return canvas.toDataURL('image/png');
    }),
  );
};

async function shot(page: Page, name: string) {
  const file = await page.screenshot({ omitBackground: true });
  writeFileSync(`${shots}/${name}.png`, file);
  return decodePng(file);
}

function orangePixels(image: ReturnType<typeof decodePng>): number {
  let count = 0;
  for (let y = 0; y < image.height; y += 1) {
    for (let x = 0; x < image.width; x += 1) {
      const { red, green, blue, alpha } = image.pixel(x, y);
      if (alpha > 200 && Math.abs(red - 0xe0) < 12 && Math.abs(green - 0x78) < 12 && blue < 80) {
        count += 1;
      }
    }
  }
  return count;
}

describe('the pet picker', () => {
  it('keeps open with a moving progress bar while the pack downloads, then shows the custom pet', async () => {
    const { page, problems } = await openPage(
      shared.browser,
      `${inject('pagesOrigin')}/index.html`,
      {
        width: 280,
        height: 280,
        setup: signedInWithPets,
      },
    );
    await page.waitForFunction(
      () => window.__purrloFake!.callsOf('list_pet_conversations').length > 0,
    );

    // "当前宠物：小橘" in the menu opens the picker.
    await page.mouse.click(200, 200, { button: 'right' });
    await followResize(page, 610, 370);
    const entry = page.locator('[data-context-menu] [data-action="pickPet"]');
    await page.waitForFunction(
      () =>
        document.querySelector('[data-context-menu] [data-action="pickPet"]')?.textContent ===
        '当前宠物：小橘',
    );
    await transitionsSettled(page, 'main');
    await entry.click();
    const picker = page.locator('[data-panel="petPicker"]');
    await picker.waitFor();
    await transitionsSettled(page, 'main');
    const rows = await page.$$eval('[data-panel="petPicker"] .pet-row', (buttons) =>
      buttons.map((button) => ({
        name: button.querySelector('.pet-name')!.textContent,
        subtitle: button.querySelector('.pet-subtitle')!.textContent,
        status: button.querySelector('[data-status]')!.textContent,
      })),
    );
    await shot(page, 'picker');

    // Choosing the dog: the picker stays and shows the download as the host reports it.
    await page.click('[data-pet="pet-dog-1"]');
    await page.waitForFunction(() => window.__finishSync !== undefined);
    const progress = (percent: number, received: number) =>
      page.evaluate(
        ([p, r]) =>
          window.__purrloFake!.emit('custom-animation-progress', {
            petIdentityId: 'pet-dog-1',
            stage: 'downloading',
            percent: p,
            message: '正在下载专属动作',
            receivedBytes: r,
            totalBytes: 10485760,
          }),
        [percent, received],
      );
    await progress(10, 1048576);
    const bar = page.locator('[data-pet="pet-dog-1"] .progress-fill');
    await bar.waitFor();
    await transitionsSettled(page, '[data-panel="petPicker"]');
    const widthAt10 = (await bar.boundingBox())!.width;
    await progress(30, 3145728);
    // The bar eases to its new width rather than jumping.
    const during = await page.evaluate(() => {
      const fill = document.querySelector('[data-pet="pet-dog-1"] .progress-fill')!;
      return fill.getAnimations().some((animation) => animation instanceof CSSTransition);
    });
    await transitionsSettled(page, '[data-panel="petPicker"]');
    const downloading = await page.evaluate(() => {
      const row = document.querySelector<HTMLButtonElement>('[data-pet="pet-dog-1"]')!;
      const track = row.querySelector('.progress-track')!.getBoundingClientRect();
      const fill = row.querySelector('.progress-fill')!.getBoundingClientRect();
      return {
        status: row.querySelector('[data-status]')!.textContent,
        amount: row.querySelector('[data-amount]')!.textContent,
        message: row.querySelector('.progress-message')!.textContent,
        disabled: row.disabled,
        fraction: fill.width / track.width,
        barHeight: track.height,
        fill: getComputedStyle(row.querySelector('.progress-fill')!).backgroundColor,
      };
    });
    const switchNotice = await page.textContent('.switch-notice');
    await shot(page, 'picker-downloading');
    const pickerOpen = await picker.isVisible();

    await page.evaluate(() =>
      window.__finishSync!({
        animationVersion: 'v1',
        jobId: 'job-1',
        actions: { idle: '/data/pet-animations/pet-dog-1/v1/idle#frames=4&fps=24' },
        frameActions: {},
      }),
    );
    await picker.waitFor({ state: 'detached' });
    await page.waitForFunction(() => {
      const canvas = document.querySelector<HTMLCanvasElement>('.pet-canvas');
      return canvas !== null && getComputedStyle(canvas).display !== 'none';
    });
    const enabled = await page.textContent('.switch-notice');
    await followResize(page, 280, 280 + 86);
    const custom = await shot(page, 'custom-pet');
    const seen = await page.evaluate(() => ({
      frames: window.__purrloFake!.callsOf('load_custom_pet_animation_frames'),
      title: document.title,
      stored: localStorage.getItem('kittora-current-pet:device-default'),
    }));
    await page.close();

    expect(problems.filter((problem) => !problem.includes('404'))).toEqual([]);
    // Sorted by pet id; the first is current without a notice.
    expect(rows).toEqual([
      { name: '小橘', subtitle: '猫 · 橘猫', status: '当前使用' },
      { name: '豆豆', subtitle: '狗 · 柯基', status: '选择' },
    ]);
    expect(pickerOpen).toBe(true);
    expect(switchNotice).toBe('正在准备豆豆，暂时使用vu狗');
    expect(during).toBe(true);
    expect(widthAt10).toBeGreaterThan(0);
    expect(downloading).toMatchObject({
      status: '后台下载中',
      amount: '3.0 / 10.0 MB',
      message: '正在下载专属动作',
      disabled: true,
      barHeight: 5,
      fill: 'rgb(47, 158, 107)',
    });
    expect(downloading.fraction).toBeCloseTo(0.3, 2);
    expect(enabled).toBe('豆豆的专属动作已启用');
    expect(seen.frames).toEqual([
      { petIdentityId: 'pet-dog-1', animationVersion: 'v1', action: 'idle' },
    ]);
    expect(seen.title.startsWith('Purrlo')).toBe(true);
    expect(seen.stored).toBe('pet-dog-1');
    expect(orangePixels(custom)).toBeGreaterThan(1000);
    // Many steps, each waiting for its state; a busy machine needs more than the default.
  }, 90_000);
});
