import { describe, expect, it } from 'vitest';

import { AnimationReview } from '../../../../pages/src/pet/panels/animation-review';
import { PanelSwitch } from '../../../../pages/src/pet/model/panels';
import { createPetWindowState } from '../../../../pages/src/pet/pet-window-state';
import { defaultSettings, SETTINGS_STORAGE_KEY } from '../../../../pages/src/pet/model/settings';
import { draggedOffset, SettingsPanel } from '../../../../pages/src/pet/panels/settings-panel';
import type { CommandName } from '../../../../pages/src/shared/host-protocol';
import { deferred, fakeHost, settle } from '../../support/pet-fakes';

function setUp() {
  const state = createPetWindowState(defaultSettings());
  const panels = new PanelSwitch(state);
  const host = fakeHost();
  for (const command of ['set_always_on_top', 'set_autostart'] as const) {
    host.handle(command, () => null);
  }
  const stored = new Map<string, string>();
  const sounds: string[] = [];
  const steps: string[] = [];
  const settings = new SettingsPanel({
    panel: panels.port('settings'),
    state,
    storage: {
      getItem: (key) => stored.get(key) ?? null,
      setItem: (key, value) => void stored.set(key, value),
    },
    invoke: host.invoke,
    sounds: { play: (name, volume) => void sounds.push(`${name} ${volume}`) },
    windowInteractionBranch: async () => {
      steps.push('branch');
    },
  });
  const machineLog: string[] = [];
  const review = new AnimationReview({
    panel: panels.port('animationReview'),
    state,
    machine: {
      enterState: (name, force) => {
        machineLog.push(`enter ${String(name)} ${String(force)}`);
        return true;
      },
      stopIdleScheduler: () => void machineLog.push('stop'),
      scheduleIdleBehaviour: () => void machineLog.push('schedule'),
    },
  });
  return { state, panels, host, stored, sounds, steps, settings, review, machineLog };
}

describe('applying the settings', () => {
  it('keeps the pet off the top over a fullscreen application', async () => {
    const { state, host, settings } = setUp();
    state.quietForFullscreen = true;
    await settings.change('autostart', true);
    expect(host.callsOf('set_always_on_top')).toEqual([{ enabled: false }]);
  });

  it.each([
    ['autostart', true, { set_always_on_top: true, set_autostart: true }],
    ['alwaysOnTop', false, { set_always_on_top: false, set_autostart: false }],
    ['petSize', 'large', { set_always_on_top: true, set_autostart: false }],
    ['soundEffects', true, { set_always_on_top: true, set_autostart: false }],
    ['typingCare', false, { set_always_on_top: true, set_autostart: false }],
  ] as const)('a change of %s to %s stores the record and calls %o', async (key, value, calls) => {
    const { state, host, stored, steps, settings } = setUp();
    state.settings.windowInteraction = true;
    await settings.change(key, value);
    expect(JSON.parse(stored.get(SETTINGS_STORAGE_KEY)!)).toEqual({
      ...defaultSettings(),
      [key]: value,
    });
    expect(host.calls.map((call) => [call.command, call.args.enabled])).toEqual(
      Object.entries(calls),
    );
    expect(steps).toEqual(['branch']);
  });

  it.each(['set_always_on_top', 'set_autostart'] as const)(
    'shows the failure of %s and ends the apply there',
    async (failing: CommandName) => {
      const { state, host, steps, settings } = setUp();
      host.handle(failing, () => {
        throw new Error('无法设置：权限不足');
      });
      state.settingsDialog.error = 'old';
      await settings.apply();
      expect(state.settingsDialog.error).toBe('无法设置：权限不足');
      expect(steps).toEqual([]);
      host.handle(failing, () => null);
      await settings.apply();
      expect(state.settingsDialog.error).toBe('');
    },
  );

  it("an older apply's failure does not overwrite a newer apply", async () => {
    const { state, host, settings } = setUp();
    const slow = deferred<null>();
    host.handle('set_always_on_top', () => slow.promise);
    const first = settings.apply();
    await settle();
    host.handle('set_always_on_top', () => null);
    await settings.apply();
    slow.reject(new Error('超时'));
    await first;
    expect(host.callsOf('set_always_on_top')).toHaveLength(2);
    expect(state.settingsDialog.error).toBe('');
  });

  it('restores the defaults and applies them', async () => {
    const { state, host, stored, settings } = setUp();
    state.settings = { ...defaultSettings(), petSize: 'small', alwaysOnTop: false, extra: 1 };
    await settings.restoreDefaults();
    expect(state.settings).toEqual(defaultSettings());
    expect(JSON.parse(stored.get(SETTINGS_STORAGE_KEY)!)).toEqual(defaultSettings());
    expect(host.callsOf('set_always_on_top')).toEqual([{ enabled: true }]);
  });
});

describe('the settings dialog', () => {
  it('opens with its sound and a fresh offset and error, and closes with its sound once', () => {
    const { state, sounds, settings } = setUp();
    state.openPanel = 'contextMenu';
    state.settingsDialog = { error: 'x', offset: { x: 40, y: -3 } };
    settings.open();
    expect(state.openPanel).toBe('settings');
    expect(state.settingsDialog).toEqual({ error: '', offset: { x: 0, y: 0 } });
    settings.close();
    settings.close();
    expect(sounds).toEqual(['open 0.16', 'close 0.12']);
  });

  const BOX = { left: 10, top: 10, right: 310, bottom: 360 };
  const WINDOW = { width: 610, height: 370 };
  it.each([
    // movement, offset
    [
      { x: 100, y: 0 },
      { x: 100, y: 0 },
    ],
    [
      { x: 400, y: 50 },
      { x: 292, y: 2 },
    ],
    [
      { x: -50, y: -50 },
      { x: -2, y: -2 },
    ],
    [
      { x: 0, y: 0 },
      { x: 0, y: 0 },
    ],
  ])('a header drag by %o moves the dialog to %o', (movement, offset) => {
    expect(draggedOffset({ offset: { x: 0, y: 0 }, box: BOX }, WINDOW, movement)).toEqual(offset);
  });

  it('limits from the box at the press and adds the offset it had', () => {
    const { state, settings } = setUp();
    settings.open();
    state.settingsDialog.offset = { x: 20, y: 0 };
    const box = { left: 30, top: 50, right: 330, bottom: 300 };
    settings.pressHeader(3, 0, { x: 100, y: 60 }, box, WINDOW);
    settings.movePointer(3, { x: 500, y: 200 });
    expect(state.settingsDialog.offset).toEqual({ x: 20 + 272, y: 62 });
    settings.movePointer(4, { x: 0, y: 0 });
    settings.releasePointer(3);
    settings.movePointer(3, { x: 0, y: 0 });
    expect(state.settingsDialog.offset).toEqual({ x: 292, y: 62 });
    settings.pressHeader(5, 2, { x: 0, y: 0 }, box, WINDOW);
    settings.movePointer(5, { x: 10, y: 10 });
    expect(state.settingsDialog.offset).toEqual({ x: 292, y: 62 });
  });
});

describe('the animation review', () => {
  const PACK = { petIdentityId: 'p', version: 'v1' } as never;

  it('says the pack is not ready when there is none, and opens nothing', () => {
    const { state, settings, review, machineLog } = setUp();
    settings.open();
    review.open();
    expect(state.openPanel).toBe('settings');
    expect(state.settingsDialog.error).toBe('当前宠物的专属动作尚未下载完成');
    expect(machineLog).toEqual([]);
  });

  it('loops the chosen action until "完成", without the settings closing sound', async () => {
    const { state, sounds, settings, review, machineLog } = setUp();
    state.pack = PACK;
    settings.open();
    review.open();
    expect([state.openPanel, state.reviewState]).toEqual(['animationReview', 'idle']);
    review.play('drink');
    expect(state.reviewState).toBe('drink');
    review.finish();
    await settle();
    expect(state.openPanel).toBe(null);
    expect(sounds).toEqual(['open 0.16']);
    expect(machineLog).toEqual([
      'stop',
      'enter idle true',
      'enter drink true',
      'enter idle true',
      'schedule',
    ]);
  });
});
