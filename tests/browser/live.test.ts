import type { Page } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';

import { browserForFile, openPage } from './browser';
import type { FakeSetup } from '../../pages/src/shared/host.fake';

const shared = browserForFile();

interface RaceWindow {
  __answerA?: () => void;
  __playerSeen?: { shown: boolean; controls: boolean }[];
}

// Two online cameras; no stream plays here, so each falls back to its snapshot (the page's own
// icon with the camera's id in the query). Camera A's playback answer waits for the test.
const twoCameras: FakeSetup = (fake) => {
  const snapshot = (id: string) => `${location.origin}/app-icon.png?camera=${id}`;
  fake.answer('list_live_cameras', [
    { cameraId: 'aa01', cameraName: '<i>客厅</i>', online: true, snapshotUrl: snapshot('aa01') },
    { cameraId: 'bb02', cameraName: '阳台', online: true, snapshotUrl: snapshot('bb02') },
  ]);
  fake.handle('get_live_camera_playback', (args) => {
    const answer = {
      hlsUrl: `${location.origin}/no-such-stream-${String(args.cameraId)}.m3u8`,
      snapshotUrl: snapshot(String(args.cameraId)),
    };
    if (args.cameraId !== 'aa01') return answer;
    return new Promise((resolve) => {
      (window as RaceWindow).__answerA = () => resolve(answer);
    });
  });
};

async function openLive(): Promise<Page> {
  const { page } = await openPage(shared.browser, `${inject('pagesOrigin')}/live.html`, {
    width: 820,
    height: 640,
    setup: twoCameras,
  });
  await page.waitForSelector('.live-camera');
  return page;
}

const snapshotSource = (page: Page) =>
  page.evaluate(() => document.querySelector<HTMLImageElement>('[data-live="snapshot"]')!.src);

describe('the live window', () => {
  it("ignores camera A's late answer after B was chosen, and refreshes B's snapshot", async () => {
    const page = await openLive();
    await page.waitForFunction(() => (window as RaceWindow).__answerA !== undefined);
    expect(await page.locator('.live-status').textContent()).toBe('正在连接 <i>客厅</i>');
    await page.locator('.live-camera', { hasText: '阳台' }).click();
    await page.waitForFunction(() =>
      document.querySelector<HTMLImageElement>('[data-live="snapshot"]')?.src.includes('bb02&t='),
    );
    await page.evaluate(() => (window as RaceWindow).__answerA!());
    // A later snapshot of B shows A's answer changed nothing.
    const first = await snapshotSource(page);
    await page.waitForFunction(
      (previous) =>
        document.querySelector<HTMLImageElement>('[data-live="snapshot"]')!.src !== previous,
      first,
      { timeout: 10_000 },
    );
    const second = await snapshotSource(page);
    const stamp = (address: string) => Number(new URL(address).searchParams.get('t'));
    expect(second).toContain('camera=bb02&t=');
    expect(stamp(second)).toBeGreaterThan(stamp(first));
    expect(await page.locator('.live-status').textContent()).toBe('阳台 · 实时画面');
    expect(await page.locator('.live-camera--selected').textContent()).toContain('阳台');
    expect(
      await page.evaluate(
        () => document.querySelector<HTMLElement>('[data-live="snapshot"]')!.offsetParent !== null,
      ),
    ).toBe(true);
    await page.close();
  });

  it('shows a camera name with markup as plain text', async () => {
    const page = await openLive();
    const name = page.locator('.live-camera__name').first();
    expect(await name.textContent()).toBe('<i>客厅</i>');
    expect(await name.locator('i').count()).toBe(0);
    await page.close();
  });

  // The player's built-in controls cost the window's web process about 10 MB from the moment they
  // exist, so they are there only while the player is.
  it('gives the player its controls only while the video shows', async () => {
    const page = await openLive();
    await page.waitForFunction(() => (window as RaceWindow).__answerA !== undefined);
    const hasControls = () =>
      page.evaluate(() => document.querySelector('[data-live="video"]')!.hasAttribute('controls'));
    expect(await hasControls()).toBe(false);
    await page.evaluate(() => {
      const video = document.querySelector<HTMLVideoElement>('[data-live="video"]')!;
      const seen: { shown: boolean; controls: boolean }[] = [];
      (window as RaceWindow).__playerSeen = seen;
      new MutationObserver(() =>
        seen.push({ shown: video.style.display !== 'none', controls: video.controls }),
      ).observe(video, { attributes: true });
      (window as RaceWindow).__answerA!();
    });
    // No stream plays here: the video shows, fails and gives way to the snapshot.
    await page.waitForFunction(() =>
      document.querySelector<HTMLImageElement>('[data-live="snapshot"]')?.src.includes('aa01&t='),
    );
    const seen = await page.evaluate(() => (window as RaceWindow).__playerSeen!);
    expect(seen.some((entry) => entry.shown)).toBe(true);
    for (const entry of seen) expect(entry.controls).toBe(entry.shown);
    expect(await hasControls()).toBe(false);
    await page.close();
  });
});
