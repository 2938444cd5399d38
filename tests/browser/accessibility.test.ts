// Every panel of the pet and the chat and live windows against the WCAG 2 A and AA rules, and the
// chat driven with the keyboard alone.
import { AxeBuilder } from '@axe-core/playwright';
import type { Page } from 'playwright-core';
import { describe, expect, inject, it, vi } from 'vitest';

import { browserForFile, followResize, openPage, transitionsSettled } from './browser';
import type { FakeSetup } from '../../pages/src/shared/host.fake';

const shared = browserForFile();

// Each check reads the whole page; on a busy machine that takes a while.
vi.setConfig({ testTimeout: 120_000 });

const pets = [
  {
    id: 'c1',
    name: '小橘',
    petIdentityId: 'p1',
    avatar: '',
    petType: 'cat',
    breed: '橘猫',
    animationReady: false,
    unreadCount: 0,
  },
  {
    id: 'c2',
    name: '豆豆',
    petIdentityId: 'p2',
    avatar: '',
    petType: 'dog',
    breed: '柯基',
    animationReady: false,
    unreadCount: 0,
  },
];

// A signed-in VIP user with two pets, a chat history and two cameras. It travels as source text,
// so the pets are written out again inside.
const signedIn: FakeSetup = new Function(
  'fake',
  `
  localStorage.clear();
  for (const command of ['resize_pet_window', 'desktop_action', 'set_always_on_top',
    'set_autostart', 'release_window_dock', 'start_pet_ai', 'cancel_pet_ai',
    'load_cached_custom_pet_animations', 'sync_custom_pet_animations']) {
    fake.answer(command, null);
  }
  fake.answer('current_desktop_user', {
    logged_in: true, uid: 'u1', nickname: '主人', avatar: '', vip: true,
  });
  fake.answer('list_pet_conversations', ${JSON.stringify(pets)});
  fake.answer('load_pet_conversation', [
    { id: 'm0', role: 'user', text: '在吗', createdAt: 1700000000000, petEventEvidence: null,
      mediaUrl: '', mediaType: '' },
    { id: 'm1', role: 'assistant', text: '在呢', createdAt: 1700000060000,
      petEventEvidence: null, mediaUrl: '', mediaType: '' },
  ]);
  fake.answer('upload_chat_media', { url: 'https://media.example/a.jpg', mediaType: 'image',
    name: 'a.jpg' });
  fake.answer('toolkit:open_file_dialog', '/home/me/a.jpg');
  fake.answer('list_live_cameras', [
    { cameraId: 'aa01', cameraName: '客厅', online: true, snapshotUrl: location.origin + '/app-icon.png' },
    { cameraId: 'bb02', cameraName: '阳台', online: false, snapshotUrl: '' },
  ]);
  fake.answer('get_live_camera_playback', { hlsUrl: '', snapshotUrl: location.origin + '/app-icon.png' });
  `,
) as FakeSetup;

async function violations(page: Page, include?: string): Promise<string[]> {
  let builder = new AxeBuilder({ page }).withTags(['wcag2a', 'wcag2aa']);
  if (include) builder = builder.include(include);
  const results = await builder.analyze();
  return results.violations.map(
    (violation) =>
      `${violation.id}: ${violation.nodes
        .map((node) => `${node.target.join(' ')} (${node.any[0]?.message ?? node.failureSummary})`)
        .join(', ')}`,
  );
}

async function openPet(): Promise<Page> {
  const { page } = await openPage(shared.browser, `${inject('pagesOrigin')}/index.html`, {
    width: 280,
    height: 280,
    setup: signedIn,
  });
  await page.waitForFunction(
    () => window.__purrloFake!.callsOf('list_pet_conversations').length > 0,
  );
  return page;
}

async function openMenu(page: Page): Promise<void> {
  await page.mouse.click(140, 140, { button: 'right' });
  await followResize(page, 610, 370);
  await page.waitForSelector('[data-context-menu]');
  await transitionsSettled(page, 'main');
}

describe('the pet window', () => {
  it.each([
    { panel: 'the context menu', action: null, shown: '[data-context-menu]' },
    { panel: 'the settings dialog', action: 'settings', shown: '[data-panel="settings"]' },
    { panel: 'the about dialog', action: 'about', shown: '[data-panel="about"]' },
    { panel: 'the pet picker', action: 'pickPet', shown: '[data-panel="petPicker"]' },
  ])('shows $panel with no WCAG 2 A or AA violation', async ({ action, shown }) => {
    const page = await openPet();
    await openMenu(page);
    if (action) await page.click(`[data-context-menu] [data-action="${action}"]`);
    await page.waitForSelector(shown);
    await transitionsSettled(page, 'main');
    const found = await violations(page);
    await page.close();
    expect(found.join('\n')).toBe('');
  });

  it('keeps an open drop-down list free of violations', async () => {
    const page = await openPet();
    await openMenu(page);
    await page.click('[data-context-menu] [data-action="settings"]');
    await page.waitForSelector('[data-panel="settings"]');
    await transitionsSettled(page, 'main');
    await page.click('[data-setting="petSize"] button');
    await page.waitForSelector('[role="listbox"]');
    const found = await violations(page);
    await page.close();
    expect(found.join('\n')).toBe('');
  });

  it('shows the login dialog with no violation', async () => {
    const { page } = await openPage(shared.browser, `${inject('pagesOrigin')}/index.html`, {
      width: 280,
      height: 280,
      setup: (fake) => {
        localStorage.clear();
        for (const command of [
          'resize_pet_window',
          'set_always_on_top',
          'set_autostart',
          'release_window_dock',
        ] as const) {
          fake.answer(command, null);
        }
        fake.answer('current_desktop_user', {
          logged_in: false,
          uid: '',
          nickname: '',
          avatar: '',
          vip: false,
        });
        fake.answer('start_qr_login', {
          session_id: 's1',
          poll_token: 't1',
          display_code: 'K1',
          device_name: 'desk',
          expires_at: 0,
          qr_content: 'https://app.purrlo.example/desktop-login?session=s1',
        });
        fake.answer('poll_qr_login', { status: 'waiting', expires_time: null, uid: null });
      },
    });
    await followResize(page, 610, 370);
    await page.waitForSelector('.login-qr');
    await transitionsSettled(page, 'main');
    const found = await violations(page);
    await page.close();
    expect(found.join('\n')).toBe('');
  });
});

async function openChat(): Promise<Page> {
  const { page } = await openPage(shared.browser, `${inject('pagesOrigin')}/chat.html`, {
    width: 430,
    height: 620,
    setup: signedIn,
  });
  await page.waitForFunction(() => document.querySelectorAll('.chat-row').length === 2);
  return page;
}

describe('the chat window', () => {
  it('has no WCAG 2 A or AA violation', async () => {
    const page = await openChat();
    const found = await violations(page);
    await page.close();
    expect(found.join('\n')).toBe('');
  });

  it('types, attaches, sends, stops and leaves with the keyboard alone', async () => {
    const page = await openChat();
    const focused = () =>
      page.evaluate(() => {
        const element = document.activeElement as HTMLElement | null;
        return element?.getAttribute('aria-label') || element?.textContent?.trim() || '';
      });
    // The input has the focus from the start.
    await page.keyboard.type('你好');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__purrloFake!.callsOf('start_pet_ai').length === 1);
    const sent = await page.evaluate(() => window.__purrloFake!.callsOf('start_pet_ai')[0]);

    // While the reply streams, Tab reaches "停止" and Enter stops it.
    const tabs: string[] = [];
    for (let step = 0; step < 8 && (await focused()) !== '停止'; step += 1) {
      await page.keyboard.press('Tab');
      tabs.push(await focused());
    }
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__purrloFake!.callsOf('cancel_pet_ai').length === 1);
    await page.waitForSelector('text=已取消这次回答。');

    // Shift+Tab back to "＋", Enter attaches a photo through the file dialog.
    for (let step = 0; step < 8 && (await focused()) !== '上传照片或视频'; step += 1) {
      await page.keyboard.press('Shift+Tab');
    }
    const attachFocused = await focused();
    await page.keyboard.press('Enter');
    await page.waitForSelector('text=照片：a.jpg');
    // Tab to the input and send the photo with a line.
    for (let step = 0; step < 8; step += 1) {
      const tag = await page.evaluate(() => document.activeElement?.tagName);
      if (tag === 'TEXTAREA') break;
      await page.keyboard.press('Tab');
    }
    await page.keyboard.type('看看这张');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__purrloFake!.callsOf('start_pet_ai').length === 2);
    const withPhoto = await page.evaluate(() => window.__purrloFake!.callsOf('start_pet_ai')[1]);
    // Escape stops this reply too; Ctrl+W closes the window.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__purrloFake!.callsOf('cancel_pet_ai').length === 2);
    await page.keyboard.press('Control+w');
    await page.waitForFunction(
      () => window.__purrloFake!.callsOf('toolkit:window_hide').length === 1,
    );
    await page.close();

    expect(sent).toMatchObject({ question: '你好', conversationId: 'c1' });
    expect(tabs.at(-1)).toBe('停止');
    expect(attachFocused).toBe('上传照片或视频');
    expect(withPhoto).toMatchObject({
      question: '看看这张',
      mediaUrl: 'https://media.example/a.jpg',
      mediaType: 'image',
    });
  });
});

describe('the live window', () => {
  it('has no WCAG 2 A or AA violation', async () => {
    const { page } = await openPage(shared.browser, `${inject('pagesOrigin')}/live.html`, {
      width: 820,
      height: 640,
      setup: signedIn,
    });
    await page.waitForSelector('.live-camera');
    const found = await violations(page);
    await page.close();
    expect(found.join('\n')).toBe('');
  });
});
