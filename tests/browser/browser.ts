import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';

import type { FakeSetup } from '../../pages/src/shared/host.fake';

// Debian's Chromium; no browser is ever downloaded.
const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export interface TestBrowser {
  context: BrowserContext;
  close(): Promise<void>;
}

export async function launchBrowser(): Promise<TestBrowser> {
  const userDataDirectory = mkdtempSync(join(tmpdir(), 'purrlo-browser-'));
  const context = await chromium.launchPersistentContext(userDataDirectory, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    locale: 'zh-CN',
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(userDataDirectory, { recursive: true, force: true });
    },
  };
}

export interface FileBrowser {
  readonly browser: TestBrowser;
  // Where the file's screenshots go, under build/browser-shots.
  readonly shots: string;
}

// One browser shared by the tests of a file: launched before the first, closed after the last.
export function browserForFile(shotsFolder?: string): FileBrowser {
  let browser: TestBrowser | undefined;
  const shots = fileURLToPath(
    new URL(`../../build/browser-shots/${shotsFolder ?? ''}`, import.meta.url),
  );
  beforeAll(async () => {
    browser = await launchBrowser();
    if (shotsFolder !== undefined) mkdirSync(shots, { recursive: true });
  });
  afterAll(async () => {
    await browser?.close();
  });
  return {
    shots,
    get browser() {
      if (!browser) throw new Error('the browser starts before the first test');
      return browser;
    },
  };
}

export interface OpenedPage {
  page: Page;
  // Console errors, failed requests and uncaught exceptions, in the order they happened.
  problems: string[];
}

export interface OpenOptions {
  width: number;
  height: number;
  // Given the fake host's controls in the page before any page code runs. It travels as source
  // text, so it may use nothing from the test's scope.
  setup?: FakeSetup;
  // Device pixels per CSS pixel (1 unless given).
  deviceScaleFactor?: number;
}

export async function openPage(
  browser: TestBrowser,
  address: string,
  options: OpenOptions,
): Promise<OpenedPage> {
  const page = await browser.context.newPage();
  const problems: string[] = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
  page.on('requestfailed', (request) =>
    problems.push(`request failed: ${request.url()} ${request.failure()?.errorText ?? ''}`),
  );
  await page.setViewportSize({ width: options.width, height: options.height });
  if (options.deviceScaleFactor && options.deviceScaleFactor !== 1) {
    const session = await browser.context.newCDPSession(page);
    await session.send('Emulation.setDeviceMetricsOverride', {
      width: options.width,
      height: options.height,
      deviceScaleFactor: options.deviceScaleFactor,
      mobile: false,
    });
  }
  if (options.setup) {
    await page.addInitScript(
      `(window.__purrloFakeSetup ??= []).push(${options.setup.toString()});`,
    );
  }
  await page.goto(address, { waitUntil: 'load' });
  return { page, problems };
}

// Resolves once nothing inside the selector's element is in a CSS transition, so a test reads the
// values and pixels the transitions end on. An element that Vue's <Transition> has just put in
// but whose CSS transition starts only on the next frame counts as moving too. Keyframe
// animations are the pet's own motion and do not count.
export async function transitionsSettled(page: Page, selector: string): Promise<void> {
  await page.waitForFunction(
    (root) => {
      const element = document.querySelector(root);
      if (!element) return false;
      // Asking for the animations brings the styles up to date, so a change just made shows here.
      const moving = element
        .getAnimations({ subtree: true })
        .some((animation) => animation instanceof CSSTransition);
      return !moving && element.querySelector('[class*="-enter-"], [class*="-leave-"]') === null;
    },
    selector,
    { polling: 'raf' },
  );
}

// The host grows the window when the page asks; the test does the same to the viewport.
export async function followResize(page: Page, width: number, height: number): Promise<void> {
  await page.waitForFunction(
    ([w, h]) => {
      const last = window.__purrloFake!.callsOf('resize_pet_window').at(-1);
      return last?.width === w && last?.height === h;
    },
    [width, height],
  );
  await page.setViewportSize({ width, height });
}
