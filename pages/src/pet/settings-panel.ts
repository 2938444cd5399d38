// The settings dialog.

import type { PanelPort } from './panels';

export interface SettingsPanelPorts {
  panel: PanelPort;
}

export class SettingsPanel {
  private readonly ports: SettingsPanelPorts;

  constructor(ports: SettingsPanelPorts) {
    this.ports = ports;
  }

  get isOpen(): boolean {
    return this.ports.panel.isOpen;
  }

  open(): void {
    this.ports.panel.show();
  }

  close(): void {
    this.ports.panel.hide();
  }
}
