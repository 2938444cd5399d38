// The settings dialog.

import { PanelController, type PanelPort } from './panels';

export interface SettingsPanelPorts {
  panel: PanelPort;
}

export class SettingsPanel extends PanelController {
  constructor(ports: SettingsPanelPorts) {
    super(ports.panel);
  }
}
