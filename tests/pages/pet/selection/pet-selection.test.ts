import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { defaultPet, petIdOf } from '../../../../pages/src/pet/model/appearance';
import {
  FAILED_PROGRESS_MS,
  READY_PROGRESS_MS,
} from '../../../../pages/src/pet/model/pack-progress';
import {
  PET_METADATA_KEY,
  PetSelection,
  sortPets,
  type PetSelectionPorts,
} from '../../../../pages/src/pet/selection/pet-selection';
import { createPetWindowState } from '../../../../pages/src/pet/pet-window-state';
import { DEVICE_PET_KEY } from '../../../../pages/src/shared/current-pet';
import type { CustomAnimationSet, DesktopUser } from '../../../../pages/src/shared/host-protocol';
import { deferred, fakeHost, pet, settle, testTimers } from '../../support/pet-fakes';

function packFor(petIdentityId: string, version: string): CustomAnimationSet {
  return {
    animationVersion: version,
    jobId: `job-${version}`,
    actions: {
      idle: `/store/${petIdentityId}/${version}/idle#frames=2&fps=24`,
      walk: `/store/${petIdentityId}/${version}/walk#frames=2&fps=24`,
    },
    frameActions: {},
  };
}

const VIP: DesktopUser = { logged_in: true, uid: 'u1', nickname: '小明', avatar: '', vip: true };

// The selection over a plain state, with the pet controls as the pet window has them.
function setUp(account: DesktopUser = VIP, extra: Partial<PetSelectionPorts> = {}) {
  const state = createPetWindowState();
  state.account = { ...account };
  const host = fakeHost();
  const stored = new Map<string, string>();
  const busy: boolean[] = [];
  const sounds: string[] = [];
  let pickerOpen = false;
  const pickerCloses: number[] = [];
  let rechecks = 0;
  const notices = {
    setSwitchNotice: (text: string) => {
      state.switchNotice = text;
    },
    setChatLink: () => {
      state.notice.chatLink = true;
    },
    showNotice: (text: string) => {
      state.notice.text = text;
    },
  };
  const selection = new PetSelection({
    state,
    account: {
      get signedIn() {
        return state.account.logged_in;
      },
      get vip() {
        return state.account.logged_in && state.account.vip;
      },
      get current() {
        return state.account;
      },
      recheck: async () => {
        rechecks += 1;
      },
    },
    pet: {
      get currentPet() {
        return state.pet;
      },
      get packVersion() {
        return state.pack?.version ?? null;
      },
      showPet: (entry, options) => {
        state.pet = entry;
        if (options?.keepPack && state.pack) return;
        state.pack = null;
        state.appearance = { ...state.appearance, species: 'varidora' };
      },
      useCustomPack: (set, petIdentityId) => {
        state.pack = {
          petIdentityId: petIdentityId ?? petIdOf(state.pet),
          version: set.animationVersion,
          jobId: set.jobId,
          actions: set.actions,
          frameActions: set.frameActions,
        };
        state.appearance = { ...state.appearance, species: 'custom' };
      },
      dropCustomPack: () => {
        state.pack = null;
      },
    },
    notices,
    sounds: { play: (name, volume) => void sounds.push(`${name} ${volume}`) },
    picker: {
      close: () => {
        if (pickerOpen) pickerCloses.push(Date.now());
        pickerOpen = false;
      },
    },
    invoke: host.invoke,
    timers: testTimers,
    storage: {
      getItem: (key) => stored.get(key) ?? null,
      setItem: (key, value) => void stored.set(key, value),
    },
    wallClock: () => Date.now(),
    afterViewUpdate: () => Promise.resolve(),
    busy: { setBusy: (value) => void busy.push(value) },
    ...extra,
  });
  host.handle('record_pet_video_diagnostic', () => null);
  host.handle('prepare_event_image', (args) => `data:image/png;base64,${String(args.url)}`);
  return {
    state,
    host,
    stored,
    busy,
    sounds,
    selection,
    pickerCloses,
    get rechecks() {
      return rechecks;
    },
    openPicker: () => {
      pickerOpen = true;
    },
    get pickerOpen() {
      return pickerOpen;
    },
  };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the pet list', () => {
  it('sorts by pet id and, with nothing stored, makes the first pet current without a notice', async () => {
    const world = setUp();
    world.host.handle('list_pet_conversations', () => [pet('c'), pet('a'), pet('b')]);
    world.host.handle('sync_custom_pet_animations', () => null);
    await world.selection.loadPetList();
    expect(world.state.petList.map(petIdOf)).toEqual(['a', 'b', 'c']);
    expect(world.state.pet.petIdentityId).toBe('a');
    expect(world.state.switchNotice).toBe('');
    expect(world.stored.get(DEVICE_PET_KEY)).toBe('a');
    expect(world.stored.get('kittora-current-pet:u1')).toBe('a');
    expect(JSON.parse(world.stored.get(PET_METADATA_KEY)!)).toEqual({
      stableId: 'a',
      name: '宠物a',
      petType: 'cat',
      breed: '橘猫',
      avatar: '',
    });
    // The current pet first, then every other ready pet in the background.
    await settle();
    await settle();
    expect(world.host.callsOf('sync_custom_pet_animations')).toEqual([
      { petIdentityId: 'a' },
      { petIdentityId: 'b' },
      { petIdentityId: 'c' },
    ]);
  });

  it.each([
    { case: 'the user key first', user: 'b', device: 'c', current: 'b' },
    { case: 'else the device key', user: null, device: 'c', current: 'c' },
    { case: 'a conversation id matches too', user: 'conv-b', device: null, current: 'b' },
    { case: 'an unknown id falls to the first', user: 'zz', device: null, current: 'a' },
  ])('selects the stored pet: $case', async ({ user, device, current }) => {
    const world = setUp();
    if (user) world.stored.set('kittora-current-pet:u1', user);
    if (device) world.stored.set(DEVICE_PET_KEY, device);
    world.host.handle('list_pet_conversations', () => [pet('a'), pet('b'), pet('c')]);
    world.host.handle('sync_custom_pet_animations', () => null);
    await world.selection.loadPetList();
    expect(world.state.pet.petIdentityId).toBe(current);
  });

  it('sorts with locale-aware comparison', () => {
    expect(sortPets([pet('b2'), pet('B1'), pet('a10')]).map(petIdOf)).toEqual(['a10', 'B1', 'b2']);
  });

  it('replaces avatars with prepared images, and clears one that cannot be prepared', async () => {
    const world = setUp({ ...VIP, vip: false });
    world.host.handle('list_pet_conversations', () => [
      pet('a', { avatar: '/media/a.png' }),
      pet('b', { avatar: '/media/broken.png' }),
      pet('c', { avatar: 'data:image/png;base64,AA' }),
    ]);
    world.host.handle('prepare_event_image', (args) => {
      if (String(args.url).includes('broken')) throw new Error('图片不可用');
      return 'data:image/png;base64,QQ';
    });
    await world.selection.loadPetList();
    await settle();
    expect(world.state.petList.map((entry) => entry.avatar)).toEqual([
      'data:image/png;base64,QQ',
      '',
      'data:image/png;base64,AA',
    ]);
    expect(world.host.callsOf('prepare_event_image')).toEqual([
      { url: '/media/a.png' },
      { url: '/media/broken.png' },
    ]);
  });

  it.each([
    {
      case: 'saved metadata of the stored pet',
      storedId: 'p9',
      metadata: { stableId: 'p9', name: '小橘', petType: 'cat', breed: '橘猫', avatar: '' },
      list: ['p9'],
      error: '宠物资料暂时离线，当前使用上次保存的资料和动作',
    },
    {
      case: 'metadata of another pet',
      storedId: 'p9',
      metadata: { stableId: 'p8', name: '小橘', petType: 'cat', breed: '', avatar: '' },
      list: [],
      error: '宠物资料暂时无法同步，请稍后重试',
    },
    {
      case: 'metadata without a name',
      storedId: 'p9',
      metadata: { stableId: 'p9', name: '', petType: 'cat', breed: '', avatar: '' },
      list: [],
      error: '宠物资料暂时无法同步，请稍后重试',
    },
    { case: 'nothing stored', storedId: null, metadata: null, list: [], error: '无法连接 AI 服务' },
  ])(
    'falls back when the list cannot be read: $case',
    async ({ storedId, metadata, list, error }) => {
      const world = setUp();
      if (storedId) world.stored.set(DEVICE_PET_KEY, storedId);
      if (metadata) world.stored.set(PET_METADATA_KEY, JSON.stringify(metadata));
      world.host.handle('list_pet_conversations', () => {
        throw new Error('无法连接 AI 服务');
      });
      world.host.handle('sync_custom_pet_animations', () => packFor('p9', 'v1'));
      await world.selection.loadPetList();
      await settle();
      expect(world.state.petList.map(petIdOf)).toEqual(list);
      expect(world.state.picker.error).toBe(error);
      expect(world.state.picker.loading).toBe(false);
      // The failure may be a revoked sign-in: the account is asked again.
      expect(world.rechecks).toBe(1);
      if (list.length > 0) {
        expect(world.state.pet).toMatchObject({ id: 'p9', name: '小橘', animationReady: true });
        // The saved pet's pack is brought in as for any ready pet, without a notice.
        expect(world.state.pack?.version).toBe('v1');
        expect(world.state.switchNotice).toBe('');
      }
    },
  );
});

describe('the unread notice', () => {
  it('shows once per unread count, and again when the count changes', async () => {
    const world = setUp({ ...VIP });
    let unread = 2;
    world.host.handle('list_pet_conversations', () => [
      pet('a'),
      pet('b', { name: '豆豆', unreadCount: unread }),
    ]);
    world.host.handle('sync_custom_pet_animations', () => null);
    const shown: string[] = [];
    const load = async () => {
      world.state.notice.text = '';
      await world.selection.loadPetList();
      shown.push(world.state.notice.text);
    };
    await load();
    await load();
    unread = 3;
    await load();
    expect(shown).toEqual(['豆豆好像有话想和你说。', '', '豆豆好像有话想和你说。']);
    expect(world.state.notice.chatLink).toBe(true);
    expect(world.stored.get('kittora-proactive-notice:conv-b:2')).toBe(String(1_000_000));
    expect(world.stored.has('kittora-proactive-notice:conv-b:3')).toBe(true);
  });

  it.each([
    { case: 'not VIP', vip: false, quiet: false, panel: null },
    { case: 'quiet for a fullscreen application', vip: true, quiet: true, panel: null },
    { case: 'a panel open', vip: true, quiet: false, panel: 'settings' as const },
  ])('stays away when $case', async ({ vip, quiet, panel }) => {
    const world = setUp({ ...VIP, vip });
    world.state.quietForFullscreen = quiet;
    world.state.openPanel = panel;
    world.host.handle('list_pet_conversations', () => [pet('a', { unreadCount: 1 })]);
    world.host.handle('sync_custom_pet_animations', () => null);
    await world.selection.loadPetList();
    expect(world.state.notice.text).toBe('');
    expect(world.stored.has('kittora-proactive-notice:conv-a:1')).toBe(false);
  });
});

describe('switching', () => {
  it('drops a late pack answer for an earlier pet: A then B', async () => {
    const world = setUp();
    const answers = new Map<string, ReturnType<typeof deferred<unknown>>>();
    world.host.handle('sync_custom_pet_animations', (args) => {
      const answer = deferred<unknown>();
      answers.set(String(args.petIdentityId), answer);
      return answer.promise;
    });
    world.selection.switchTo(pet('a'), true);
    world.selection.switchTo(pet('b'), true);
    await settle();
    answers.get('a')!.resolve(packFor('a', 'v1'));
    await settle();
    expect(world.state.pet.petIdentityId).toBe('b');
    expect(world.state.pack).toBeNull();
    answers.get('b')!.resolve(packFor('b', 'v2'));
    await settle();
    expect(world.state.pack).toMatchObject({ petIdentityId: 'b', version: 'v2' });
    expect(world.state.switchNotice).toBe('宠物b的专属动作已启用');
  });

  it('keeps the picker open while the pack is fetched, then closes it and records the diagnostic', async () => {
    const world = setUp();
    const answer = deferred<unknown>();
    world.host.handle('sync_custom_pet_animations', () => answer.promise);
    world.openPicker();
    world.selection.switchTo(pet('a', { petType: 'dog' }), true);
    expect(world.pickerOpen).toBe(true);
    expect(world.state.switchNotice).toBe('正在准备宠物a，暂时使用vu狗');
    expect(world.sounds).toEqual(['confirm 0.18']);
    answer.resolve(packFor('a', 'v3'));
    await settle();
    expect(world.pickerOpen).toBe(false);
    expect(world.state.appearance.species).toBe('custom');
    expect(world.host.callsOf('record_pet_video_diagnostic')).toEqual([
      { stage: 'custom-ready', source: 'v3', detail: 'idle,walk' },
    ]);
  });

  it.each([
    { case: 'not VIP', account: { ...VIP, vip: false }, entry: pet('a') },
    { case: 'no pack ready', account: VIP, entry: pet('a', { animationReady: false }) },
    { case: 'no pet identity', account: VIP, entry: pet('', { id: 'conv-x' }) },
  ])('closes the picker at once and syncs nothing when $case', async ({ account, entry }) => {
    const world = setUp(account);
    world.openPicker();
    world.selection.switchTo(entry, false);
    await settle();
    expect(world.pickerOpen).toBe(false);
    expect(world.host.callsOf('sync_custom_pet_animations')).toEqual([]);
    expect(world.state.switchNotice).toBe('');
    expect(world.sounds).toEqual([]);
  });

  it('keeps the pack of the same pet chosen again and says it switched', async () => {
    const world = setUp();
    const answers = [packFor('a', 'v1'), packFor('a', 'v2')];
    world.host.handle('sync_custom_pet_animations', () => answers.shift());
    world.selection.switchTo(pet('a'), false);
    await settle();
    expect(world.state.pack?.version).toBe('v1');
    world.openPicker();
    world.selection.switchTo(pet('a'), true);
    // Kept while the new sync runs; the picker closes at once.
    expect(world.state.pack?.version).toBe('v1');
    expect(world.pickerOpen).toBe(false);
    expect(world.state.switchNotice).toBe('已切换到宠物a');
    await settle();
    expect(world.state.pack?.version).toBe('v2');
  });

  it('drops the pack when the sync fails for the current switch', async () => {
    const world = setUp();
    world.host.handle('sync_custom_pet_animations', () => {
      throw new Error('下载失败');
    });
    world.state.pack = {
      petIdentityId: 'a',
      version: 'v1',
      jobId: '',
      actions: { idle: 'x' },
      frameActions: {},
    };
    world.state.pet = pet('a');
    world.selection.switchTo(pet('a'), false);
    await settle();
    expect(world.state.pack).toBeNull();
  });

  it.each([
    { name: '专属宠物', stored: false },
    { name: '本机专属宠物', stored: false },
    { name: '', stored: false },
    { name: '小橘', stored: true },
  ])('remembers the metadata of "$name": $stored', ({ name, stored }) => {
    const world = setUp({ ...VIP, vip: false });
    world.selection.switchTo(pet('a', { name }), false);
    expect(world.stored.has(PET_METADATA_KEY)).toBe(stored);
    expect(world.stored.get(DEVICE_PET_KEY)).toBe('a');
  });

  it('resets to the stock pet of the same kind on a local logout and drops late answers', async () => {
    const world = setUp();
    const answer = deferred<unknown>();
    world.host.handle('sync_custom_pet_animations', () => answer.promise);
    world.state.petList = [pet('a', { petType: '柴犬' })];
    world.selection.switchTo(world.state.petList[0]!, false);
    world.openPicker();
    world.selection.localLogout();
    answer.resolve(packFor('a', 'v1'));
    await settle();
    expect(world.state.pet).toEqual(defaultPet('dog'));
    expect(world.state.petList).toEqual([]);
    expect(world.state.pack).toBeNull();
    expect(world.pickerOpen).toBe(false);
  });
});

describe('a list the picker asked for', () => {
  it.each([
    { case: 'a pet without a pack', ready: false },
    { case: 'a pet whose pack comes in', ready: true },
  ])('leaves the picker open when it re-selects $case', async ({ ready }) => {
    const world = setUp();
    world.host.handle('list_pet_conversations', () => [pet('a', { animationReady: ready })]);
    world.host.handle('sync_custom_pet_animations', () => packFor('a', 'v1'));
    world.openPicker();
    await world.selection.loadPetList({ forPicker: true });
    await settle();
    expect(world.state.pet.petIdentityId).toBe('a');
    expect(world.state.pack?.version ?? null).toBe(ready ? 'v1' : null);
    expect(world.pickerOpen).toBe(true);
    expect(world.state.switchNotice).toBe('');
  });
});

describe('the cached pack at start', () => {
  function withSaved(world: ReturnType<typeof setUp>) {
    world.stored.set(DEVICE_PET_KEY, 'p1');
    world.stored.set(
      PET_METADATA_KEY,
      JSON.stringify({ stableId: 'p1', name: '小橘', petType: 'cat', breed: '橘猫', avatar: '' }),
    );
    world.host.handle('load_cached_custom_pet_animations', () => packFor('p1', 'v1'));
  }

  it('shows the saved pet in its pack before a slow list answers, and the list keeps it', async () => {
    const world = setUp();
    withSaved(world);
    const list = deferred<unknown>();
    world.host.handle('list_pet_conversations', () => list.promise);
    world.host.handle('sync_custom_pet_animations', () => packFor('p1', 'v2'));
    world.selection.signedIn();
    await settle();
    expect(world.state.pet.name).toBe('小橘');
    expect(world.state.pack?.version).toBe('v1');
    world.openPicker();
    list.resolve([pet('p1', { name: '小橘' })]);
    await settle();
    // Same pet re-selected silently: the pack stays, the picker closes, the newer one replaces it.
    expect(world.pickerOpen).toBe(false);
    expect(world.state.pack?.version).toBe('v2');
    expect(world.state.switchNotice).toBe('');
    expect(world.host.callsOf('load_cached_custom_pet_animations')).toEqual([
      { petIdentityId: 'p1' },
    ]);
  });

  it.each([
    { case: 'no stored id', prepare: (w: ReturnType<typeof setUp>) => w.stored.clear() },
    {
      case: 'metadata of another pet',
      prepare: (w: ReturnType<typeof setUp>) =>
        w.stored.set(PET_METADATA_KEY, JSON.stringify({ stableId: 'p2', name: '豆豆' })),
    },
    {
      case: 'nothing cached',
      prepare: (w: ReturnType<typeof setUp>) =>
        w.host.handle('load_cached_custom_pet_animations', () => null),
    },
    {
      case: 'the host failing',
      prepare: (w: ReturnType<typeof setUp>) =>
        w.host.handle('load_cached_custom_pet_animations', () => {
          throw new Error('读取失败');
        }),
    },
  ])('changes nothing with $case', async ({ prepare }) => {
    const world = setUp();
    withSaved(world);
    prepare(world);
    await world.selection.restoreCachedPack();
    expect(world.state.pet).toEqual(defaultPet());
    expect(world.state.pack).toBeNull();
  });
});

describe('pack progress', () => {
  const base = { petIdentityId: 'a', stage: 'downloading', message: '正在下载' };

  it.each([
    { stage: 'ready', ms: READY_PROGRESS_MS, expected: 2600 },
    { stage: 'failed', ms: FAILED_PROGRESS_MS, expected: 6000 },
  ])(
    'removes the entry $expected ms after "$stage", and the busy flag with it',
    async ({ stage, ms, expected }) => {
      expect(ms).toBe(expected);
      const world = setUp();
      world.state.pet = pet('a');
      world.selection.receiveProgress({ ...base, percent: 50 });
      expect(world.state.picker.currentProgress?.percent).toBe(50);
      // A later "ready" or "failed" restarts the timer.
      await vi.advanceTimersByTimeAsync(10_000);
      world.selection.receiveProgress({ ...base, stage, percent: 100 });
      await vi.advanceTimersByTimeAsync(expected - 1);
      expect(world.selection.progress.entryOf('a')).not.toBeNull();
      expect(world.busy.at(-1)).toBe(true);
      await vi.advanceTimersByTimeAsync(1);
      expect(world.selection.progress.entryOf('a')).toBeNull();
      expect(world.state.picker.currentProgress).toBeNull();
      expect(world.busy.at(-1)).toBe(false);
    },
  );

  it('keeps one timer per pet', async () => {
    const world = setUp();
    world.selection.receiveProgress({ petIdentityId: 'a', stage: 'failed' });
    await vi.advanceTimersByTimeAsync(3000);
    world.selection.receiveProgress({ petIdentityId: 'b', stage: 'ready' });
    await vi.advanceTimersByTimeAsync(2600);
    expect(Object.keys(world.state.picker.progress)).toEqual(['a']);
    await vi.advanceTimersByTimeAsync(400);
    expect(world.state.picker.progress).toEqual({});
    // Still visible elsewhere does not count once all are gone.
    expect(world.busy.at(-1)).toBe(false);
  });
});

describe('the ready notice', () => {
  it('loads the list on "connected", and syncs and announces a new pack of the current pet', async () => {
    const world = setUp();
    world.host.handle('list_pet_conversations', () => [pet('a', { name: '小橘' })]);
    const versions = ['v1', 'v2'];
    world.host.handle('sync_custom_pet_animations', () => packFor('a', versions.shift()!));
    await world.selection.animationReady({ type: 'connected' });
    await settle();
    expect(world.state.pack?.version).toBe('v1');
    await world.selection.animationReady({ type: 'pack-ready', petIdentityId: 'a' });
    expect(world.state.pack?.version).toBe('v2');
    expect(world.state.switchNotice).toBe('小橘的专属动作已自动更新');
  });

  it('loads the list again for a pet it does not know yet, and ignores signed-out users', async () => {
    const world = setUp();
    world.host.handle('list_pet_conversations', () => [pet('a', { animationReady: false })]);
    world.host.handle('sync_custom_pet_animations', () => packFor('a', 'v1'));
    await world.selection.animationReady({ type: 'pack-ready', petIdentityId: 'a' });
    expect(world.host.callsOf('list_pet_conversations')).toHaveLength(1);
    expect(world.state.petList[0]!.animationReady).toBe(true);
    expect(world.state.pack?.version).toBe('v1');

    const signedOut = setUp({ ...VIP, logged_in: false });
    await signedOut.selection.animationReady({ type: 'connected' });
    expect(signedOut.host.calls).toEqual([]);
  });
});

describe('the periodic refresh', () => {
  it('reloads every 5 minutes only while signed in, VIP and on screen', async () => {
    let hidden: (value: boolean) => void = () => undefined;
    const world = setUp(VIP, {
      watchPageHidden: (changed) => {
        hidden = changed;
        return () => undefined;
      },
    });
    const { selection } = world;
    world.host.handle('list_pet_conversations', () => []);
    selection.start();
    await vi.advanceTimersByTimeAsync(300_000);
    expect(world.host.callsOf('list_pet_conversations')).toHaveLength(1);
    hidden(true);
    await vi.advanceTimersByTimeAsync(300_000);
    hidden(false);
    world.state.account.vip = false;
    await vi.advanceTimersByTimeAsync(300_000);
    expect(world.host.callsOf('list_pet_conversations')).toHaveLength(1);
    selection.dispose();
  });
});
