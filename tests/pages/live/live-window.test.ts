import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
  LiveWindow,
  createLiveState,
  missingLiveNodes,
  snapshotAddress,
} from '../../../pages/src/live/live-window';
import type { LiveCameraItem } from '../../../pages/src/shared/host-protocol';
import { deferred, fakeHost, settle, testTimers } from '../support/pet-fakes';

const camera = (
  id: string,
  online: boolean,
  snapshotUrl = `https://m/${id}.png`,
): LiveCameraItem => ({
  cameraId: id,
  cameraName: `摄像头${id}`,
  online,
  snapshotUrl,
});

function setUp(cameras: LiveCameraItem[] = [camera('a1', false), camera('b2', true)]) {
  const host = fakeHost();
  const played: string[] = [];
  let stops = 0;
  let playResult: () => Promise<void> = async () => {};
  host.handle('list_live_cameras', () => cameras);
  host.handle('get_live_camera_playback', (args) => ({
    hlsUrl: `https://m/live/${String(args.cameraId)}.m3u8`,
    snapshotUrl: `https://m/snap/${String(args.cameraId)}.png`,
  }));
  const state = createLiveState();
  const live = new LiveWindow(state, {
    invoke: host.invoke,
    timers: testTimers,
    now: () => Date.now(),
    player: {
      play: (url) => {
        played.push(url);
        return playResult();
      },
      stop: () => void (stops += 1),
    },
  });
  return {
    host,
    state,
    live,
    played,
    stops: () => stops,
    failPlayback: () => (playResult = async () => Promise.reject(new Error('unsupported'))),
  };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 5_000 });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('opening the live window', () => {
  it('plays the first online camera when the first is offline', async () => {
    const context = setUp();
    expect(context.state).toMatchObject({ status: '准备中', view: 'overlay' });
    await context.live.start();
    expect(context.state.selectedId).toBe('b2');
    expect(context.host.callsOf('get_live_camera_playback')).toEqual([{ cameraId: 'b2' }]);
    expect(context.played).toEqual(['https://m/live/b2.m3u8']);
    expect(context.state).toMatchObject({ view: 'video', snapshotUrl: 'https://m/snap/b2.png' });
    expect(context.state.status).toBe('正在连接 摄像头b2');
    context.live.onPlaying();
    expect(context.state.status).toBe('摄像头b2 · 实时画面');
  });

  it('shows an offline camera as offline with a retry', async () => {
    const context = setUp([camera('a1', false)]);
    await context.live.start();
    expect(context.state).toMatchObject({
      status: '摄像头离线',
      view: 'overlay',
      overlay: { title: '摄像头当前离线', detail: '请检查设备网络或推流状态', retry: true },
    });
  });

  it('says so when there are no cameras', async () => {
    const context = setUp([]);
    await context.live.start();
    expect(context.state).toMatchObject({
      status: '暂无摄像头',
      overlay: { title: '还没有接入摄像头', detail: '请先在 Purrlo App 中添加摄像头', retry: true },
    });
  });
});

describe('the snapshot fallback', () => {
  it('refreshes the snapshot every 1.2 s with a new t value when the stream cannot play', async () => {
    const context = setUp([camera('c3', true, 'https://m/c3.png?size=big')]);
    context.failPlayback();
    await context.live.start();
    expect(context.state.view).toBe('snapshot');
    expect(context.state.status).toBe('摄像头c3 · 实时画面');
    const seen = [context.state.snapshotUrl];
    for (let tick = 0; tick < 3; tick += 1) {
      vi.advanceTimersByTime(1199);
      expect(context.state.snapshotUrl).toBe(seen.at(-1));
      vi.advanceTimersByTime(1);
      seen.push(context.state.snapshotUrl);
    }
    expect(seen).toEqual([
      'https://m/c3.png?size=big&t=5000',
      'https://m/c3.png?size=big&t=6200',
      'https://m/c3.png?size=big&t=7400',
      'https://m/c3.png?size=big&t=8600',
    ]);
  });

  it('falls back to snapshots when the playback address cannot be had', async () => {
    const context = setUp([camera('c3', true)]);
    context.host.handle('get_live_camera_playback', () => {
      throw new Error('播放服务返回：500');
    });
    await context.live.start();
    expect(context.state).toMatchObject({
      view: 'snapshot',
      snapshotUrl: 'https://m/c3.png?t=5000',
    });
  });

  it('falls back when a playing stream fails later, and stops refreshing on another choice', async () => {
    const context = setUp([camera('a1', true), camera('b2', true)]);
    await context.live.start();
    context.live.onPlaybackError();
    expect(context.state.view).toBe('snapshot');
    await context.live.select('b2');
    const address = context.state.snapshotUrl;
    vi.advanceTimersByTime(5000);
    expect(context.state.snapshotUrl).toBe(address);
    expect(context.state.view).toBe('video');
  });

  it.each([
    ['https://m/s.png', 'https://m/s.png?t=42'],
    ['https://m/s.png?a=1', 'https://m/s.png?a=1&t=42'],
  ])('puts t on %s', (address, expected) => {
    expect(snapshotAddress(address, 42)).toBe(expected);
  });
});

describe('selection and refreshes', () => {
  it("ignores camera A's late playback when B was chosen meanwhile", async () => {
    const context = setUp([camera('a1', true), camera('b2', true)]);
    await context.live.start();
    const slowA = deferred<{ hlsUrl: string; snapshotUrl: string }>();
    context.host.handle('get_live_camera_playback', (args) =>
      args.cameraId === 'a1'
        ? slowA.promise
        : { hlsUrl: 'https://m/live/b2.m3u8', snapshotUrl: 'https://m/snap/b2.png' },
    );
    context.played.length = 0;
    const choosingA = context.live.select('a1');
    await context.live.select('b2');
    slowA.resolve({ hlsUrl: 'https://m/live/a1.m3u8', snapshotUrl: 'https://m/snap/a1.png' });
    await choosingA;
    expect(context.played).toEqual(['https://m/live/b2.m3u8']);
    expect(context.state).toMatchObject({ selectedId: 'b2', snapshotUrl: 'https://m/snap/b2.png' });
  });

  it('retries a sign-in failure once after 1.2 s, and never again', async () => {
    const context = setUp();
    context.host.handle('list_live_cameras', () => {
      throw new Error('请先扫码登录');
    });
    await context.live.start();
    expect(context.state).toMatchObject({
      status: '服务不可用',
      overlay: { title: '无法获取摄像头', detail: '请先扫码登录', retry: true },
    });
    vi.advanceTimersByTime(1199);
    expect(context.host.callsOf('list_live_cameras')).toHaveLength(1);
    vi.advanceTimersByTime(1);
    await settle();
    expect(context.host.callsOf('list_live_cameras')).toHaveLength(2);
    vi.advanceTimersByTime(5000);
    await settle();
    expect(context.host.callsOf('list_live_cameras')).toHaveLength(2);
  });

  it('does not retry other failures by itself', async () => {
    const context = setUp();
    context.host.handle('list_live_cameras', () => {
      throw new Error('无法连接视频服务');
    });
    await context.live.start();
    vi.advanceTimersByTime(5000);
    await settle();
    expect(context.host.callsOf('list_live_cameras')).toHaveLength(1);
  });

  it('only redraws the row every 15 s while a camera plays', async () => {
    const context = setUp([camera('a1', true)]);
    await context.live.start();
    context.host.handle('list_live_cameras', () => [camera('a1', true), camera('n9', true)]);
    vi.advanceTimersByTime(15_000);
    await settle();
    expect(context.state.cameras.map((c) => c.cameraId)).toEqual(['a1', 'n9']);
    expect(context.host.callsOf('get_live_camera_playback')).toHaveLength(1);
    expect(context.state.view).toBe('video');
  });

  it('selects again on the periodic refresh when the overlay shows', async () => {
    const context = setUp([]);
    await context.live.start();
    context.host.handle('list_live_cameras', () => [camera('a1', true)]);
    vi.advanceTimersByTime(15_000);
    await settle();
    expect(context.state).toMatchObject({ selectedId: 'a1', view: 'video' });
  });

  it('shows an expired login when the periodic refresh fails, without a retry', async () => {
    const context = setUp([camera('a1', true)]);
    await context.live.start();
    context.host.handle('list_live_cameras', () => {
      throw new Error('视频服务暂时无法验证登录，请稍后重试');
    });
    vi.advanceTimersByTime(15_000);
    await settle();
    expect(context.state).toMatchObject({
      status: '登录已失效',
      view: 'overlay',
      overlay: {
        title: '请重新扫码登录',
        detail: '视频服务暂时无法验证登录，请稍后重试',
        retry: false,
      },
    });
  });

  it('stops every timer and the video when disposed', async () => {
    const context = setUp([camera('a1', true)]);
    context.failPlayback();
    await context.live.start();
    context.live.dispose();
    const address = context.state.snapshotUrl;
    vi.advanceTimersByTime(60_000);
    await settle();
    expect(context.state.snapshotUrl).toBe(address);
    expect(context.host.callsOf('list_live_cameras')).toHaveLength(1);
    expect(context.stops()).toBeGreaterThan(0);
  });
});

describe('the page markup', () => {
  it.each([
    ['cameraRow', '[data-live="cameras"]'],
    ['player', 'video'],
    ['snapshot', 'img'],
    ['overlay', '[data-live="overlay"]'],
  ])('reports a missing %s', (name, selector) => {
    const root = document.createElement('div');
    root.innerHTML =
      '<nav data-live="cameras"></nav><video data-live="video"></video>' +
      '<img data-live="snapshot"><div data-live="overlay"></div>';
    expect(missingLiveNodes(root)).toEqual([]);
    root.querySelector(selector)!.remove();
    expect(missingLiveNodes(root)).toEqual([name]);
  });
});
