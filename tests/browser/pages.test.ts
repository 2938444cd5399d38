import { writeFileSync } from 'node:fs';

import { describe, expect, inject, it } from 'vitest';

import { browserForFile, openPage } from './browser';
import { decodePng } from './png';

// Each page at the size of its window.
const PAGES = [
  { file: 'index.html', title: 'Purrlo', width: 280, height: 280, transparent: true },
  { file: 'chat.html', title: 'Purrlo · 问问宠物', width: 430, height: 620, transparent: false },
  { file: 'live.html', title: 'Purrlo · 看看宠物', width: 820, height: 640, transparent: false },
] as const;

const shared = browserForFile('');
const { shots } = shared;

function address(file: string): string {
  return `${inject('pagesOrigin')}/${file}`;
}

describe.each(PAGES)('$file', ({ file, title, width, height, transparent }) => {
  it('loads in Chinese with the fake host and no errors', async () => {
    const { page, problems } = await openPage(shared.browser, address(file), { width, height });
    // Let the app mount and what it loads at start arrive or fail.
    await page.waitForSelector('#app > *');
    await page.waitForLoadState('networkidle');
    const state = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      title: document.title,
      fakeHost: typeof window.__purrloFake?.emit === 'function',
      realBridge: '__PURRLO__' in window,
      fontFamily: getComputedStyle(document.body).fontFamily,
    }));
    const screenshot = await page.screenshot({ omitBackground: transparent });
    writeFileSync(`${shots}/${file.replace('.html', '.png')}`, screenshot);
    await page.close();

    expect(problems).toEqual([]);
    expect(state).toMatchObject({ lang: 'zh-CN', title, fakeHost: true, realBridge: true });
    expect(state.fontFamily).toContain('Noto Sans CJK SC');
  });

  it(`is ${transparent ? '' : 'not '}see-through where nothing is drawn`, async () => {
    const { page } = await openPage(shared.browser, address(file), { width, height });
    await page.waitForSelector('#app > *');
    const image = decodePng(await page.screenshot({ omitBackground: true }));
    await page.close();
    expect([image.width, image.height]).toEqual([width, height]);
    expect(image.pixel(0, 0).alpha).toBe(transparent ? 0 : 255);
    expect(image.pixel(width - 1, 0).alpha).toBe(transparent ? 0 : 255);
  });
});

describe.each(PAGES)('$file as the app embeds it', ({ file, width, height }) => {
  it('installs the real bridge and loads without errors under the app security policy', async () => {
    const { page, problems } = await openPage(
      shared.browser,
      `${inject('appPagesOrigin')}/${file}`,
      {
        width,
        height,
      },
    );
    await page.waitForSelector('#app > *');
    const bridge = await page.evaluate(() => {
      const installed = window.__PURRLO__;
      if (!installed) return null;
      // Nobody waits for these: a stray answer and an event nobody listens to change nothing.
      installed.reply(987654, true, null);
      installed.emit('typing-intense', null);
      return { fake: '__purrloFake' in window, reply: typeof installed.reply };
    });
    await page.close();
    expect(problems).toEqual([]);
    expect(bridge).toEqual({ fake: false, reply: 'function' });
  });
});

describe('pet page', () => {
  const pet = PAGES[0];

  it('has a fully transparent page background', async () => {
    const { page } = await openPage(shared.browser, address(pet.file), pet);
    await page.waitForSelector('#app > *');
    const backgrounds = await page.evaluate(() =>
      ['html', 'body', '#app'].map(
        (selector) => getComputedStyle(document.querySelector(selector)!).backgroundColor,
      ),
    );
    await page.close();
    expect(backgrounds).toEqual(['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);
  });

  it('suppresses the platform context menu on a right click', async () => {
    const { page } = await openPage(shared.browser, address(pet.file), pet);
    await page.waitForSelector('#app > *');
    await page.evaluate(() => {
      // Runs after the page's own document listener, so it sees the final verdict.
      window.addEventListener('contextmenu', (event) => {
        document.body.dataset.contextMenuPrevented = String(event.defaultPrevented);
      });
    });
    await page.mouse.click(140, 200, { button: 'right' });
    const prevented = await page.evaluate(() => document.body.dataset.contextMenuPrevented);
    await page.close();
    expect(prevented).toBe('true');
  });

  it('does not let text be selected or dragged by accident', async () => {
    const { page } = await openPage(shared.browser, address(pet.file), pet);
    await page.waitForSelector('#app > *');
    const result = await page.evaluate(() => {
      const image = document.createElement('img');
      image.src = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
      document.querySelector('.pet-stage')!.append(image);
      const drag = new DragEvent('dragstart', { bubbles: true, cancelable: true });
      image.dispatchEvent(drag);
      return {
        userSelect: getComputedStyle(document.body).userSelect,
        dragPrevented: drag.defaultPrevented,
      };
    });
    await page.close();
    expect(result).toEqual({ userSelect: 'none', dragPrevented: true });
  });
});

describe('fake host in the browser', () => {
  it('runs a setup given before load, with the fake controls, before the page starts', async () => {
    const pet = PAGES[0];
    const { page, problems } = await openPage(shared.browser, address(pet.file), {
      ...pet,
      setup: (fake) => {
        document.documentElement.dataset.fakeSetup = `${typeof fake.emit}:${fake.calls.length}`;
      },
    });
    await page.waitForSelector('#app > *');
    const marker = await page.evaluate(() => document.documentElement.dataset.fakeSetup);
    await page.close();
    expect(problems).toEqual([]);
    expect(marker).toBe('function:0');
  });
});
