// The settings dialog: every change is stored and applied at once.

import type { SoundBoard } from '../behaviour/sounds';
import { PanelController, type PanelPort } from '../model/panels';
import type { PetWindowState } from '../pet-window-state';
import type { Invoke } from '../../shared/ports';
import {
  defaultSettings,
  SETTINGS_STORAGE_KEY,
  type PetSettings,
  type SettingsStorage,
} from '../model/settings';

export const DIALOG_EDGE_MARGIN = 8;

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// The dialog's offset while its header is dragged: the movement is limited so that the box, as it
// was at the press, keeps 8 px from every edge. A box already past a limit may move back, not on.
export function draggedOffset(
  atPress: { offset: { x: number; y: number }; box: Box },
  window: { width: number; height: number },
  movement: { x: number; y: number },
): { x: number; y: number } {
  const { offset, box } = atPress;
  const limit = (move: number, low: number, high: number) =>
    Math.min(Math.max(high, 0), Math.max(Math.min(low, 0), move));
  return {
    x:
      offset.x +
      limit(
        movement.x,
        DIALOG_EDGE_MARGIN - box.left,
        window.width - DIALOG_EDGE_MARGIN - box.right,
      ),
    y:
      offset.y +
      limit(
        movement.y,
        DIALOG_EDGE_MARGIN - box.top,
        window.height - DIALOG_EDGE_MARGIN - box.bottom,
      ),
  };
}

export interface SettingsPanelPorts {
  panel: PanelPort;
  state: Pick<PetWindowState, 'settings' | 'settingsDialog' | 'quietForFullscreen'>;
  storage: SettingsStorage;
  invoke: Invoke;
  sounds: Pick<SoundBoard, 'play'>;
  // The window-interaction part of applying; with the switch off it releases any dock.
  windowInteractionBranch(): Promise<void>;
}

interface HeaderDrag {
  pointerId: number;
  start: { x: number; y: number };
  offset: { x: number; y: number };
  box: Box;
  window: { width: number; height: number };
}

export class SettingsPanel extends PanelController {
  private readonly ports: SettingsPanelPorts;
  // Only the latest apply may report its failure.
  private applyGeneration = 0;
  private drag: HeaderDrag | null = null;

  constructor(ports: SettingsPanelPorts) {
    super(ports.panel);
    this.ports = ports;
  }

  override open(): void {
    const { state, sounds } = this.ports;
    sounds.play('open', 0.16);
    state.settingsDialog.offset = { x: 0, y: 0 };
    state.settingsDialog.error = '';
    this.drag = null;
    super.open();
  }

  override close(): void {
    if (!this.isOpen) return;
    this.drag = null;
    this.ports.sounds.play('close', 0.12);
    super.close();
  }

  // Stores the record and hands it to the host; the first failure shows in the dialog.
  async apply(): Promise<void> {
    const { state, storage, invoke } = this.ports;
    const generation = ++this.applyGeneration;
    const { settings } = state;
    settings.windowInteraction = false;
    state.settingsDialog.error = '';
    try {
      storage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(settings));
      // Over a fullscreen application the pet stays off the top whatever the setting says.
      await invoke('set_always_on_top', {
        enabled: settings.alwaysOnTop === true && !state.quietForFullscreen,
      });
      await invoke('set_autostart', { enabled: settings.autostart === true });
      await this.ports.windowInteractionBranch();
    } catch (error) {
      if (generation === this.applyGeneration) {
        state.settingsDialog.error = error instanceof Error ? error.message : String(error);
      }
    }
  }

  // The tray switched the login item: the record follows, so the next apply keeps that choice.
  autostartSwitched(enabled: boolean): void {
    const { state, storage } = this.ports;
    state.settings.autostart = enabled;
    try {
      storage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(state.settings));
    } catch {
      // The record in memory still holds the choice for this run.
    }
  }

  change<K extends keyof PetSettings & string>(key: K, value: PetSettings[K]): Promise<void> {
    this.ports.state.settings[key] = value;
    return this.apply();
  }

  restoreDefaults(): Promise<void> {
    this.ports.state.settings = defaultSettings();
    return this.apply();
  }

  // A press on the header with the primary button starts moving the dialog.
  pressHeader(
    pointerId: number,
    button: number,
    pointer: { x: number; y: number },
    box: Box,
    window: { width: number; height: number },
  ): void {
    if (button !== 0) return;
    const offset = { ...this.ports.state.settingsDialog.offset };
    this.drag = { pointerId, start: pointer, offset, box, window };
  }

  movePointer(pointerId: number, pointer: { x: number; y: number }): void {
    const { drag } = this;
    if (!drag || drag.pointerId !== pointerId) return;
    const movement = { x: pointer.x - drag.start.x, y: pointer.y - drag.start.y };
    this.ports.state.settingsDialog.offset = draggedOffset(drag, drag.window, movement);
  }

  releasePointer(pointerId: number): void {
    if (this.drag?.pointerId === pointerId) this.drag = null;
  }
}
