import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick, reactive } from 'vue';

import { defaultPet } from '../../../pages/src/pet/model/appearance';
import type { CanvasSurface } from '../../../pages/src/pet/drawing/canvas-player';
import { menuItems } from '../../../pages/src/pet/panels/context-menu';
import type { WindowPointerHandlers } from '../../../pages/src/pet/movement/drag-tracker';
import { createPetWindowState, type PetWindowState } from '../../../pages/src/pet/pet-window-state';
import { createPetPage, type PetPagePorts } from '../../../pages/src/pet/pet-page';
import type { PetWindow, PetWindowPorts } from '../../../pages/src/pet/pet-window';
import type { SoundClip } from '../../../pages/src/pet/behaviour/sounds';
import type { EventName } from '../../../pages/src/shared/host-protocol';
import { convertFileSrc } from '../../../pages/src/shared/host-shared';
import { fakeDecode, fakeHost, seededRandom, settle, testTimers } from '../support/pet-fakes';

const DOG = { ...defaultPet('dog'), id: 'c-2', name: '旺财', petIdentityId: 'dog-2' };

function setUp() {
  const state: PetWindowState = reactive(createPetWindowState());
  const host = fakeHost();
  host.handle('resize_pet_window', () => null);
  host.handle('load_custom_pet_animation_frames', (args) => [
    `data:${String(args.action)}/0`,
    `data:${String(args.action)}/1`,
  ]);
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const emit = (event: EventName, payload: unknown) =>
    [...(listeners.get(event) ?? [])].forEach((handler) => handler(payload));
  const pointer: WindowPointerHandlers[] = [];
  const clips: { source: string; log: string[] }[] = [];
  let now = 0;
  const drawn: string[] = [];
  const stored = new Map<string, string>();
  const display = { pixelRatio: 1, ratioChanged: () => {}, hidden: (_: boolean) => {} };
  const fits: { source: string; side: number; shadowScale: number }[] = [];
  const painted: (string | null)[] = [];
  // How the host says the window shows, the pictures told to it, and the display frames asked for.
  const sight = { seen: true, cutOut: false };
  const pictures: string[] = [];
  const displayFrames = new Map<number, () => void>();
  let lastDisplayFrame = 0;
  const runDisplayFrames = () => {
    const due = [...displayFrames.values()];
    displayFrames.clear();
    due.forEach((callback) => callback());
  };
  const cutOutClass: boolean[] = [];
  const ports: PetPagePorts = {
    invoke: host.invoke,
    listen: (async (event: string, handler: (payload: unknown) => void) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    }) as PetWindowPorts['listen'],
    window: {
      outerPosition: async () => ({ x: now, y: 0 }),
      startDragging: async () => undefined,
      sight: async () => ({ ...sight }),
      pictureShown: (key) => void pictures.push(key),
    },
    convertFileSrc,
    timers: testTimers,
    clock: () => now,
    wallClock: () => now,
    random: seededRandom(5),
    afterViewUpdate: () => nextTick(),
    decodeImage: (source, fit) => {
      if (fit) fits.push({ source, ...fit });
      return fakeDecode(source.startsWith('pet-custom/') ? 'missing' : source);
    },
    readPixels: () => null,
    pixelRatio: () => display.pixelRatio,
    watchPixelRatio: (changed) => {
      display.ratioChanged = changed;
      return () => undefined;
    },
    watchPageHidden: (changed) => {
      display.hidden = changed;
      changed(false);
      return () => undefined;
    },
    paintImage: (frame) => painted.push(frame?.source ?? null),
    drawingContext: (): CanvasSurface => ({
      canvas: { width: 280, height: 280 },
      globalAlpha: 1,
      clearRect: () => undefined,
      drawImage: (image) => drawn.push((image as unknown as { source: string }).source),
    }),
    requestFrame: (callback) => {
      displayFrames.set(++lastDisplayFrame, callback);
      return lastDisplayFrame;
    },
    cancelFrame: (handle) => void displayFrames.delete(handle as number),
    viewport: () => ({ width: 280, height: 280 }),
    markSight: ({ cutOut }) => void cutOutClass.push(cutOut),
    createSoundClip: (source): SoundClip => {
      const clip = {
        source,
        log: [] as string[],
        volume: 1,
        currentTime: 0,
        play() {
          clip.log.push(`play ${clip.volume}`);
        },
        pause() {
          clip.log.push('pause');
        },
      };
      clips.push(clip);
      return clip;
    },
    listenOnWindow: (handlers) => {
      pointer.push(handlers);
      return () => pointer.splice(pointer.indexOf(handlers), 1);
    },
    setTitle: () => undefined,
    encodeQr: async (content) => `qr:${content}`,
    focusWindow: () => undefined,
    appVersion: async () => '0.1.26',
    storage: {
      getItem: (key) => stored.get(key) ?? null,
      setItem: (key, value) => void stored.set(key, value),
    },
  };
  const page = createPetPage(state, ports);
  const { pet } = page;
  const resizes = () => host.callsOf('resize_pet_window');
  const advance = async (ms: number) => {
    now += ms;
    await vi.advanceTimersByTimeAsync(ms);
    await settle();
  };
  return {
    state,
    host,
    page,
    pet,
    emit,
    listeners,
    pointer,
    clips,
    drawn,
    resizes,
    advance,
    stored,
    display,
    fits,
    painted,
    sight,
    pictures,
    runDisplayFrames,
    cutOutClass,
  };
}

async function started() {
  const world = setUp();
  await world.pet.start();
  await nextTick();
  await settle();
  return world;
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the pet window at start', () => {
  it('sizes the window to the pet and shows the stock cat', async () => {
    const { state, resizes, listeners } = await started();
    expect(resizes()).toEqual([{ width: 280, height: 280, anchor: 'right' }]);
    expect(state.drawing.imageSource).toBe('pet/varidora/petting/000.png');
    expect(listeners.get('pet-mode')?.size).toBe(1);
  });

  it('obeys "pet-mode", and treats a name it does not know as idle', async () => {
    const { state, emit } = await started();
    emit('pet-mode', 'eat');
    expect(state.behaviour).toBe('eat');
    emit('pet-mode', 'sleeep');
    expect(state.behaviour).toBe('idle');
  });

  it("shows the dog's eight key frames at 208 ms in every state but typing", async () => {
    const { state, pet, emit, advance } = await started();
    pet.showPet(DOG);
    await advance(0);
    const seen = new Set<string>();
    for (const mode of ['idle', 'walk', 'rest', 'eat']) {
      emit('pet-mode', mode);
      await advance(0);
      for (let step = 0; step < 8; step += 1) {
        seen.add(state.drawing.imageSource!);
        await advance(208);
      }
    }
    expect([...seen].sort()).toEqual(
      Array.from({ length: 8 }, (_, i) => `pet-frames-dog/varidora-dog/idle/key-0${i + 1}.png`),
    );
    emit('pet-mode', 'typing');
    await advance(0);
    expect(state.drawing.imageSource).toBe('pet-frames-dog/varidora-dog/typing-h3/frame_0001.png');
    await advance(34);
    expect(state.drawing.imageSource).toBe('pet-frames-dog/varidora-dog/typing-h3/frame_0002.png');
  });
});

describe('the window size', () => {
  it('follows the pet size, and the settings dialog widens it', async () => {
    const { state, page, resizes } = await started();
    state.settings.petSize = 'large';
    await nextTick();
    page.settings.open();
    await nextTick();
    page.settings.close();
    await nextTick();
    expect(resizes()).toEqual([
      { width: 280, height: 280, anchor: 'right' },
      { width: 320, height: 320, anchor: 'right' },
      { width: 650, height: 370, anchor: 'right' },
      { width: 320, height: 320, anchor: 'right' },
    ]);
  });

  it('grows by one request for a notice: 366 px for a bubble, 412 px for a typing-care card', async () => {
    const { pet, resizes, advance } = await started();
    pet.notices.showNotice('再摸摸我');
    await nextTick();
    await advance(2200);
    pet.notices.setChatLink();
    pet.notices.showNotice('喝口水也好呀。', 9000, 'typing-care');
    await nextTick();
    expect(resizes().slice(1)).toEqual([
      { width: 280, height: 366, anchor: 'right' },
      { width: 280, height: 280, anchor: 'right' },
      { width: 280, height: 412, anchor: 'right' },
    ]);
  });

  it('keeps a docked pet on its window after a resize', async () => {
    const { state, page, host } = await started();
    host.handle('follow_docked_window', () => ({ status: 'steady', application: '', edge: 'top' }));
    state.dockEdge = 'top';
    page.panels.show('contextMenu');
    await nextTick();
    await settle();
    expect(host.calls.map((call) => call.command).slice(-2)).toEqual([
      'resize_pet_window',
      'follow_docked_window',
    ]);
  });
});

describe('pointer interactions', () => {
  const press = (pet: PetWindow, x = 500, onControl = false) =>
    pet.pressStage({ pointerId: 1, button: 0, screenX: x, screenY: 800, onControl });

  it('drags the pet past 6 px and sets it down idle, also when no dock can be released', async () => {
    const { state, host, pet, pointer, advance } = await started();
    press(pet);
    pointer[0]!.move(1, 506, 800, true);
    await settle();
    expect(state).toMatchObject({ behaviour: 'dragged', dragging: true, patrolDirection: 'right' });
    pointer[0]!.move(1, 490, 800, true);
    expect(state.patrolDirection).toBe('left');
    await advance(400);
    pointer[0]!.end(1);
    await pet.lastDrag;
    expect(state).toMatchObject({ behaviour: 'idle', dragging: false, patrolDirection: 'none' });
    expect(host.callsOf('release_window_dock')).toEqual([{}]);
    expect(pointer).toEqual([]);
  });

  it('does not drag for a 5 px wobble, nor for a press on a control or with another button', async () => {
    const { state, host, pet, pointer } = await started();
    press(pet);
    pointer[0]!.move(1, 505, 800, true);
    pointer[0]!.end(1);
    press(pet, 500, true);
    pet.pressStage({ pointerId: 1, button: 2, screenX: 500, screenY: 800, onControl: false });
    await settle();
    expect(pointer).toEqual([]);
    expect(state.behaviour).toBe('idle');
    expect(host.callsOf('release_window_dock')).toEqual([]);
  });

  it('reacts to a double-click on the pet but not on a control', async () => {
    const { state, pet } = await started();
    pet.doubleClickStage(true);
    expect(state.notice.text).toBe('');
    expect(state.behaviour).toBe('idle');
    pet.doubleClickStage(false);
    expect(['happy', 'roam', 'curious']).toContain(state.behaviour);
    expect(state.notice.text).not.toBe('');
  });

  it('silences a sound at once when sound effects are switched off', async () => {
    const { state, pet, clips } = await started();
    state.settings.soundEffects = true;
    pet.doubleClickStage(false);
    const confirm = clips.find((clip) => clip.source === 'audio/confirm.ogg')!;
    expect(confirm.log).toEqual(['pause', 'play 0.2']);
    state.settings.soundEffects = false;
    await nextTick();
    expect(confirm.log).toEqual(['pause', 'play 0.2', 'pause']);
  });

  it('closes the context menu on a press outside it and when the window loses focus', async () => {
    const { state, page } = await started();
    page.panels.show('contextMenu');
    page.pressAnywhere(true);
    expect(state.openPanel).toBe('contextMenu');
    page.pressAnywhere(false);
    expect(state.openPanel).toBe(null);
    page.panels.show('contextMenu');
    page.windowLostFocus();
    expect(state.openPanel).toBe(null);
  });

  it('opens the chat from a chat-link notice for a VIP user', async () => {
    const { state, host, pet } = await started();
    host.handle('open_pet_chat_window', () => null);
    state.account = { logged_in: true, uid: 'u1', nickname: '小明', avatar: '', vip: true };
    pet.notices.setChatLink();
    pet.notices.showNotice('要不要歇一会儿？', 9000, 'typing-care');
    pet.clickNotice();
    await settle();
    expect(host.callsOf('open_pet_chat_window')).toEqual([{}]);
  });
});

describe('the menu and the panels', () => {
  it.each([
    // panel, holds the idle scheduler, closes on focus loss
    ['contextMenu', false, true],
    ['login', true, false],
    ['petPicker', true, true],
    ['settings', true, true],
    ['about', false, false],
    ['animationReview', true, false],
  ] as const)(
    'the %s widens the window; holds the scheduler: %s; closes on focus loss: %s',
    async (panel, holdsScheduler, closesOnFocusLoss) => {
      const { state, page, resizes, advance } = await started();
      page.panels.show(panel);
      await nextTick();
      expect(resizes().at(-1)).toEqual({ width: 610, height: 370, anchor: 'right' });
      await advance(60_000);
      expect(state.behaviour === 'idle').toBe(holdsScheduler);
      page.windowLostFocus();
      expect(state.openPanel).toBe(closesOnFocusLoss ? null : panel);
    },
  );

  it('shows one panel at a time: opening one from the menu closes the menu', async () => {
    const { state, page } = await started();
    page.panels.show('contextMenu');
    page.login.open();
    expect(state.openPanel).toBe('login');
    expect(page.login.isOpen).toBe(true);
    // Closing a panel that does not show leaves the one that does.
    page.settings.close();
    page.picker.close();
    expect(state.openPanel).toBe('login');
    state.account = { logged_in: true, uid: 'u1', nickname: '小明', avatar: '', vip: false };
    page.picker.open();
    expect([page.login.isOpen, page.picker.isOpen]).toEqual([false, true]);
    page.picker.close();
    expect(state.openPanel).toBe(null);
  });

  it('closes the menu for "问问宠物" and opens the chat for a VIP user', async () => {
    const { state, host, page } = await started();
    host.handle('open_pet_chat_window', () => null);
    state.account = { logged_in: true, uid: 'u1', nickname: '小明', avatar: '', vip: true };
    page.panels.show('contextMenu');
    page.login.askPet();
    await settle();
    expect(state.openPanel).toBe(null);
    expect(host.callsOf('open_pet_chat_window')).toEqual([{}]);
  });
});

describe('Escape and focus loss', () => {
  it.each([
    // panel, after Escape, after focus loss
    ['contextMenu', null, null],
    ['login', 'login', 'login'],
    ['settings', null, null],
    ['about', null, 'about'],
    ['animationReview', null, 'animationReview'],
  ] as const)('the %s after Escape: %s; after focus loss: %s', async (panel, escaped, blurred) => {
    for (const [action, expected] of [
      ['escape', escaped],
      ['blur', blurred],
    ] as const) {
      const { state, page } = await started();
      page.panels.show(panel);
      if (action === 'escape') page.pressEscape();
      else page.windowLostFocus();
      expect(state.openPanel).toBe(expected);
      page.dispose();
    }
  });

  it('plays the settings closing sound when focus loss closes the dialog', async () => {
    const { state, page, clips } = await started();
    state.settings.soundEffects = true;
    page.settings.open();
    page.windowLostFocus();
    const played = clips.map((clip) => [
      clip.source,
      clip.log.filter((entry) => entry !== 'pause'),
    ]);
    expect(played).toEqual([
      ['audio/open.ogg', ['play 0.16']],
      ['audio/close.ogg', ['play 0.12']],
    ]);
  });
});

describe('the account at start-up', () => {
  const signedOut = { logged_in: false, uid: '', nickname: '', avatar: '', vip: false };

  it('signs out locally and opens the login dialog when the host has no account', async () => {
    const { state, host, page, pet } = setUp();
    host.handle('current_desktop_user', () => signedOut);
    host.handle('start_qr_login', () => ({
      session_id: 's',
      poll_token: 't',
      display_code: 'AB12',
      device_name: '',
      expires_at: 0,
      qr_content: 'https://app.example/login?s=s',
    }));
    pet.showPet(DOG);
    state.account = { logged_in: true, uid: 'u', nickname: 'n', avatar: '', vip: true };
    await page.start();
    await settle();
    expect(state.account).toEqual(signedOut);
    expect(state.pet).toEqual(defaultPet('dog'));
    expect(state.openPanel).toBe('login');
    expect(state.login).toMatchObject({
      displayCode: 'AB12',
      qrImage: 'qr:https://app.example/login?s=s',
    });
    page.dispose();
  });

  it.each([true, false])(
    'a signed-in user with vip %s keeps the custom pack only if VIP',
    async (vip) => {
      const { state, host, page, pet } = setUp();
      host.handle('current_desktop_user', () => ({ ...signedOut, logged_in: true, uid: 'u', vip }));
      pet.showPet(DOG);
      pet.useCustomPack({
        animationVersion: 'v1',
        jobId: '',
        actions: { idle: 'x' },
        frameActions: {},
      });
      await page.start();
      await settle();
      expect(state.pack !== null).toBe(vip);
      expect(state.openPanel).toBe(null);
      page.dispose();
    },
  );

  it('checks fullscreen and the saved dock, applies the settings, then loads the account and the pets', async () => {
    const { state, host, page, stored } = setUp();
    for (const command of ['set_always_on_top', 'set_autostart', 'release_window_dock'] as const) {
      host.handle(command, () => null);
    }
    host.handle('current_desktop_user', () => ({ ...signedOut, logged_in: true, uid: 'u' }));
    host.handle('list_pet_conversations', () => []);
    state.settings.windowInteraction = true;
    state.settings.autostart = true;
    state.dockEdge = 'top';
    await page.start();
    await settle();
    const order = host.calls
      .map((call) => call.command)
      .filter((command) => !['resize_pet_window', 'follow_docked_window'].includes(command));
    expect(order).toEqual([
      'should_quiet_for_fullscreen',
      'current_window_dock',
      'set_always_on_top',
      'set_autostart',
      'release_window_dock',
      'current_desktop_user',
      // A signed-in account brings in the pet list.
      'list_pet_conversations',
    ]);
    expect(host.callsOf('set_autostart')).toEqual([{ enabled: true }]);
    expect(state.dockEdge).toBe('none');
    expect(JSON.parse(stored.get('kittora-desktop-settings')!)).toMatchObject({
      windowInteraction: false,
      autostart: true,
    });
    page.dispose();
  });

  it('loads the account again when another window found the sign-in gone', async () => {
    const { state, host, page } = setUp();
    let profile = { ...signedOut, logged_in: true, uid: 'u' };
    host.handle('current_desktop_user', () => profile);
    host.handle('start_qr_login', () => {
      throw new Error('服务不可用');
    });
    await page.start();
    await settle();
    expect(state.openPanel).toBe(null);
    profile = signedOut;
    page.accountCheckRequested();
    await settle();
    expect(state.account).toEqual(signedOut);
    // Signed out, the login dialog opens by itself and the menu offers the sign-in.
    expect(state.openPanel).toBe('login');
    expect(menuItems(state.account.logged_in, '')).toContainEqual(
      expect.objectContaining({ action: 'signIn' }),
    );
    // Already signed out, another request asks the host nothing.
    const asked = host.callsOf('current_desktop_user').length;
    page.accountCheckRequested();
    await settle();
    expect(host.callsOf('current_desktop_user')).toHaveLength(asked);
    page.dispose();
  });

  it('keeps the tray\'s switch of starting at login through the next settings apply', async () => {
    const { state, host, page, emit, stored, listeners } = setUp();
    for (const command of ['set_always_on_top', 'set_autostart', 'release_window_dock'] as const) {
      host.handle(command, () => null);
    }
    host.handle('current_desktop_user', () => ({ ...signedOut, logged_in: true, uid: 'u' }));
    await page.start();
    await settle();
    expect(host.callsOf('set_autostart')).toEqual([{ enabled: false }]);
    emit('autostart-changed', { enabled: true });
    expect(state.settings.autostart).toBe(true);
    expect(JSON.parse(stored.get('kittora-desktop-settings')!)).toMatchObject({ autostart: true });
    // The switch is on disk already: hearing of it calls nothing.
    expect(host.callsOf('set_autostart')).toHaveLength(1);
    await page.settings.change('petSize', 'large');
    expect(host.callsOf('set_autostart').at(-1)).toEqual({ enabled: true });
    emit('autostart-changed', { enabled: false });
    await page.settings.change('petSize', 'small');
    expect(host.callsOf('set_autostart').at(-1)).toEqual({ enabled: false });
    page.dispose();
    expect(listeners.get('autostart-changed')?.size).toBe(0);
  });

  it('opens the login dialog on "open-login" and removes the listener on dispose', async () => {
    const { state, host, page, emit, listeners } = setUp();
    host.handle('current_desktop_user', () => ({ ...signedOut, logged_in: true, uid: 'u' }));
    host.handle('start_qr_login', () => {
      throw new Error('服务不可用');
    });
    await page.start();
    await settle();
    expect(state.openPanel).toBe(null);
    emit('open-login', null);
    await settle();
    expect(state.openPanel).toBe('login');
    expect(state.login.error).toBe('服务不可用');
    page.dispose();
    expect(listeners.get('open-login')?.size).toBe(0);
  });

  it('answers a typing burst of a signed-in VIP, goes quiet over fullscreen, and stops on dispose', async () => {
    const { state, host, page, emit, listeners, advance } = setUp();
    for (const command of ['set_always_on_top', 'set_autostart', 'release_window_dock'] as const) {
      host.handle(command, () => null);
    }
    host.handle('current_desktop_user', () => ({
      ...signedOut,
      logged_in: true,
      uid: 'u',
      vip: true,
    }));
    host.handle('load_cached_custom_pet_animations', () => null);
    host.handle('persist_typing_care_message', (args) => String(args.content));
    let fullscreen = false;
    host.handle('should_quiet_for_fullscreen', () => fullscreen);
    await page.start();
    await settle();
    emit('typing-intense', null);
    await settle();
    expect(host.callsOf('persist_typing_care_message')).toEqual([
      expect.objectContaining({ conversationId: state.pet.id }),
    ]);
    expect(state.behaviour).toBe('typing');
    await advance(2500);
    expect(state.notice.kind).toBe('typing-care');
    fullscreen = true;
    await advance(10_000);
    expect(state.quietForFullscreen).toBe(true);
    expect(host.callsOf('set_always_on_top').at(-1)).toEqual({ enabled: false });
    page.dispose();
    expect(listeners.get('typing-intense')?.size).toBe(0);
    const checks = host.callsOf('should_quiet_for_fullscreen').length;
    await advance(30_000);
    expect(host.callsOf('should_quiet_for_fullscreen')).toHaveLength(checks);
  });
});

describe('a custom pack handed over', () => {
  const SET = {
    animationVersion: 'v4',
    jobId: 'j',
    actions: {
      idle: '/store/dog-2/v4/idle#frames=2&fps=24',
      walk: '/store/dog-2/v4/walk#frames=2&fps=24',
      alert: '/store/dog-2/v4/alert#frames=2&fps=24',
      play: '/store/dog-2/v4/play#frames=2&fps=24',
      sleep: '/store/dog-2/v4/sleep.webp',
    },
    frameActions: {},
  };

  it('preloads idle, walk and the queued behaviours, then draws on the canvas', async () => {
    const { state, host, pet, drawn, advance } = await started();
    pet.showPet(DOG);
    pet.useCustomPack(SET);
    await advance(0);
    const loaded = host.callsOf('load_custom_pet_animation_frames').map((args) => args.action);
    expect(new Set(loaded)).toEqual(new Set(['idle', 'walk', 'alert', 'play']));
    expect(loaded.filter((action) => action === 'idle')).toHaveLength(1);
    expect(state.appearance).toMatchObject({ species: 'custom', ears: 'wide' });
    expect(state.drawing.canvasFirstFrame).toBe('data:idle/0');
    expect(drawn).toEqual(['data:idle/0']);
  });

  it.each([
    { case: 'the same pack again keeps its loaded frames', again: SET, reloads: 0 },
    {
      case: 'another version loads anew',
      again: { ...SET, animationVersion: 'v5' },
      reloads: 1,
    },
  ])('$case', async ({ again, reloads }) => {
    const { host, pet, advance } = await started();
    pet.showPet(DOG);
    pet.useCustomPack(SET);
    await advance(0);
    const idleLoads = () =>
      host.callsOf('load_custom_pet_animation_frames').filter((args) => args.action === 'idle')
        .length;
    expect(idleLoads()).toBe(1);
    pet.useCustomPack({ ...again, actions: { ...again.actions } });
    await advance(0);
    expect(idleLoads()).toBe(1 + reloads);
  });

  it('shows the stock cat for an action that is no frame sequence, also for a dog', async () => {
    const { state, pet, emit, advance } = await started();
    pet.showPet(DOG);
    pet.useCustomPack(SET);
    await advance(0);
    emit('pet-mode', 'rest');
    await advance(0);
    expect(state.drawing.canvasFirstFrame).toBeNull();
    expect(state.drawing.imageSource).toMatch(/^pet\/varidora\/petting\/\d{3}\.png$/);
  });

  it('goes back to the stock dog when the pack is dropped', async () => {
    const { state, pet, advance } = await started();
    pet.showPet(DOG);
    pet.useCustomPack(SET);
    await advance(0);
    pet.dropCustomPack();
    await advance(0);
    expect(state.pack).toBeNull();
    expect(state.drawing.canvasFirstFrame).toBeNull();
    expect(state.drawing.imageSource).toMatch(/^pet-frames-dog\/varidora-dog\/idle\/key-0\d\.png$/);
  });
});

describe('a newer pack for the current pet', () => {
  const NEWER = {
    animationVersion: 'v5',
    jobId: 'j5',
    actions: { idle: '/store/dog-2/v5/idle#frames=2&fps=24' },
    frameActions: {},
  };
  const OLDER = { ...NEWER, animationVersion: 'v4' };

  async function wearingV4() {
    const world = await started();
    world.pet.showPet(DOG);
    world.pet.useCustomPack(OLDER);
    await world.advance(0);
    return world;
  }

  it.each([
    {
      case: 'a new version, announced',
      entry: DOG,
      set: NEWER,
      announce: true,
      version: 'v5',
      notice: '旺财的专属动作已自动更新',
    },
    {
      case: 'a new version, quietly',
      entry: DOG,
      set: NEWER,
      announce: false,
      version: 'v5',
      notice: '',
    },
    { case: 'the same version', entry: DOG, set: OLDER, announce: true, version: 'v4', notice: '' },
    {
      case: 'another pet',
      entry: { ...DOG, petIdentityId: 'dog-3' },
      set: NEWER,
      announce: true,
      version: 'v4',
      notice: '',
    },
    { case: 'no set', entry: DOG, set: null, announce: true, version: 'v4', notice: '' },
    {
      case: 'a set without actions',
      entry: DOG,
      set: { ...NEWER, actions: {} },
      announce: true,
      version: 'v4',
      notice: '',
    },
  ])('$case', async ({ entry, set, announce, version, notice }) => {
    const { state, page } = await wearingV4();
    page.selection.applyPackUpdate(entry, set, announce);
    expect(state.pack?.version).toBe(version);
    expect(state.pack?.petIdentityId).toBe('dog-2');
    expect(state.switchNotice).toBe(notice);
  });

  it('shows the update notice for 2.6 s', async () => {
    const { state, page, advance } = await wearingV4();
    page.selection.applyPackUpdate(DOG, NEWER, true);
    await advance(2599);
    expect(state.switchNotice).toBe('旺财的专属动作已自动更新');
    await advance(1);
    expect(state.switchNotice).toBe('');
  });

  it('comes from the follow-up sync of a pet asked for again while it synced', async () => {
    const { state, host, page } = await wearingV4();
    const answers = [OLDER, NEWER];
    host.handle('sync_custom_pet_animations', () => answers.shift());
    const first = page.sync.sync(DOG);
    expect(page.sync.sync(DOG)).toBe(first);
    expect(await first).toEqual(OLDER);
    await settle();
    expect(host.callsOf('sync_custom_pet_animations')).toEqual([
      { petIdentityId: 'dog-2' },
      { petIdentityId: 'dog-2' },
    ]);
    expect(state.pack?.version).toBe('v5');
    expect(state.switchNotice).toBe('旺财的专属动作已自动更新');
  });
});

describe('teardown', () => {
  it('removes the "pet-mode" listener and leaves no timer running', async () => {
    const { pet, listeners, emit, state } = await started();
    pet.doubleClickStage(false);
    pet.notices.setSwitchNotice('已切换到旺财', 1800);
    pet.dispose();
    expect(listeners.get('pet-mode')?.size).toBe(0);
    emit('pet-mode', 'alert');
    expect(state.behaviour).not.toBe('alert');
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('the stock frames on screen', () => {
  it('are kept at the pet size in device pixels, decoded anew when either changes', async () => {
    const { state, display, fits, advance } = await started();
    const sides = () => new Set(fits.map((fit) => `${fit.side}/${fit.shadowScale}`));
    expect(sides()).toEqual(new Set(['280/1']));
    expect(fits.filter((fit) => fit.source.includes('/petting/'))).toHaveLength(25);

    fits.length = 0;
    display.pixelRatio = 2;
    display.ratioChanged();
    await advance(0);
    expect(sides()).toEqual(new Set(['560/2']));
    expect(fits).toHaveLength(25);

    fits.length = 0;
    state.settings.petSize = 'large';
    await nextTick();
    await advance(0);
    expect(sides()).toEqual(new Set(['640/2']));
  });

  it('hold still while the page is hidden or a fullscreen application covers the pet', async () => {
    const { state, display, painted, advance } = await started();
    await advance(152 * 3);
    expect(painted.length).toBeGreaterThanOrEqual(3);
    expect(painted.at(-1)).toBe(state.drawing.imageSource);

    for (const cover of [
      () => display.hidden(true),
      () => {
        state.quietForFullscreen = true;
      },
    ]) {
      cover();
      await nextTick();
      const held = { painted: painted.length, source: state.drawing.imageSource };
      await advance(152 * 10);
      expect({ painted: painted.length, source: state.drawing.imageSource }).toEqual(held);

      display.hidden(false);
      state.quietForFullscreen = false;
      await nextTick();
      await advance(152 * 2);
      expect(painted.length).toBe(held.painted + 2);
    }
  });
});

describe("the window's sight", () => {
  // The host tells the page's own window how it shows.
  function tellSight(
    world: ReturnType<typeof setUp>,
    sight: { seen: boolean; cutOut: boolean },
  ): Promise<void> {
    Object.assign(world.sight, sight);
    world.emit('toolkit:window-sight', { ...sight });
    return world.advance(0);
  }

  it('holds the pet still while the window cannot be seen and asks about fullscreen once back', async () => {
    const world = await started();
    const { host, painted, advance } = world;
    host.handle('should_quiet_for_fullscreen', () => false);
    await advance(152 * 2);

    await tellSight(world, { seen: false, cutOut: false });
    const held = painted.length;
    await advance(152 * 10);
    expect(painted).toHaveLength(held);
    const checks = host.callsOf('should_quiet_for_fullscreen').length;

    await tellSight(world, { seen: true, cutOut: false });
    expect(host.callsOf('should_quiet_for_fullscreen')).toHaveLength(checks + 1);
    await advance(152);
    expect(painted).toHaveLength(held + 1);
  });

  it('asks how the window shows at start: a cut-out window gets frames without the shadow', async () => {
    const world = setUp();
    world.sight.cutOut = true;
    await world.pet.start();
    await world.advance(0);
    expect(world.state.sight).toEqual({ seen: true, cutOut: true });
    expect(world.cutOutClass).toEqual([true]);
    const petting = world.fits.filter((fit) => fit.source.includes('/petting/'));
    expect(petting.at(-1)?.shadowScale).toBe(0);
  });

  it('tells a cut-out window of every new picture, naming it so that a frame seen before is known', async () => {
    const world = await started();
    const { state, pictures, runDisplayFrames, advance } = world;
    await advance(152 * 3);
    runDisplayFrames();
    expect(pictures).toEqual([]); // with a compositor the window is never cut

    await tellSight(world, { seen: true, cutOut: true });
    runDisplayFrames();
    expect(pictures).toHaveLength(1);
    // Told once more when the view has settled, two display frames later.
    runDisplayFrames();
    runDisplayFrames();
    expect(pictures).toHaveLength(2);
    const before = pictures.length;
    // One notice per display frame, however many changes came within it.
    for (let frame = 0; frame < 25; frame += 1) {
      await advance(152);
      runDisplayFrames();
    }
    expect(pictures.length - before).toBe(25);
    // The 25 frames of the set, each named by its file; the second round repeats the names.
    const names = new Set(pictures.slice(before));
    expect(names.size).toBe(25);
    expect([...names].every((name) => name.startsWith('pet/varidora/petting/'))).toBe(true);
    expect(pictures.at(-1)).toBe(pictures.at(-26));
    expect(pictures.at(-1)).toContain(state.drawing.imageSource);

    // A panel beside the pet: its contents shape the picture, which is then not named.
    state.openPanel = 'about';
    await advance(0);
    runDisplayFrames();
    expect(pictures.at(-1)).toBe('');
    state.openPanel = null;
    await advance(0);
    for (let frame = 0; frame < 3; frame += 1) runDisplayFrames();
    expect(pictures.at(-1)).not.toBe('');
  });

  it('tells nothing while the page is hidden, the window unseen or the pet quiet for fullscreen', async () => {
    const world = await started();
    const { state, display, pictures, runDisplayFrames, advance } = world;
    await tellSight(world, { seen: true, cutOut: true });
    runDisplayFrames();
    const cases: [string, () => void, () => void][] = [
      ['hidden', () => display.hidden(true), () => display.hidden(false)],
      ['quiet', () => void (state.quietForFullscreen = true), () => void (state.quietForFullscreen = false)],
      [
        'unseen',
        () => void tellSight(world, { seen: false, cutOut: true }),
        () => void tellSight(world, { seen: true, cutOut: true }),
      ],
    ];
    for (const [name, stop, resume] of cases) {
      stop();
      await advance(0);
      runDisplayFrames();
      const told = pictures.length;
      await advance(152 * 10);
      runDisplayFrames();
      expect(pictures.length, name).toBe(told);
      resume();
      await advance(0);
      runDisplayFrames();
      expect(pictures.length, name).toBe(told + 1);
    }
  });

  it('takes the shadow back when a compositor arrives, and stops telling', async () => {
    const world = await started();
    const { fits, pictures, runDisplayFrames, cutOutClass, advance } = world;
    await tellSight(world, { seen: true, cutOut: true });
    await tellSight(world, { seen: true, cutOut: false });
    expect(cutOutClass).toEqual([true, false]);
    expect(fits.at(-1)?.shadowScale).toBe(1);
    runDisplayFrames();
    const told = pictures.length;
    await advance(152 * 5);
    runDisplayFrames();
    expect(pictures).toHaveLength(told);
  });
});
