import { beforeEach, describe, expect, it, vi } from 'vitest';

import type { PurrloFake } from '../../../pages/src/shared/host.fake';

type HostModule = typeof import('../../../pages/src/shared/host');

// The real bridge over the fake host, loaded in the order the browser-test build loads them.
let fake: PurrloFake;
let host: HostModule;

async function load(): Promise<void> {
  vi.resetModules();
  delete window.__PURRLO__;
  ({ fake } = await import('../../../pages/src/shared/host.fake'));
  host = await import('../../../pages/src/shared/host');
}

beforeEach(async () => {
  delete window.__purrloFake;
  delete window.__purrloFakeSetup;
  await load();
});

it('exposes its controls on the window for browser tests', () => {
  expect(window.__purrloFake).toBe(fake);
});

it('runs setup functions queued before it loaded, before any page call', async () => {
  window.__purrloFakeSetup = [(queued) => queued.answer('should_quiet_for_fullscreen', true)];
  await load();
  await expect(host.invoke('should_quiet_for_fullscreen')).resolves.toBe(true);
});

it('leaves the calls to a fake loaded after it', async () => {
  const earlier = fake;
  earlier.answer('should_quiet_for_fullscreen', false);
  await load();
  fake.answer('should_quiet_for_fullscreen', true);
  await expect(host.invoke('should_quiet_for_fullscreen')).resolves.toBe(true);
  expect(earlier.calls).toEqual([]);
  expect(fake.callsOf('should_quiet_for_fullscreen')).toEqual([{}]);
});

describe('calls', () => {
  it('records each call with JSON copies of its arguments, in order', async () => {
    fake.answer('resize_pet_window', null);
    fake.answer('desktop_action', null);
    await host.invoke('resize_pet_window', { width: 320, height: 320, anchor: undefined });
    await host.invoke('desktop_action', { action: 'reset_position' });
    expect(fake.calls.map(({ command, args }) => ({ command, args }))).toEqual([
      { command: 'resize_pet_window', args: { width: 320, height: 320 } },
      { command: 'desktop_action', args: { action: 'reset_position' } },
    ]);
    expect(fake.callsOf('desktop_action')).toEqual([{ action: 'reset_position' }]);
    fake.clearCalls();
    expect(fake.calls).toEqual([]);
  });

  it('answers from the handler a test registered, given the arguments', async () => {
    fake.handle('prepare_event_image', (args) => `data:image/png;base64,${String(args.url)}`);
    await expect(host.invoke('prepare_event_image', { url: 'abc' })).resolves.toBe(
      'data:image/png;base64,abc',
    );
  });

  it('answers asynchronous handlers once they settle', async () => {
    fake.handle('list_pet_conversations', async () => [{ id: 'p1' }]);
    await expect(host.invoke('list_pet_conversations')).resolves.toEqual([{ id: 'p1' }]);
  });

  it.each([
    ['fail', (control: PurrloFake) => control.fail('current_desktop_user', '请先扫码登录')],
    [
      'a handler that throws text',
      (control: PurrloFake) =>
        control.handle('current_desktop_user', () => {
          throw '请先扫码登录';
        }),
    ],
  ])('rejects with the message given through %s', async (_how, arrange) => {
    arrange(fake);
    await expect(host.invoke('current_desktop_user')).rejects.toThrow(/^请先扫码登录$/);
  });

  it('rejects a command nobody answers, naming it', async () => {
    await expect(host.invoke('start_qr_login')).rejects.toThrow('start_qr_login');
    expect(fake.callsOf('start_qr_login')).toEqual([{}]);
  });

  it('answers the toolkit operations by default and records them', async () => {
    await expect(host.appVersion()).resolves.toBe('0.1.26');
    await expect(host.currentWindow().outerPosition()).resolves.toEqual({ x: 0, y: 0 });
    await expect(host.currentWindow().scaleFactor()).resolves.toBe(1);
    await expect(host.currentWindow().hide()).resolves.toBeUndefined();
    await expect(host.currentWindow().setTitle('Purrlo')).resolves.toBeUndefined();
    await expect(
      host.openFileDialog({ filterName: '图片', extensions: ['png'] }),
    ).resolves.toBeNull();
    expect(fake.calls.map((call) => call.command)).toEqual([
      'toolkit:app_version',
      'toolkit:window_outer_position',
      'toolkit:window_scale_factor',
      'toolkit:window_hide',
      'toolkit:window_set_title',
      'toolkit:open_file_dialog',
    ]);
  });

  it('lets a test replace a toolkit answer', async () => {
    fake.answer('toolkit:open_file_dialog', '/tmp/猫.png');
    await expect(
      host.openFileDialog({ filterName: '照片或视频', extensions: ['png', 'mp4'] }),
    ).resolves.toBe('/tmp/猫.png');
    expect(fake.callsOf('toolkit:open_file_dialog')).toEqual([
      { filterName: '照片或视频', extensions: 'png,mp4' },
    ]);
  });
});

describe('events', () => {
  it('delivers to every listener until it unlistens', async () => {
    const first = vi.fn();
    const second = vi.fn();
    await host.listen('custom-animation-ready', first);
    const unlisten = await host.listen('custom-animation-ready', second);
    const payload = { type: 'connected' };
    fake.emit('custom-animation-ready', payload);
    unlisten();
    fake.emit('custom-animation-ready', payload);
    expect(first).toHaveBeenCalledTimes(2);
    expect(second).toHaveBeenCalledExactlyOnceWith(payload);
  });

  it('hands listeners a copy, as the host would, and null for no payload', async () => {
    const received: unknown[] = [];
    await host.listen('pet-mode', (mode) => received.push(mode));
    await host.listen('open-login', (payload) => received.push(payload));
    const payload = { nested: ['walk'] };
    fake.emit('pet-mode', payload);
    fake.emit('open-login');
    expect(received).toEqual([{ nested: ['walk'] }, null]);
    expect(received[0]).not.toBe(payload);
  });
});
