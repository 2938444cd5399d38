import { writeFileSync } from 'node:fs';

import jsQR from 'jsqr';
import type { Page } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';

import { browserForFile, followResize, openPage, transitionsSettled } from './browser';
import { decodePng } from './png';
import type { FakeSetup } from '../../pages/src/shared/host.fake';
import type { CustomAnimationSet } from '../../pages/src/shared/host-protocol';

// The part of the pet page's test handle (fake-host build only) these tests use.
interface PetPageHandle {
  pet: {
    useCustomPack(set: CustomAnimationSet, petIdentityId: string): void;
  };
}

declare global {
  interface Window {
    __purrloPetPage?: PetPageHandle;
  }
}

const shared = browserForFile('pet-panel');
const { shots } = shared;

// Signed in or out, with every command the panels call answered.
function hostFor(signedIn: boolean): FakeSetup {
  return new Function(
    'fake',
    `
    // The browser keeps local storage between pages; each test starts from no settings.
    localStorage.clear();
    fake.answer('resize_pet_window', null);
    fake.answer('desktop_action', null);
    fake.answer('set_always_on_top', null);
    fake.answer('set_autostart', null);
    fake.answer('current_desktop_user', {
      logged_in: ${signedIn}, uid: ${signedIn ? "'u1'" : "''"}, nickname: '', avatar: '', vip: false,
    });
    let sessions = 0;
    fake.handle('start_qr_login', () => {
      sessions += 1;
      return {
        session_id: 's' + sessions, poll_token: 't' + sessions, display_code: 'K' + sessions,
        device_name: 'desk', expires_at: 0,
        qr_content: 'https://app.purrlo.example/desktop-login?session=s' + sessions,
      };
    });
    fake.answer('poll_qr_login', { status: 'waiting', expires_time: null, uid: null });
  `,
  ) as FakeSetup;
}

async function openPet(setup: FakeSetup) {
  const opened = await openPage(shared.browser, `${inject('pagesOrigin')}/index.html`, {
    width: 280,
    height: 280,
    setup,
  });
  await opened.page.waitForFunction(
    () => window.__purrloFake!.callsOf('current_desktop_user').length > 0,
  );
  return opened;
}

async function shot(page: Page, name: string) {
  const file = await page.screenshot({ omitBackground: true });
  writeFileSync(`${shots}/${name}.png`, file);
}

async function decodeQr(page: Page, selector: string): Promise<string | null> {
  const file = await page.locator(selector).screenshot();
  const image = decodePng(file);
  const data = new Uint8ClampedArray(image.width * image.height * 4);
  for (let y = 0; y < image.height; y += 1) {
    for (let x = 0; x < image.width; x += 1) {
      const { red, green, blue, alpha } = image.pixel(x, y);
      data.set([red, green, blue, alpha], (y * image.width + x) * 4);
    }
  }
  return jsQR(data, image.width, image.height)?.data ?? null;
}

// The middle of an element's text, as the user sees it.
async function middleOfText(page: Page, selector: string): Promise<{ x: number; y: number }> {
  return page.evaluate((wanted) => {
    const range = document.createRange();
    range.selectNodeContents(document.querySelector(wanted)!);
    const box = range.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  }, selector);
}

describe('the context menu', () => {
  it.each([
    { corner: 'bottom-right', x: 275, y: 275 },
    { corner: 'top-left', x: 3, y: 3 },
  ])('opens whole inside the widened window from the $corner corner', async ({ corner, x, y }) => {
    const { page, problems } = await openPet(hostFor(true));
    await page.mouse.click(x, y, { button: 'right' });
    await followResize(page, 610, 370);
    const menu = page.locator('[data-context-menu]');
    await menu.waitFor();
    await transitionsSettled(page, 'main');
    await shot(page, `menu-${corner}`);
    const box = (await menu.boundingBox())!;
    const look = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>('[data-context-menu] [role="menuitem"]')].map(
        (entry) => {
          const style = getComputedStyle(entry);
          return {
            text: entry.textContent!.trim(),
            size: parseFloat(style.fontSize),
            color: style.color,
          };
        },
      ),
    );
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    await followResize(page, 280, 280);
    await page.close();

    expect(problems).toEqual([]);
    expect(box.width).toBe(122);
    expect(box.x).toBeGreaterThanOrEqual(6);
    expect(box.y).toBeGreaterThanOrEqual(6);
    expect(box.x + box.width).toBeLessThanOrEqual(610 - 6);
    expect(box.y + box.height).toBeLessThanOrEqual(370 - 6);
    // Where the pointer is once the window has grown, unless that would leave the window.
    if (corner === 'top-left') expect([box.x, box.y]).toEqual([333, 93]);
    expect(look.map((entry) => entry.text)).toEqual([
      '问问宠物',
      '当前宠物：vu猫',
      '设置',
      '关于 Purrlo',
      '移到右下角',
      '退出',
    ]);
    for (const entry of look) {
      expect(entry.size).toBeGreaterThanOrEqual(12);
      expect(entry.color).toBe('rgb(31, 42, 36)');
    }
  });

  it('quits from the middle of "退出"', async () => {
    const { page, problems } = await openPet(hostFor(true));
    await page.mouse.click(200, 200, { button: 'right' });
    await followResize(page, 610, 370);
    const entry = '[data-action="quit"]';
    await page.waitForSelector(entry);
    await transitionsSettled(page, 'main');
    const middle = await middleOfText(page, entry);
    await page.mouse.click(middle.x, middle.y);
    await page.waitForFunction(() => window.__purrloFake!.callsOf('desktop_action').length === 1);
    const actions = await page.evaluate(() => window.__purrloFake!.callsOf('desktop_action'));
    await page.waitForSelector('[data-context-menu]', { state: 'detached' });
    await page.close();
    expect(problems).toEqual([]);
    expect(actions).toEqual([{ action: 'quit' }]);
  });
});

describe('the login dialog', () => {
  it('shows a code that decodes to the session address, and a new one for every sign-in', async () => {
    const { page, problems } = await openPet(hostFor(false));
    // Found signed out at start-up, the page opens the dialog.
    await followResize(page, 610, 370);
    const code = page.locator('[data-panel="login"] .login-qr');
    await code.waitFor();
    await transitionsSettled(page, 'main');
    await shot(page, 'login-dialog');
    const first = await decodeQr(page, '[data-panel="login"] .login-qr');
    const size = await code.evaluate((image: HTMLImageElement) => ({
      natural: [image.naturalWidth, image.naturalHeight],
      shown: [image.width, image.height],
    }));
    const caption = await page.locator('.login-code').textContent();
    const hint = await page.locator('.login-hint').textContent();

    // With the dialog open, the menu's sign-in asks for a new session; its text's middle chooses it.
    await page.mouse.click(500, 300, { button: 'right' });
    await page.waitForSelector('[data-action="signIn"]');
    await transitionsSettled(page, 'main');
    await shot(page, 'menu-signed-out');
    const middle = await middleOfText(page, '[data-action="signIn"]');
    await page.mouse.click(middle.x, middle.y);
    await page.waitForFunction(() => window.__purrloFake!.callsOf('start_qr_login').length === 2);
    await page.waitForFunction(
      () => document.querySelector('.login-code')?.textContent?.trim() === '确认码 K2',
    );
    await transitionsSettled(page, 'main');
    const second = await decodeQr(page, '[data-panel="login"] .login-qr');
    await page.waitForFunction(() =>
      window.__purrloFake!.callsOf('poll_qr_login').some((call) => call.sessionId === 's2'),
    );
    const polls = await page.evaluate(() => window.__purrloFake!.callsOf('poll_qr_login').at(-1));
    await page.close();

    expect(problems).toEqual([]);
    expect(first).toBe('https://app.purrlo.example/desktop-login?session=s1');
    expect(second).toBe('https://app.purrlo.example/desktop-login?session=s2');
    expect(size).toEqual({ natural: [220, 220], shown: [190, 190] });
    expect(caption?.trim()).toBe('确认码 K1');
    expect(hint?.trim()).toBe('打开 Purrlo App，在“我的”或聊天“+”中扫一扫');
    expect(polls).toEqual({ sessionId: 's2', pollToken: 't2' });
  });

  it('takes no click once closed, while it is still leaving the page', async () => {
    const { page, problems } = await openPet(hostFor(false));
    await followResize(page, 610, 370);
    await page.locator('.login-qr').waitFor();
    await transitionsSettled(page, 'main');
    const leaving = await page.evaluate(async () => {
      const panel = document.querySelector<HTMLElement>('[data-panel="login"]')!;
      const box = panel.querySelector('.login-dialog')!.getBoundingClientRect();
      document.querySelector<HTMLElement>('[data-panel="login"] .panel-close')!.click();
      // Vue patches in a microtask; the panel leaves the page only at a later frame.
      await Promise.resolve();
      await Promise.resolve();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return {
        stillThere: panel.isConnected,
        pointerEvents: getComputedStyle(panel).pointerEvents,
        hitsPanel: hit !== null && panel.contains(hit),
      };
    });
    await page.waitForSelector('[data-panel="login"]', { state: 'detached' });
    await page.close();

    expect(problems).toEqual([]);
    expect(leaving).toEqual({ stillThere: true, pointerEvents: 'none', hitsPanel: false });
  });

  it('closes on "authorized", loads the account and the menu has no sign-in after', async () => {
    const { page, problems } = await openPet(hostFor(false));
    await followResize(page, 610, 370);
    await page.locator('.login-qr').waitFor();
    await page.evaluate(() => {
      const fake = window.__purrloFake!;
      fake.answer('poll_qr_login', { status: 'authorized', expires_time: 1, uid: 'u5' });
      fake.answer('current_desktop_user', {
        logged_in: true,
        uid: 'u5',
        nickname: '阿花',
        avatar: '',
        vip: true,
      });
      fake.answer('list_pet_conversations', []);
    });
    await page.waitForSelector('[data-panel="login"]', { state: 'detached' });
    await followResize(page, 280, 280);
    await page.waitForFunction(
      () => window.__purrloFake!.callsOf('current_desktop_user').length >= 2,
    );
    await page.mouse.click(140, 140, { button: 'right' });
    await followResize(page, 610, 370);
    await page.waitForSelector('[data-context-menu]');
    const entries = await page.locator('[data-context-menu] [role="menuitem"]').allTextContents();
    await page.close();
    expect(problems).toEqual([]);
    expect(entries.map((text) => text.trim())).not.toContain('扫码登录');
  });

  it('shows "二维码已失效，请刷新" for a spent code and refreshes', async () => {
    const { page, problems } = await openPet(hostFor(false));
    await followResize(page, 610, 370);
    await page.evaluate(() =>
      window.__purrloFake!.answer('poll_qr_login', {
        status: 'expired',
        expires_time: null,
        uid: null,
      }),
    );
    const refresh = page.getByRole('button', { name: '刷新二维码' });
    await refresh.waitFor();
    await transitionsSettled(page, 'main');
    await shot(page, 'login-expired');
    const error = await page.locator('.login-error').evaluate((element) => ({
      text: element.textContent!.trim(),
      color: getComputedStyle(element).color,
    }));
    await refresh.click();
    await page.waitForFunction(() => window.__purrloFake!.callsOf('start_qr_login').length === 2);
    await page.locator('.login-qr').waitFor();
    await page.close();
    expect(problems).toEqual([]);
    expect(error).toEqual({ text: '二维码已失效，请刷新', color: 'rgb(196, 59, 59)' });
  });
});

async function openFromMenu(page: Page, action: string): Promise<void> {
  await page.mouse.click(140, 140, { button: 'right' });
  await followResize(page, 610, 370);
  await page.waitForSelector(`[data-action="${action}"]`);
  await transitionsSettled(page, 'main');
  await page.click(`[data-context-menu] [data-action="${action}"]`);
}

describe('the settings dialog', () => {
  it('shows every control with its hint, and each change calls the commands', async () => {
    const { page, problems } = await openPet(hostFor(true));
    await page.waitForFunction(() => window.__purrloFake!.callsOf('set_autostart').length === 1);
    await openFromMenu(page, 'settings');
    const dialog = page.locator('[data-panel="settings"] .settings-dialog');
    await dialog.waitFor();
    await transitionsSettled(page, 'main');
    await shot(page, 'settings');
    const rows = await page
      .locator('[data-panel="settings"] [data-setting]')
      .evaluateAll((elements) =>
        elements.map((element) => (element as HTMLElement).innerText.replace(/\s+/g, ' ').trim()),
      );
    const box = (await dialog.boundingBox())!;

    await page.evaluate(() => window.__purrloFake!.clearCalls());
    await page.click('[data-setting="autostart"]');
    await page.waitForFunction(() => window.__purrloFake!.callsOf('set_autostart').length === 1);
    await page.click('[data-setting="alwaysOnTop"]');
    await page.waitForFunction(() => window.__purrloFake!.callsOf('set_autostart').length === 2);
    // The drop-down's list opens in the page, so the panel keeps the focus while it is open.
    await page.click('[data-setting="petSize"] button');
    await page.click('[data-setting="petSize"] [role="option"][data-value="large"]');
    await page.waitForFunction(() =>
      window.__purrloFake!.callsOf('resize_pet_window').some((call) => call.width === 650),
    );
    const calls = await page.evaluate(() =>
      window
        .__purrloFake!.calls.filter((call) => call.command.startsWith('set_'))
        .map((call) => [call.command, call.args.enabled]),
    );
    const stored = await page.evaluate(() =>
      JSON.parse(localStorage.getItem('kittora-desktop-settings')!),
    );
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-panel="settings"]', { state: 'detached' });
    await page.close();

    expect(problems).toEqual([]);
    expect(rows).toEqual([
      '开机自动启动 登录电脑后自动运行',
      '桌宠大小 标准',
      '始终置顶 保持在其他窗口上方',
      '交互提示音 摸摸和切换宠物时的轻提示',
      '键盘节奏关怀 持续快速输入时问候，每天最多 3 次；不读取输入内容',
      '选择宠物 vu猫（默认形象）',
    ]);
    expect(box.width).toBe(300);
    expect(box.height).toBeLessThanOrEqual(350);
    expect(box.x).toBe(10);
    expect(calls).toEqual([
      ['set_always_on_top', true],
      ['set_autostart', true],
      ['set_always_on_top', false],
      ['set_autostart', true],
      ['set_always_on_top', false],
      ['set_autostart', true],
    ]);
    expect(stored).toMatchObject({ autostart: true, alwaysOnTop: false, petSize: 'large' });
  });

  it('moves by its header no closer than 8 px to the window edges', async () => {
    const { page, problems } = await openPet(hostFor(true));
    await openFromMenu(page, 'settings');
    const dialog = page.locator('[data-panel="settings"] .settings-dialog');
    await dialog.waitFor();
    await transitionsSettled(page, 'main');
    const header = (await page.locator('.settings-header h2').boundingBox())!;
    await page.mouse.move(header.x + 10, header.y + 5);
    await page.mouse.down();
    await page.mouse.move(header.x + 900, header.y + 400, { steps: 5 });
    await page.mouse.up();
    await transitionsSettled(page, 'main');
    const box = (await dialog.boundingBox())!;
    await shot(page, 'settings-dragged');
    await page.close();
    expect(problems).toEqual([]);
    expect(box.x + box.width).toBeCloseTo(610 - 8, 0);
    expect(box.y + box.height).toBeCloseTo(370 - 8, 0);
  });
});

describe('the drop-downs of the settings dialog', () => {
  it('work with the keyboard alone, and Escape closes the list before the dialog', async () => {
    const { page, problems } = await openPet(hostFor(true));
    await openFromMenu(page, 'settings');
    await page.waitForSelector('[data-panel="settings"] .settings-dialog');
    await transitionsSettled(page, 'main');
    const size = page.getByRole('button', { name: '桌宠大小 标准' });
    await size.focus();
    await page.keyboard.press('ArrowDown');
    const list = page.getByRole('listbox', { name: '桌宠大小' });
    await list.waitFor();
    const options = await list.getByRole('option').evaluateAll((elements) =>
      elements.map((element) => [element.textContent!.trim(), element.ariaSelected]),
    );
    await page.keyboard.press('Escape');
    await list.waitFor({ state: 'detached' });
    const dialogStayed = await page.isVisible('[data-panel="settings"]');
    const focusBack = await page.evaluate(() => document.activeElement?.textContent?.trim());

    await page.keyboard.press('Enter');
    await list.waitFor();
    await page.keyboard.press('Home');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() =>
      window.__purrloFake!.callsOf('resize_pet_window').some((call) => call.width === 550),
    );
    const stored = await page.evaluate(
      () => JSON.parse(localStorage.getItem('kittora-desktop-settings')!).petSize,
    );
    const shownAfter = await page.locator('[data-setting="petSize"] button').textContent();
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-panel="settings"]', { state: 'detached' });
    await page.close();

    expect(problems).toEqual([]);
    expect(options).toEqual([
      ['小', 'false'],
      ['标准', 'true'],
      ['大', 'false'],
    ]);
    expect(dialogStayed).toBe(true);
    expect(focusBack).toBe('标准');
    expect(stored).toBe('small');
    expect(shownAfter?.trim()).toBe('小');
  });
});

describe('a settings change the host refuses', () => {
  it('shows its text in red, scrolled into view', async () => {
    const { page, problems } = await openPet(hostFor(true));
    await openFromMenu(page, 'settings');
    await page.waitForSelector('[data-panel="settings"] .settings-dialog');
    await page.evaluate(() =>
      window.__purrloFake!.fail('set_autostart', '无法写入自启动项：权限不足'),
    );
    await page.click('[data-setting="autostart"]');
    await page.waitForFunction(() => {
      const error = document.querySelector('.settings-error');
      const list = document.querySelector('.settings-list');
      if (!error || !list) return false;
      const shown = list.getBoundingClientRect();
      const box = error.getBoundingClientRect();
      return box.top >= shown.top && box.bottom <= shown.bottom;
    });
    const error = await page.locator('.settings-error').evaluate((element) => ({
      text: element.textContent!.trim(),
      color: getComputedStyle(element).color,
    }));
    await page.close();
    expect(problems).toEqual([]);
    expect(error).toEqual({ text: '无法写入自启动项：权限不足', color: 'rgb(196, 59, 59)' });
  });
});

describe('the animation review', () => {
  it('loops the chosen action until "完成"', async () => {
    const { page, problems } = await openPet(hostFor(true));
    await page.evaluate(() => {
      window.__purrloFake!.answer('load_custom_pet_animation_frames', []);
      window.__purrloFake!.answer('record_pet_video_diagnostic', null);
      const pet = window.__purrloPetPage!.pet;
      pet.useCustomPack(
        {
          animationVersion: 'v1',
          jobId: 'j',
          actions: { idle: '/store/p/v1/idle#frames=2&fps=24' },
          frameActions: {},
        },
        'p',
      );
    });
    await openFromMenu(page, 'settings');
    await page.click('[data-action="review"]');
    await page.waitForSelector('[data-panel="review"]');
    await page.click('[data-review="drink"]');
    await page.waitForFunction(() =>
      document.querySelector('.pet-stage')!.classList.contains('is-drink'),
    );
    await transitionsSettled(page, 'main');
    await shot(page, 'review');
    const line = await page.locator('.review-line').textContent();
    await page.getByRole('button', { name: '完成' }).click();
    await page.waitForSelector('[data-panel="review"]', { state: 'detached' });
    const stage = await page.getAttribute('.pet-stage', 'class');
    await page.close();
    expect(problems.filter((problem) => !problem.includes('404'))).toEqual([]);
    expect(line?.trim()).toBe('vu猫 · 喝水');
    expect(stage).toContain('is-idle');
  });
});

describe('the about dialog', () => {
  it.each([
    { stored: null, status: '启动后会自动检查更新', lastCheck: false },
    {
      stored: { stage: 'downloading', version: '0.2.0', at: '2026-12-01T08:30:00Z' },
      status: '正在下载 0.2.0',
      lastCheck: true,
    },
    {
      stored: { stage: 'waiting-for-idle', version: '', at: '' },
      status: '新版本 等待安装',
      lastCheck: false,
    },
    {
      stored: { stage: 'failed', version: '0.2.0', at: '2026-12-01T08:30:00Z' },
      status: '上次检查更新失败',
      lastCheck: true,
    },
  ])('shows "$status" for the stored update state', async ({ stored, status, lastCheck }) => {
    const { page, problems } = await openPet(hostFor(true));
    // The page checks for updates once at load (the fake host has none); the stored state is
    // set over that record, after it, so the dialog shows the state under test.
    await page.waitForFunction(
      () =>
        JSON.parse(localStorage.getItem('kittora-desktop-update-state') ?? 'null')?.stage ===
        'up-to-date',
    );
    await page.evaluate((record) => {
      if (record) localStorage.setItem('kittora-desktop-update-state', JSON.stringify(record));
      else localStorage.removeItem('kittora-desktop-update-state');
    }, stored);
    await openFromMenu(page, 'about');
    await page.waitForFunction(
      () => document.querySelector('[data-row="version"] dd')?.textContent === 'v0.1.26',
    );
    await transitionsSettled(page, 'main');
    await shot(page, `about-${stored?.stage ?? 'none'}`);
    const shown = await page.evaluate(() => ({
      title: document.querySelector('#about-title')!.textContent,
      status: document.querySelector('[data-row="update"] dd')!.textContent,
      platform: document.querySelector('[data-row="platform"] dd')!.textContent,
      lastCheck: document.querySelector('.last-check')?.textContent ?? null,
    }));
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-panel="about"]', { state: 'detached' });
    await page.close();
    expect(problems).toEqual([]);
    expect(shown).toMatchObject({ title: 'Purrlo', status, platform: 'Linux' });
    if (lastCheck) expect(shown.lastCheck).toMatch(/^\s*最近检查：2026\/12\/1 \d{1,2}:30:00$/);
    else expect(shown.lastCheck).toBe(null);
  });
});
