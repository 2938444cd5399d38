import { describe, expect, it } from 'vitest';

import {
  AboutPanel,
  lastCheckText,
  updateStatusText,
  versionText,
} from '../../../../pages/src/pet/panels/about-panel';
import {
  readUpdateState,
  UPDATE_STATE_KEY,
  type UpdateStateRecord,
} from '../../../../pages/src/shared/update-coordination';
import { PanelSwitch } from '../../../../pages/src/pet/model/panels';
import type { InstallInfo } from '../../../../pages/src/shared/host-protocol';
import { createPetWindowState } from '../../../../pages/src/pet/pet-window-state';
import { deferred, settle } from '../../support/pet-fakes';

const record = (stage: string, version = '', at = '') =>
  ({ stage, version, at }) as UpdateStateRecord;

describe('the about dialog texts', () => {
  it.each([
    [record('up-to-date', '1.2.0'), '当前已是最新版本'],
    [record('downloading', '1.2.0'), '正在下载 1.2.0'],
    [record('downloading'), '正在下载 新版本'],
    [record('downloaded', '1.2.0'), '1.2.0 已下载'],
    [record('waiting-for-idle', '1.2.0'), '1.2.0 等待安装'],
    [record('waiting-for-idle'), '新版本 等待安装'],
    [record('installing', '1.2.0'), '正在安装 1.2.0'],
    [record('failed', '1.2.0'), '上次检查更新失败'],
    [record('checking', '1.2.0'), '启动后会自动检查更新'],
    [null, '启动后会自动检查更新'],
  ])('the update state %o reads "%s"', (stored, text) => {
    expect(updateStatusText(stored)).toBe(text);
  });

  it.each([
    [record('up-to-date', '1.2.0')],
    [record('failed', '1.2.0')],
    [record('waiting-for-idle', '1.2.0')],
    [null],
  ])('a copy the package manager installed says so whatever the state %o', (stored) => {
    const packaged = { platform: 'Linux', updatedByPackageManager: true };
    expect(updateStatusText(stored, packaged)).toBe('此版本由系统的软件包管理器安装，请通过它更新');
    const ownCopy = { platform: 'Linux', updatedByPackageManager: false };
    expect(updateStatusText(stored, ownCopy)).toBe(updateStatusText(stored));
  });

  it.each([
    [null, ''],
    ['', 'v—'],
    ['0.1.26', 'v0.1.26'],
  ])('the version %o reads "%s"', (version, text) => {
    expect(versionText(version)).toBe(text);
  });

  it.each([
    [undefined, null],
    ['not json', null],
    ['[1]', null],
    [
      '{"stage":"downloaded","version":"2.0.0","at":"2026-12-01T08:30:00Z"}',
      record('downloaded', '2.0.0', '2026-12-01T08:30:00Z'),
    ],
    ['{"stage":3,"at":"2026-12-01T08:30:00Z"}', null],
    ['{"stage":"downloaded","version":"2.0.0"}', null],
  ])('the stored record %s reads as %o', (text, expected) => {
    const storage = {
      getItem: (key: string) => (key === UPDATE_STATE_KEY ? (text ?? null) : null),
    };
    expect(readUpdateState(storage)).toEqual(expected);
  });

  it.each([
    [record('up-to-date', '', '2026-12-01T08:30:05Z'), ' 最近检查：2026/12/1 16:30:05'],
    [record('up-to-date', '', ''), ''],
    [record('up-to-date', '', 'yesterday'), ''],
    [null, ''],
  ])('the last check of %o reads "%s" in Shanghai', (stored, text) => {
    expect(lastCheckText(stored, 'Asia/Shanghai')).toBe(text);
  });
});

describe('the about dialog', () => {
  function setUp(
    version: () => Promise<string>,
    installInfo: () => Promise<InstallInfo> = () =>
      Promise.resolve({ platform: 'Linux', updatedByPackageManager: false }),
  ) {
    const state = createPetWindowState();
    const panels = new PanelSwitch(state);
    const sounds: string[] = [];
    const about = new AboutPanel({
      panel: panels.port('about'),
      state,
      storage: { getItem: () => '{"stage":"installing","version":"0.2.0","at":""}' },
      appVersion: version,
      installInfo,
      sounds: { play: (name, volume) => void sounds.push(`${name} ${volume}`) },
    });
    return { state, about, sounds };
  }

  it('opens over the menu with its sound, the stored state and then the version', async () => {
    const answer = deferred<string>();
    const { state, about, sounds } = setUp(() => answer.promise);
    state.openPanel = 'contextMenu';
    about.open();
    expect(state.openPanel).toBe('about');
    expect(state.about).toEqual({
      version: null,
      update: record('installing', '0.2.0'),
      install: null,
    });
    answer.resolve('0.1.26');
    await settle();
    expect(state.about.version).toBe('0.1.26');
    expect(state.about.install).toEqual({ platform: 'Linux', updatedByPackageManager: false });
    about.close();
    about.close();
    expect(sounds).toEqual(['open 0.16', 'close 0.12']);
  });

  it('shows an empty version when the host cannot say', async () => {
    const { state, about } = setUp(
      () => Promise.reject(new Error('no')),
      () => Promise.reject(new Error('no')),
    );
    about.open();
    await settle();
    expect(versionText(state.about.version)).toBe('v—');
    expect(state.about.install).toBe(null);
  });

  it('keeps a late answer about the install out of a later opening', async () => {
    const first = deferred<InstallInfo>();
    const answers = [first.promise, new Promise<InstallInfo>(() => undefined)];
    const { state, about } = setUp(
      () => Promise.resolve('0.1.26'),
      () => answers.shift()!,
    );
    about.open();
    about.close();
    about.open();
    first.resolve({ platform: 'Linux', updatedByPackageManager: true });
    await settle();
    expect(state.about.install).toBe(null);
  });
});
