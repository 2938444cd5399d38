import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type HostModule = typeof import('../../../pages/src/shared/host');

interface SentCall {
  id: number;
  command: string;
  args: Record<string, unknown>;
}

let host: HostModule;
let sent: SentCall[];
let stopRecording: () => void;

// Each test gets a freshly loaded bridge, as a page does.
beforeEach(async () => {
  vi.resetModules();
  delete window.__PURRLO__;
  sent = [];
  const record = (event: Event) => {
    sent.push(JSON.parse((event as CustomEvent<string>).detail) as SentCall);
  };
  document.addEventListener('purrlo:invoke', record);
  stopRecording = () => document.removeEventListener('purrlo:invoke', record);
  host = await import('../../../pages/src/shared/host');
});

afterEach(() => {
  stopRecording();
});

function bridge() {
  const installed = window.__PURRLO__;
  if (!installed) throw new Error('bridge not installed');
  return installed;
}

describe('invoke', () => {
  it('sends the command and its arguments as JSON text in the invoke event', () => {
    void host.invoke('throw_pet', { velocityX: 1.5, velocityY: -2 });
    void host.invoke('drop_pet_to_desktop');
    expect(sent).toEqual([
      { id: sent[0]!.id, command: 'throw_pet', args: { velocityX: 1.5, velocityY: -2 } },
      { id: sent[1]!.id, command: 'drop_pet_to_desktop', args: {} },
    ]);
  });

  it('gives every call a fresh numeric id', () => {
    for (let i = 0; i < 5; i += 1) void host.invoke('current_window_dock');
    const ids = sent.map((call) => call.id);
    expect(ids.every((id) => Number.isInteger(id))).toBe(true);
    expect(new Set(ids).size).toBe(5);
  });

  it('leaves absent optional arguments out of the message', () => {
    void host.invoke('animate_pet_window', { targetX: 10, targetY: 20, arcHeight: 0 });
    void host.invoke('resize_pet_window', { width: 280, height: 280, anchor: undefined });
    expect(sent.map((call) => call.args)).toEqual([
      { targetX: 10, targetY: 20, arcHeight: 0 },
      { width: 280, height: 280 },
    ]);
  });

  it('resolves each call with the answer that carries its id, in any order', async () => {
    const first = host.invoke('prepare_event_image', { url: 'https://media/a.jpg' });
    const second = host.invoke('should_quiet_for_fullscreen');
    const third = host.invoke('list_live_cameras');
    const [a, b, c] = sent.map((call) => call.id);
    bridge().reply(c!, true, [
      { cameraId: 'c1', cameraName: '客厅', online: true, snapshotUrl: '' },
    ]);
    bridge().reply(a!, true, 'data:image/png;base64,AAAA');
    bridge().reply(b!, true, false);
    await expect(first).resolves.toBe('data:image/png;base64,AAAA');
    await expect(second).resolves.toBe(false);
    await expect(third).resolves.toEqual([
      { cameraId: 'c1', cameraName: '客厅', online: true, snapshotUrl: '' },
    ]);
  });

  it('resolves a command without result with null', async () => {
    const call = host.invoke('release_window_dock');
    bridge().reply(sent[0]!.id, true, null);
    await expect(call).resolves.toBeNull();
  });

  it.each([
    ['请先扫码登录'],
    ['throw_pet: missing argument "velocityX"'],
    ['无法读取文件：No such file or directory (os error 2)'],
    ['  leading and trailing space  '],
    ['line one\nline two'],
    [''],
  ])('rejects with the host message %j unchanged', async (message) => {
    const call = host.invoke('current_desktop_user');
    bridge().reply(sent[0]!.id, false, message);
    const error = await call.then(
      () => null,
      (rejection: unknown) => rejection,
    );
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe(message);
  });

  it('ignores answers for unknown ids and repeated answers', async () => {
    const call = host.invoke('start_qr_login');
    const id = sent[0]!.id;
    expect(() => bridge().reply(id + 100, true, 'stray')).not.toThrow();
    bridge().reply(id, false, '二维码服务暂时不可用');
    expect(() => bridge().reply(id, true, 'late')).not.toThrow();
    await expect(call).rejects.toThrow('二维码服务暂时不可用');
  });

  it('rejects arguments that cannot become JSON without sending anything', async () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const call = host.invoke('open_event_video_window', cyclic as unknown as { url: string });
    await expect(call).rejects.toBeInstanceOf(Error);
    expect(sent).toEqual([]);
  });
});

describe('calls the host cannot read or never answers', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    ['a title cut in the middle of an emoji', '小橘\uD83D', '小橘\uFFFD'],
    ['a lone trailing half', '\uDE00尾', '\uFFFD尾'],
    ['two high halves before a pair', '\uD83D\uD83D\uDE00', '\uFFFD\uD83D\uDE00'],
    ['a whole emoji', '小橘\uD83D\uDE00', '小橘\uD83D\uDE00'],
  ])('sends %s as well-formed text', (_name, title, expected) => {
    void host.invoke('record_pet_video_diagnostic', { stage: title, source: 's', detail: 'd' });
    const detail = JSON.stringify(sent[0]);
    // No escaped lone surrogate reaches the host.
    expect(detail).not.toMatch(/\\ud[89a-f][0-9a-f]{2}/i);
    expect(sent[0]!.args.stage).toBe(expected);
  });

  it('rejects a call left unanswered for five minutes with a clear error', async () => {
    vi.useFakeTimers();
    const call = host.invoke('current_desktop_user');
    const settled = vi.fn();
    call.then(settled, settled);
    await vi.advanceTimersByTimeAsync(5 * 60 * 1000 - 1);
    expect(settled).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await expect(call).rejects.toThrow('命令 current_desktop_user 没有在 300 秒内得到回应');
    // A late answer finds nobody waiting.
    expect(() => bridge().reply(sent[0]!.id, true, null)).not.toThrow();
  });

  it('keeps an answered call answered when its limit passes', async () => {
    vi.useFakeTimers();
    const call = host.invoke('should_quiet_for_fullscreen');
    bridge().reply(sent[0]!.id, true, true);
    await vi.advanceTimersByTimeAsync(10 * 60 * 1000);
    await expect(call).resolves.toBe(true);
  });

  it.each(['sync_custom_pet_animations', 'upload_chat_media'] as const)(
    'lets %s take as long as it needs',
    async (command) => {
      vi.useFakeTimers();
      const call =
        command === 'upload_chat_media'
          ? host.invoke(command, { path: '/tmp/a.mp4' })
          : host.invoke(command, { petIdentityId: 'pet-1' });
      const settled = vi.fn();
      call.then(settled, settled);
      await vi.advanceTimersByTimeAsync(60 * 60 * 1000);
      expect(settled).not.toHaveBeenCalled();
      bridge().reply(sent[0]!.id, true, null);
      await expect(call).resolves.toBeNull();
    },
  );
});

describe('listen', () => {
  it('delivers an event to every listener of that event only', async () => {
    const first = vi.fn();
    const second = vi.fn();
    const other = vi.fn();
    await host.listen('pet-mode', first);
    await host.listen('pet-mode', second);
    await host.listen('typing-intense', other);
    bridge().emit('pet-mode', 'walk');
    expect(first).toHaveBeenCalledExactlyOnceWith('walk');
    expect(second).toHaveBeenCalledExactlyOnceWith('walk');
    expect(other).not.toHaveBeenCalled();
  });

  it('stops delivering to a listener once it is unlistened, and only to that one', async () => {
    const kept = vi.fn();
    const removed = vi.fn();
    await host.listen('ai-chat-delta', kept);
    const unlisten = await host.listen('ai-chat-delta', removed);
    unlisten();
    unlisten();
    const payload = { requestId: 'r1', delta: '你好', error: '' };
    bridge().emit('ai-chat-delta', payload);
    expect(kept).toHaveBeenCalledExactlyOnceWith(payload);
    expect(removed).not.toHaveBeenCalled();
  });

  it('treats the same handler listened twice as two listeners', async () => {
    const handler = vi.fn();
    const unlistenFirst = await host.listen('open-login', handler);
    await host.listen('open-login', handler);
    bridge().emit('open-login', null);
    unlistenFirst();
    bridge().emit('open-login', null);
    expect(handler).toHaveBeenCalledTimes(3);
  });

  it('hands null to listeners of events without payload', async () => {
    const handler = vi.fn();
    await host.listen('pet-chat-refresh', handler);
    bridge().emit('pet-chat-refresh', undefined);
    expect(handler).toHaveBeenCalledExactlyOnceWith(null);
  });

  it('keeps delivering to the other listeners when one throws', async () => {
    const uncaught: unknown[] = [];
    const queue = vi.spyOn(globalThis, 'queueMicrotask').mockImplementation((task) => {
      try {
        task();
      } catch (error) {
        uncaught.push(error);
      }
    });
    const after = vi.fn();
    await host.listen('pet-event', () => {
      throw new Error('listener broke');
    });
    await host.listen('pet-event', after);
    bridge().emit('pet-event', { id: 'e1' });
    queue.mockRestore();
    expect(after).toHaveBeenCalledOnce();
    expect(uncaught).toEqual([new Error('listener broke')]);
  });

  it('lets a listener unlisten another one during delivery', async () => {
    const later = vi.fn();
    let unlistenLater: () => void = () => {};
    await host.listen('typing-intense', () => unlistenLater());
    unlistenLater = await host.listen('typing-intense', later);
    bridge().emit('typing-intense', null);
    expect(later).not.toHaveBeenCalled();
  });
});

describe('window operations and toolkit calls', () => {
  it.each([
    ['outerPosition', 'toolkit:window_outer_position', { x: -1200, y: 300 }],
    ['scaleFactor', 'toolkit:window_scale_factor', 2],
    ['startDragging', 'toolkit:window_start_dragging', undefined],
    ['hide', 'toolkit:window_hide', undefined],
  ] as const)('%s calls %s on the calling window', async (operation, command, answer) => {
    const call = host.currentWindow()[operation]();
    expect(sent).toEqual([{ id: sent[0]!.id, command, args: {} }]);
    bridge().reply(sent[0]!.id, true, answer ?? null);
    await expect(call).resolves.toEqual(answer);
  });

  it('retitles the calling window', async () => {
    const call = host.currentWindow().setTitle('Purrlo · 24fps frames');
    expect(sent).toEqual([
      {
        id: sent[0]!.id,
        command: 'toolkit:window_set_title',
        args: { title: 'Purrlo · 24fps frames' },
      },
    ]);
    bridge().reply(sent[0]!.id, true, null);
    await expect(call).resolves.toBeUndefined();
  });

  it('tells the host of a new picture as a notice: no id, nothing waits or times out', async () => {
    vi.useFakeTimers();
    try {
      host.currentWindow().pictureShown('frames/idle/003.png\uD83D');
      expect(sent).toEqual([
        { id: null, command: 'toolkit:picture_shown', args: { key: 'frames/idle/003.png\uFFFD' } },
      ]);
      expect(vi.getTimerCount()).toBe(0);
      // A later call still gets its answer; nothing was left pending by the notice.
      const version = host.appVersion();
      bridge().reply(sent[1]!.id, true, '0.1.26');
      await expect(version).resolves.toBe('0.1.26');
    } finally {
      vi.useRealTimers();
    }
  });

  it('reads the application version', async () => {
    const version = host.appVersion();
    expect(sent[0]!.command).toBe('toolkit:app_version');
    bridge().reply(sent[0]!.id, true, '0.1.26');
    await expect(version).resolves.toBe('0.1.26');
  });

  it('passes a window operation failure on as the host wrote it', async () => {
    const drag = host.currentWindow().startDragging();
    bridge().reply(sent[0]!.id, false, '找不到桌宠窗口');
    await expect(drag).rejects.toThrow(/^找不到桌宠窗口$/);
  });

  it('opens the file dialog with one filter and answers the chosen path', async () => {
    const chosen = host.openFileDialog({
      filterName: '照片或视频',
      extensions: ['jpg', 'jpeg', '.png', 'mp4'],
    });
    expect(sent[0]).toMatchObject({
      command: 'toolkit:open_file_dialog',
      args: { filterName: '照片或视频', extensions: 'jpg,jpeg,png,mp4' },
    });
    bridge().reply(sent[0]!.id, true, '/home/ren/图片/猫 1.png');
    await expect(chosen).resolves.toBe('/home/ren/图片/猫 1.png');
  });

  it('answers null when the file dialog is cancelled', async () => {
    const chosen = host.openFileDialog({ filterName: '图片', extensions: ['png'] });
    bridge().reply(sent[0]!.id, true, null);
    await expect(chosen).resolves.toBeNull();
  });

  it.each([[['jp,g']], [['']], [['png', '.']]])(
    'refuses file dialog extensions %j that cannot be listed',
    async (extensions) => {
      await expect(host.openFileDialog({ filterName: '图片', extensions })).rejects.toThrow(
        /invalid file dialog extensions/,
      );
      expect(sent).toEqual([]);
    },
  );
});

describe('convertFileSrc', () => {
  it.each([
    ['/tmp/frames/000.png', 'asset://localhost/%2Ftmp%2Fframes%2F000.png'],
    [
      '/Users/ren/My Pets/idle 1.png',
      'asset://localhost/%2FUsers%2Fren%2FMy%20Pets%2Fidle%201.png',
    ],
    [
      '/home/ren/宠物/猫.png',
      'asset://localhost/%2Fhome%2Fren%2F%E5%AE%A0%E7%89%A9%2F%E7%8C%AB.png',
    ],
    ['/cache/a#frames=124.png', 'asset://localhost/%2Fcache%2Fa%23frames%3D124.png'],
    ['/cache/what?.png', 'asset://localhost/%2Fcache%2Fwhat%3F.png'],
    ['/cache/100%&more+.png', 'asset://localhost/%2Fcache%2F100%25%26more%2B.png'],
  ])('encodes %j as one path component', (path, address) => {
    expect(host.convertFileSrc(path)).toBe(address);
    expect(decodeURIComponent(address.slice('asset://localhost/'.length))).toBe(path);
  });
});

it('installs the bridge on the window when it loads', () => {
  expect(typeof bridge().reply).toBe('function');
  expect(typeof bridge().emit).toBe('function');
});
