import { writeFileSync } from 'node:fs';

import type { Page } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';

import { browserForFile, type OpenOptions, openPage, transitionsSettled } from './browser';
import { decodePng, type DecodedImage } from './png';
import type { CustomAnimationSet, PetConversation } from '../../pages/src/shared/host-protocol';

// The part of the pet window's test handle (fake-host build only) these tests use.
interface PetWindowHandle {
  state: { settings: { petSize: string }; openPanel: string | null; quietForFullscreen: boolean };
  notices: {
    showNotice(text: string, durationMs?: number, kind?: 'default' | 'typing-care'): void;
    setChatLink(): void;
    setSwitchNotice(text: string, clearAfterMs: number): void;
  };
  showPet(pet: PetConversation): void;
  useCustomPack(set: CustomAnimationSet, petIdentityId: string): void;
}

declare global {
  interface Window {
    __purrloPetWindow?: PetWindowHandle;
  }
}

const shared = browserForFile('pet');
const { shots } = shared;

const PET = { width: 280, height: 280 };

async function openPet(options: Partial<OpenOptions> = {}) {
  const opened = await openPage(shared.browser, `${inject('pagesOrigin')}/index.html`, {
    ...PET,
    ...options,
  });
  await opened.page.waitForFunction(() => window.__purrloPetWindow !== undefined);
  return opened;
}

async function shot(page: Page, name: string): Promise<DecodedImage> {
  const file = await page.screenshot({ omitBackground: true });
  writeFileSync(`${shots}/${name}.png`, file);
  return decodePng(file);
}

// The stock frame the pet's image shows, once it is drawn and visible.
async function shownImage(page: Page, fragment: string): Promise<string> {
  const handle = await page.waitForFunction(
    (wanted) => {
      const image = document.querySelector<HTMLCanvasElement>('.pet-image');
      const visible = image && getComputedStyle(image).display !== 'none';
      const frame = image?.dataset.frame;
      return visible && frame?.includes(wanted) ? frame : null;
    },
    fragment,
    { timeout: 10_000 },
  );
  return (await handle.jsonValue()) as string;
}

// A shot in device pixels, whatever the page's scale (the driver's own shot is in CSS pixels there).
async function deviceShot(page: Page, name: string, scale: number): Promise<DecodedImage> {
  const session = await page.context().newCDPSession(page);
  await session.send('Emulation.setDefaultBackgroundColorOverride', {
    color: { r: 0, g: 0, b: 0, a: 0 },
  });
  const { data } = await session.send('Page.captureScreenshot', {
    format: 'png',
    clip: { x: 0, y: 0, ...PET, scale },
  });
  await session.detach();
  const file = Buffer.from(data, 'base64');
  writeFileSync(`${shots}/${name}.png`, file);
  return decodePng(file);
}

function opaquePixels(image: DecodedImage, rows: [number, number]): number {
  let count = 0;
  for (let y = rows[0]; y < rows[1]; y += 1) {
    for (let x = 0; x < image.width; x += 1) if (image.pixel(x, y).alpha > 200) count += 1;
  }
  return count;
}

function differingPixels(a: DecodedImage, b: DecodedImage): number {
  let count = 0;
  for (let y = 0; y < a.height; y += 1) {
    for (let x = 0; x < a.width; x += 1) {
      const p = a.pixel(x, y);
      const q = b.pixel(x, y);
      if (
        Math.abs(p.alpha - q.alpha) + Math.abs(p.red - q.red) + Math.abs(p.green - q.green) >
        24
      ) {
        count += 1;
      }
    }
  }
  return count;
}

describe('the stock pets', () => {
  it('draws the cat standing on the bottom edge, animating, with clear corners', async () => {
    const { page, problems } = await openPet();
    await shownImage(page, 'pet/varidora/petting/');
    const first = await shot(page, 'cat-1');
    // A few played intervals (152 ms each) later the frame has changed.
    let second = await shot(page, 'cat-2');
    for (let look = 0; look < 20 && differingPixels(first, second) <= 50; look += 1) {
      await page.waitForTimeout(100);
      second = await shot(page, 'cat-2');
    }
    await page.close();

    expect(problems).toEqual([]);
    expect(differingPixels(first, second)).toBeGreaterThan(50);
    // Feet on the floor: solid pixels in the lowest tenth, nothing drawn in the top corners.
    expect(opaquePixels(first, [250, 280])).toBeGreaterThan(300);
    for (const [x, y] of [
      [0, 0],
      [279, 0],
      [0, 140],
      [279, 140],
    ] as const) {
      expect(first.pixel(x, y).alpha).toBe(0);
    }
  });

  // The frames are kept at the size they are shown at with the shadow drawn in; what the user sees
  // must stay what the frame file scaled into the pet box under the box's drop shadow gives.
  for (const scale of [1, 2]) {
    it(`draws the frame as the scaled file under the drop shadow at ${scale}x`, async () => {
      const { page, problems } = await openPet({ deviceScaleFactor: scale });
      await shownImage(page, 'pet/varidora/petting/');
      // A covered pet holds its frame, so the frame and the shot belong together.
      await page.evaluate(() => {
        window.__purrloPetWindow!.state.quietForFullscreen = true;
      });
      await page.waitForTimeout(400);
      const shown = await page.evaluate(() => {
        const image = document.querySelector<HTMLCanvasElement>('.pet-image')!;
        return { frame: image.dataset.frame!, width: image.width, height: image.height };
      });
      const drawn = await deviceShot(page, `cat-${scale}x`, scale);
      await page.evaluate((frame) => {
        document.querySelector<HTMLElement>('.pet-window')!.style.visibility = 'hidden';
        const box = document.createElement('div');
        box.style.cssText =
          'position:fixed;left:0;bottom:0;width:280px;height:280px;' +
          'filter:drop-shadow(0 8px 8px rgb(0 0 0 / 16%))';
        const image = document.createElement('img');
        image.style.cssText = 'width:100%;height:100%;object-fit:contain';
        image.src = frame;
        box.append(image);
        document.body.append(box);
        return image.decode();
      }, shown.frame);
      const expected = await deviceShot(page, `cat-${scale}x-expected`, scale);
      await page.close();

      expect(problems).toEqual([]);
      expect(shown).toMatchObject({ width: 280 * scale, height: 280 * scale });
      expect(drawn.width).toBe(280 * scale);
      // Resampling differs in the last bits; a missing shadow or a wrong size does not.
      expect(differingPixels(drawn, expected)).toBeLessThan(drawn.width * drawn.height * 0.002);
    });
  }

  it('draws the dog when the current pet is a dog', async () => {
    const { page, problems } = await openPet();
    await page.evaluate(() =>
      window.__purrloPetWindow!.showPet({
        id: 'p-dog',
        name: '旺财',
        petIdentityId: 'dog-1',
        avatar: '',
        petType: '狗',
        breed: '柴犬',
        animationReady: false,
        unreadCount: 0,
      }),
    );
    const source = await shownImage(page, 'pet-frames-dog/varidora-dog/idle/key-');
    // The box widens for the dog's ears in a short transition; look at where it ends.
    await transitionsSettled(page, '.pet-stage');
    const image = await shot(page, 'dog');
    const boxTransform = await page.evaluate(
      () => getComputedStyle(document.querySelector('.pet-box')!).transform,
    );
    await page.close();

    expect(problems).toEqual([]);
    expect(source).toMatch(/key-0[1-8]\.png$/);
    expect(opaquePixels(image, [250, 280])).toBeGreaterThan(300);
    // Dogs' wide ears: the box is 7 % wider than tall.
    expect(boxTransform).toBe('matrix(1.07, 0, 0, 1, 0, 0)');
  });

  it('shows the typing frames while typing and the everyday ones again after', async () => {
    const { page, problems } = await openPet();
    await shownImage(page, 'pet/varidora/petting/');
    await page.evaluate(() => window.__purrloFake!.emit('pet-mode', 'typing'));
    await shownImage(page, 'pet/varidora/typing-h3/frame_');
    const stageClass = await page.getAttribute('.pet-stage', 'class');
    await shot(page, 'cat-typing');
    await page.evaluate(() => window.__purrloFake!.emit('pet-mode', 'not-a-state'));
    await shownImage(page, 'pet/varidora/petting/');
    await page.close();

    expect(problems).toEqual([]);
    expect(stageClass).toContain('is-typing');
  });
});

describe('a custom animation pack', () => {
  it('plays on the canvas from the host when the page has no frames of its own', async () => {
    const { page, problems } = await openPet({
      setup: (fake) => {
        // Four frames of a square walking across, drawn in the page as the host would answer them.
        fake.handle('load_custom_pet_animation_frames', () =>
          [0, 1, 2, 3].map((step) => {
            const canvas = document.createElement('canvas');
            canvas.width = 200;
            canvas.height = 200;
            const context = canvas.getContext('2d')!;
            context.fillStyle = '#e0783c';
            context.fillRect(40 + step * 20, 100, 80, 100);
            return canvas.toDataURL('image/png');
          }),
        );
        fake.answer('record_pet_video_diagnostic', null);
      },
    });
    await page.evaluate(() =>
      window.__purrloPetWindow!.useCustomPack(
        {
          animationVersion: 'v7',
          jobId: 'job-1',
          actions: { idle: '/data/pet-animations/p1/v7/idle#frames=4&fps=30' },
          frameActions: {},
        },
        'p1',
      ),
    );
    await page.waitForFunction(() => {
      const canvas = document.querySelector<HTMLCanvasElement>('.pet-canvas');
      return canvas && getComputedStyle(canvas).display !== 'none';
    });
    const first = await shot(page, 'custom-1');
    // Four frames cycle every 167 ms, so a single later look could land on the same frame.
    let second = await shot(page, 'custom-2');
    for (let look = 0; look < 20 && differingPixels(first, second) <= 100; look += 1) {
      await page.waitForTimeout(30);
      second = await shot(page, 'custom-2');
    }
    const seen = await page.evaluate(() => ({
      frameCalls: window.__purrloFake!.callsOf('load_custom_pet_animation_frames'),
      diagnostics: window.__purrloFake!.callsOf('record_pet_video_diagnostic'),
      title: document.title,
      windowTitles: window.__purrloFake!.callsOf('toolkit:window_set_title'),
      imageHidden: getComputedStyle(document.querySelector('.pet-image')!).display === 'none',
      imageHoldsNothing: !document.querySelector('.pet-image')!.hasAttribute('data-frame'),
    }));
    await page.close();

    // The page-relative attempt asks for the first frame only, and is refused.
    expect(problems.filter((problem) => !problem.includes('404'))).toEqual([]);
    expect(seen.frameCalls).toEqual([
      { petIdentityId: 'p1', animationVersion: 'v7', action: 'idle' },
    ]);
    expect(seen.diagnostics).toContainEqual({
      stage: 'playing-frames',
      source: 'asset://localhost/%2Fdata%2Fpet-animations%2Fp1%2Fv7%2Fidle',
      detail: 'frames=4; fps=24',
    });
    expect(seen.title).toBe('Purrlo · 24fps frames');
    // The window keeps the product's name: desktops list it by that.
    expect(seen.windowTitles).toEqual([]);
    expect(seen.imageHidden).toBe(true);
    expect(seen.imageHoldsNothing).toBe(true);
    expect(opaquePixels(first, [200, 280])).toBeGreaterThan(1000);
    expect(differingPixels(first, second)).toBeGreaterThan(100);
  });
});

describe('notices and the window size', () => {
  it('answers a double-click with a readable notice in a taller window', async () => {
    const { page, problems } = await openPet();
    await shownImage(page, 'pet/varidora/petting/');
    await page.mouse.dblclick(140, 200);
    const notice = page.locator('[data-pet-notice]');
    await notice.waitFor();
    const text = await notice.textContent();
    const resize = await page.evaluate(() =>
      window.__purrloFake!.callsOf('resize_pet_window').at(-1),
    );
    // The reaction's line shows for 3.2 s, too short for a slow machine to look at it: show the
    // same line again for longer. The host grows the window upwards around the pet; do the same.
    await page.evaluate(
      (line) => window.__purrloPetWindow!.notices.showNotice(line, 60_000),
      text!,
    );
    await page.setViewportSize({ width: 280, height: 366 });
    await transitionsSettled(page, '.pet-stage');
    const image = await shot(page, 'double-click-notice');
    const box = await notice.boundingBox();
    const guards = await page.evaluate(() => {
      const target = document.querySelector('[data-pet-notice]')!;
      const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      target.dispatchEvent(menu);
      return {
        contextMenuPrevented: menu.defaultPrevented,
        userSelect: getComputedStyle(target).userSelect,
      };
    });
    await page.close();

    expect(problems).toEqual([]);
    expect(resize).toEqual({ width: 280, height: 366, anchor: 'right' });
    const messages = [
      ['好舒服呀～', '再摸摸我', '我也喜欢你', '呼噜呼噜～'],
      ['来玩呀！', '抓到你啦～', '一起玩一会儿', '今天也要有活力！'],
      ['咦？什么声音？', '我发现动静了', '让我看看～', '保持警觉！'],
    ].flat();
    expect(messages).toContain(text?.trim());
    expect(guards).toEqual({ contextMenuPrevented: true, userSelect: 'none' });
    // Wholly inside the window, above the pet, and drawn in solid pixels.
    expect(box!.x).toBeGreaterThanOrEqual(0);
    expect(box!.y).toBeGreaterThanOrEqual(0);
    expect(box!.x + box!.width).toBeLessThanOrEqual(280);
    expect(box!.y + box!.height).toBeLessThanOrEqual(366 - 280);
    expect(image.pixel(Math.round(box!.x + box!.width / 2), Math.round(box!.y + 4)).alpha).toBe(
      255,
    );
  });

  it('shows a typing-care card and a switch notice whole inside the taller window', async () => {
    const { page, problems } = await openPet();
    await shownImage(page, 'pet/varidora/petting/');
    await page.evaluate(() => {
      const pet = window.__purrloPetWindow!;
      pet.notices.setChatLink();
      pet.notices.showNotice('要不要把难题说给我听听？说不定会有新思路。', 9000, 'typing-care');
      pet.notices.setSwitchNotice('已切换到旺财', 20_000);
    });
    await page.waitForFunction(
      () => window.__purrloFake!.callsOf('resize_pet_window').at(-1)?.height === 412,
    );
    await page.setViewportSize({ width: 280, height: 412 });
    await transitionsSettled(page, '.pet-stage');
    await shot(page, 'typing-care-card');
    const boxes = await page.evaluate(() =>
      [...document.querySelectorAll('[data-pet-notice]')].map((element) => {
        const box = element.getBoundingClientRect();
        return {
          text: element.textContent!.trim(),
          left: box.left,
          top: box.top,
          right: box.right,
          bottom: box.bottom,
        };
      }),
    );
    await page.close();

    expect(problems).toEqual([]);
    expect(boxes).toHaveLength(2);
    const [card, switchNotice] = boxes[0]!.text.includes('键盘节奏关怀') ? boxes : boxes.reverse();
    expect(card!.text).toContain('要不要把难题说给我听听？说不定会有新思路。');
    expect(card!.text).toContain('点击打开对话并回复');
    expect(switchNotice!.text).toBe('已切换到旺财');
    for (const box of boxes) {
      expect(box.left).toBeGreaterThanOrEqual(0);
      expect(box.top).toBeGreaterThanOrEqual(0);
      expect(box.right).toBeLessThanOrEqual(280);
    }
    // The card stays above the pet, whose box starts 132 px from the top.
    expect(card!.bottom).toBeLessThanOrEqual(132 - 10 + 0.5);
  });

  it('gives no reaction to a double-click on a menu entry or inside a panel', async () => {
    const { page, problems } = await openPet();
    await page.evaluate(() => {
      // Stand-ins for the context menu and the settings dialog, laid over the pet.
      const stage = document.querySelector('.pet-stage')!;
      stage.insertAdjacentHTML(
        'beforeend',
        `<div data-context-menu style="position:absolute;left:0;top:0;width:140px;height:100px">
           <button style="width:100%;height:100%">设置</button></div>
         <section data-panel="settings" style="position:absolute;left:140px;top:0;width:140px;height:100px">
           <p>桌宠设置</p></section>`,
      );
    });
    await page.evaluate(() => {
      // Runs after the stage's own handler, so once it has counted both, any reaction is there.
      document.body.dataset.doubleClicks = '0';
      window.addEventListener('dblclick', () => {
        document.body.dataset.doubleClicks = String(Number(document.body.dataset.doubleClicks) + 1);
      });
    });
    await page.mouse.dblclick(70, 50);
    await page.mouse.dblclick(210, 50);
    await page.waitForFunction(() => document.body.dataset.doubleClicks === '2');
    const after = await page.evaluate(() => ({
      notices: document.querySelectorAll('[data-pet-notice]').length,
      stage: document.querySelector('.pet-stage')!.className,
    }));
    await page.close();
    expect(problems).toEqual([]);
    expect(after.notices).toBe(0);
    expect(after.stage).toContain('is-idle');
  });

  it.each([
    { petSize: 'standard', panel: true, notice: false, expected: { width: 610, height: 370 } },
    { petSize: 'large', panel: true, notice: true, expected: { width: 650, height: 370 } },
    { petSize: 'small', panel: false, notice: true, expected: { width: 220, height: 306 } },
  ])(
    'asks for $expected.width × $expected.height with a $petSize pet, panel $panel, notice $notice',
    async ({ petSize, panel, notice, expected }) => {
      const { page, problems } = await openPet();
      await page.evaluate(
        ({ petSize, panel, notice }) => {
          const pet = window.__purrloPetWindow!;
          pet.state.settings.petSize = petSize;
          pet.state.openPanel = panel ? 'settings' : null;
          if (notice) pet.notices.showNotice('坐在窗口边上');
        },
        { petSize, panel, notice },
      );
      await page.waitForFunction(
        (count) => window.__purrloFake!.callsOf('resize_pet_window').length > count,
        1,
      );
      const resize = await page.evaluate(() =>
        window.__purrloFake!.callsOf('resize_pet_window').at(-1),
      );
      await page.close();
      expect(problems).toEqual([]);
      expect(resize).toEqual({ ...expected, anchor: 'right' });
    },
  );
});
