// Assembles the pet window's page: the pet, the panel switch and each feature's controller. The
// controllers reach the pet only through `PetControls`, and each panel only through its own port.

import { LoginFlow } from './login-flow';
import { PanelSwitch } from './panels';
import type { PetControls } from './pet-controls';
import { PetPicker } from './pet-picker';
import { PetWindow, type PetWindowPorts, type WindowInteraction } from './pet-window';
import type { PetWindowState } from './pet-window-state';
import { SettingsPanel } from './settings-panel';
import { SyncChain } from './sync-chain';

export interface PetPage {
  readonly pet: PetWindow;
  readonly panels: PanelSwitch;
  readonly login: LoginFlow;
  readonly picker: PetPicker;
  readonly settings: SettingsPanel;
  readonly sync: SyncChain;
  start(): Promise<void>;
  // Any press in the page; a press outside the context menu closes it.
  pressAnywhere(insideContextMenu: boolean): void;
  windowLostFocus(): void;
  dispose(): void;
}

export function createPetPage(state: PetWindowState, ports: PetWindowPorts): PetPage {
  const panels = new PanelSwitch(state);
  const closeMenu = () => panels.hide('contextMenu');

  // The windowInteraction setting is forced off in this window, so the pet is never docked and
  // stays where it is dropped.
  const windowInteraction: WindowInteraction = {
    stopFollowLoop: () => undefined,
    afterDrag: async () => undefined,
    dockedIdleStep: () => pet.machine.scheduleIdleBehaviour(),
  };
  const pet: PetWindow = new PetWindow(state, ports, {
    windowInteraction,
    closeMenu,
    askPet: () => login.askPet(),
  });

  const controls: PetControls = {
    get currentPet() {
      return pet.currentPet;
    },
    get packVersion() {
      return pet.packVersion;
    },
    showPet: (entry) => pet.showPet(entry),
    useCustomPack: (set, petIdentityId) => pet.useCustomPack(set, petIdentityId),
    dropCustomPack: () => pet.dropCustomPack(),
    closeMenu,
  };

  const login = new LoginFlow({ panel: panels.port('login'), pet: controls, invoke: ports.invoke });
  const picker = new PetPicker({
    panel: panels.port('petPicker'),
    pet: controls,
    notices: pet.notices,
  });
  const settings = new SettingsPanel({ panel: panels.port('settings') });
  const sync = new SyncChain({
    invoke: ports.invoke,
    followUpAnswered: (entry, set) => picker.applyPackUpdate(entry, set, true),
  });

  return {
    pet,
    panels,
    login,
    picker,
    settings,
    sync,
    start: () => pet.start(),
    pressAnywhere: (insideContextMenu) => {
      if (!insideContextMenu) closeMenu();
    },
    windowLostFocus: () => panels.windowLostFocus(),
    dispose: () => pet.dispose(),
  };
}
