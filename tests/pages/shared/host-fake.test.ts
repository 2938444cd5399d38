import { beforeEach, describe, expect, it, vi } from 'vitest';

import type * as RealHost from '../../../pages/src/shared/host';

type FakeModule = typeof import('../../../pages/src/shared/host.fake');

let fakeHost: FakeModule;

beforeEach(async () => {
  vi.resetModules();
  delete window.__purrloFake;
  delete window.__purrloFakeSetup;
  fakeHost = await import('../../../pages/src/shared/host.fake');
});

it('offers everything the real bridge exports, with the same types', async () => {
  vi.resetModules();
  const realHost = await import('../../../pages/src/shared/host');
  // Fails to compile when the fake falls behind the real bridge's signatures.
  const sameSurface: typeof RealHost = fakeHost;
  const missing = Object.keys(realHost).filter((name) => !(name in sameSurface));
  expect(missing).toEqual([]);
});

it('exposes its controls on the window for browser tests', () => {
  expect(window.__purrloFake).toBe(fakeHost.fake);
});

it('runs setup functions queued before it loaded, before any page call', async () => {
  vi.resetModules();
  window.__purrloFakeSetup = [(fake) => fake.answer('should_quiet_for_fullscreen', true)];
  const reloaded = await import('../../../pages/src/shared/host.fake');
  await expect(reloaded.invoke('should_quiet_for_fullscreen')).resolves.toBe(true);
});

describe('calls', () => {
  it('records each call with JSON copies of its arguments, in order', async () => {
    fakeHost.fake.answer('resize_pet_window', null);
    fakeHost.fake.answer('desktop_action', null);
    await fakeHost.invoke('resize_pet_window', { width: 320, height: 320, anchor: undefined });
    await fakeHost.invoke('desktop_action', { action: 'reset_position' });
    expect(fakeHost.fake.calls.map(({ command, args }) => ({ command, args }))).toEqual([
      { command: 'resize_pet_window', args: { width: 320, height: 320 } },
      { command: 'desktop_action', args: { action: 'reset_position' } },
    ]);
    expect(fakeHost.fake.callsOf('desktop_action')).toEqual([{ action: 'reset_position' }]);
    fakeHost.fake.clearCalls();
    expect(fakeHost.fake.calls).toEqual([]);
  });

  it('answers from the handler a test registered, given the arguments', async () => {
    fakeHost.fake.handle(
      'prepare_event_image',
      (args) => `data:image/png;base64,${String(args.url)}`,
    );
    await expect(fakeHost.invoke('prepare_event_image', { url: 'abc' })).resolves.toBe(
      'data:image/png;base64,abc',
    );
  });

  it('answers asynchronous handlers once they settle', async () => {
    fakeHost.fake.handle('list_pet_conversations', async () => [{ id: 'p1' }]);
    await expect(fakeHost.invoke('list_pet_conversations')).resolves.toEqual([{ id: 'p1' }]);
  });

  it.each([
    ['fail', (fake: FakeModule['fake']) => fake.fail('current_desktop_user', '请先扫码登录')],
    [
      'a handler that throws text',
      (fake: FakeModule['fake']) =>
        fake.handle('current_desktop_user', () => {
          throw '请先扫码登录';
        }),
    ],
  ])('rejects with the message given through %s', async (_how, arrange) => {
    arrange(fakeHost.fake);
    await expect(fakeHost.invoke('current_desktop_user')).rejects.toThrow(/^请先扫码登录$/);
  });

  it('rejects a command nobody answers, naming it', async () => {
    await expect(fakeHost.invoke('start_qr_login')).rejects.toThrow('start_qr_login');
    expect(fakeHost.fake.callsOf('start_qr_login')).toEqual([{}]);
  });

  it('answers the toolkit operations by default and records them', async () => {
    await expect(fakeHost.appVersion()).resolves.toBe('0.1.26');
    await expect(fakeHost.currentWindow().outerPosition()).resolves.toEqual({ x: 0, y: 0 });
    await expect(fakeHost.currentWindow().scaleFactor()).resolves.toBe(1);
    await expect(fakeHost.currentWindow().hide()).resolves.toBeUndefined();
    await expect(fakeHost.currentWindow().setTitle('Purrlo')).resolves.toBeUndefined();
    await expect(
      fakeHost.openFileDialog({ filterName: '图片', extensions: ['png'] }),
    ).resolves.toBeNull();
    expect(fakeHost.fake.calls.map((call) => call.command)).toEqual([
      'toolkit:app_version',
      'toolkit:window_outer_position',
      'toolkit:window_scale_factor',
      'toolkit:window_hide',
      'toolkit:window_set_title',
      'toolkit:open_file_dialog',
    ]);
  });

  it('lets a test replace a toolkit answer', async () => {
    fakeHost.fake.answer('toolkit:open_file_dialog', '/tmp/猫.png');
    await expect(
      fakeHost.openFileDialog({ filterName: '照片或视频', extensions: ['png', 'mp4'] }),
    ).resolves.toBe('/tmp/猫.png');
    expect(fakeHost.fake.callsOf('toolkit:open_file_dialog')).toEqual([
      { filterName: '照片或视频', extensions: 'png,mp4' },
    ]);
  });
});

describe('events', () => {
  it('delivers to every listener until it unlistens, and counts who was reached', async () => {
    const first = vi.fn();
    const second = vi.fn();
    await fakeHost.listen('custom-animation-ready', first);
    const unlisten = await fakeHost.listen('custom-animation-ready', second);
    const payload = { type: 'connected' };
    expect(fakeHost.fake.emit('custom-animation-ready', payload)).toBe(2);
    unlisten();
    expect(fakeHost.fake.listenerCount('custom-animation-ready')).toBe(1);
    expect(fakeHost.fake.emit('custom-animation-ready', payload)).toBe(1);
    expect(first).toHaveBeenCalledTimes(2);
    expect(second).toHaveBeenCalledExactlyOnceWith(payload);
    expect(fakeHost.fake.emit('typing-intense')).toBe(0);
  });

  it('hands listeners a copy, as the host would, and null for no payload', async () => {
    const received: unknown[] = [];
    await fakeHost.listen('pet-mode', (mode) => received.push(mode));
    await fakeHost.listen('open-login', (payload) => received.push(payload));
    const payload = { nested: ['walk'] };
    fakeHost.fake.emit('pet-mode', payload);
    fakeHost.fake.emit('open-login');
    expect(received).toEqual([{ nested: ['walk'] }, null]);
    expect(received[0]).not.toBe(payload);
  });
});
