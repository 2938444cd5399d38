// The about dialog: the version and what the updater last did.

import type { SoundBoard } from '../behaviour/sounds';
import { PanelController, type PanelPort } from '../model/panels';
import type { PetWindowState } from '../pet-window-state';
import type { SettingsStorage } from '../model/settings';
import { texts } from '../texts';
import type { InstallInfo } from '../../shared/host-protocol';
import { readUpdateState, type UpdateStateRecord } from '../../shared/update-coordination';

export function updateStatusText(
  record: UpdateStateRecord | null,
  install?: InstallInfo | null,
): string {
  const { about } = texts;
  // The package manager updates this copy; the updater's own record does not apply.
  if (install?.updatedByPackageManager) return about.updatedByPackageManager;
  const version = record?.version || about.newVersion;
  switch (record?.stage) {
    case 'up-to-date':
      return about.upToDate;
    case 'downloading':
      return about.downloading + version;
    case 'downloaded':
      return version + about.downloaded;
    case 'waiting-for-idle':
      return version + about.waitingForIdle;
    case 'installing':
      return about.installing + version;
    case 'failed':
      return about.failed;
    default:
      return about.willCheck;
  }
}

export function versionText(version: string | null): string {
  if (version === null) return '';
  return `v${version || texts.about.noVersion}`;
}

// The time of the last check in local date-and-time form; empty when there is none to show.
export function lastCheckText(record: UpdateStateRecord | null, timeZone?: string): string {
  if (!record?.at) return '';
  const time = new Date(record.at);
  if (Number.isNaN(time.getTime())) return '';
  const formatted = time.toLocaleString('zh-CN', { hour12: false, timeZone });
  return texts.about.lastCheck + formatted;
}

export interface AboutPanelPorts {
  panel: PanelPort;
  state: Pick<PetWindowState, 'about'>;
  storage: Pick<SettingsStorage, 'getItem'>;
  appVersion(): Promise<string>;
  installInfo(): Promise<InstallInfo>;
  sounds: Pick<SoundBoard, 'play'>;
}

export class AboutPanel extends PanelController {
  private readonly ports: AboutPanelPorts;
  // Guards the version answer against a later opening.
  private openGeneration = 0;

  constructor(ports: AboutPanelPorts) {
    super(ports.panel);
    this.ports = ports;
  }

  override open(): void {
    const { state, storage, sounds } = this.ports;
    const generation = ++this.openGeneration;
    sounds.play('open', 0.16);
    state.about = { version: null, update: readUpdateState(storage), install: null };
    super.open();
    this.ports.appVersion().then(
      (version) => this.showVersion(generation, typeof version === 'string' ? version : ''),
      () => this.showVersion(generation, ''),
    );
    this.ports.installInfo().then(
      (install) => {
        if (generation === this.openGeneration) this.ports.state.about.install = install;
      },
      () => undefined,
    );
  }

  override close(): void {
    if (!this.isOpen) return;
    this.ports.sounds.play('close', 0.12);
    super.close();
  }

  private showVersion(generation: number, version: string): void {
    if (generation === this.openGeneration) this.ports.state.about.version = version;
  }
}
