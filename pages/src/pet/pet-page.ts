// Assembles the pet window's page: the pet, the panel switch and each feature's controller. The
// controllers reach the pet only through `PetControls`, and each panel only through its own port.

import { AboutPanel } from './about-panel';
import { Account } from './account';
import { AnimationReview } from './animation-review';
import { defaultPet, petSizeInPixels } from './appearance';
import { ContextMenu, type Point } from './context-menu';
import { LoginFlow } from './login-flow';
import { PanelSwitch } from './panels';
import type { PetControls } from './pet-controls';
import { PetPicker } from './pet-picker';
import { PetWindow, type PetWindowPorts, type WindowInteraction } from './pet-window';
import type { PetWindowState } from './pet-window-state';
import type { SettingsStorage } from './settings';
import { SettingsPanel } from './settings-panel';
import { SyncChain } from './sync-chain';
import type { WindowSize } from './window-size';

export interface PetPagePorts extends PetWindowPorts {
  encodeQr(content: string): Promise<string>;
  focusWindow(): void;
  storage: SettingsStorage;
  appVersion(): Promise<string>;
}

// The states of a pet sitting on another window or beside a desktop icon.
const DOCKED_STATES: ReadonlySet<string> = new Set(['window_top', 'window_side', 'desktop_item']);

export interface PetPage {
  readonly pet: PetWindow;
  readonly panels: PanelSwitch;
  readonly menu: ContextMenu;
  readonly account: Account;
  readonly login: LoginFlow;
  readonly picker: PetPicker;
  readonly settings: SettingsPanel;
  readonly review: AnimationReview;
  readonly about: AboutPanel;
  readonly sync: SyncChain;
  start(): Promise<void>;
  // A right-click on the stage, at the pointer's place in the window as it is now.
  rightClick(pointer: Point, currentWindow: WindowSize): void;
  // Any press in the page; a press outside the context menu closes it.
  pressAnywhere(insideContextMenu: boolean): void;
  pressEscape(): void;
  windowLostFocus(): void;
  dispose(): void;
}

export function createPetPage(state: PetWindowState, ports: PetPagePorts): PetPage {
  const panels = new PanelSwitch(state);
  const closeMenu = () => panels.hide('contextMenu');
  const unlisteners: (() => void)[] = [];
  let disposed = false;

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

  const account = new Account({
    state,
    invoke: ports.invoke,
    timers: ports.timers,
    signedIn: (user) => {
      // Without VIP the pet wears no custom pack.
      if (!user.vip) controls.dropCustomPack();
    },
    signedOut: () => {
      // The same kind of pet as before, as its stock character.
      controls.showPet(defaultPet(controls.currentPet.petType));
      state.petList = [];
      picker.close();
      login.open();
    },
  });
  const login = new LoginFlow({
    panel: panels.port('login'),
    state,
    pet: controls,
    account,
    notices: pet.notices,
    invoke: ports.invoke,
    timers: ports.timers,
    encodeQr: ports.encodeQr,
    startWindowDrag: () => {
      ports.window.startDragging().catch(() => undefined);
    },
  });
  const picker = new PetPicker({
    panel: panels.port('petPicker'),
    pet: controls,
    notices: pet.notices,
  });
  const settings = new SettingsPanel({
    panel: panels.port('settings'),
    state,
    storage: ports.storage,
    invoke: ports.invoke,
    sounds: pet.sounds,
    // Window interaction is always off here: any dock is let go.
    windowInteractionBranch: async () => {
      windowInteraction.stopFollowLoop();
      state.dockEdge = 'none';
      await ports.invoke('release_window_dock');
      if (DOCKED_STATES.has(state.behaviour)) pet.machine.enterState('idle', true);
    },
  });
  const review = new AnimationReview({
    panel: panels.port('animationReview'),
    state,
    machine: pet.machine,
  });
  const about = new AboutPanel({
    panel: panels.port('about'),
    state,
    storage: ports.storage,
    appVersion: ports.appVersion,
    sounds: pet.sounds,
  });
  const menu = new ContextMenu({
    panel: panels.port('contextMenu'),
    state,
    invoke: ports.invoke,
    focusWindow: ports.focusWindow,
    actions: {
      askPet: () => login.askPet(),
      pickPet: () => picker.open(),
      signIn: () => login.open(),
      settings: () => settings.open(),
      about: () => about.open(),
    },
  });
  const sync = new SyncChain({
    invoke: ports.invoke,
    followUpAnswered: (entry, set) => picker.applyPackUpdate(entry, set, true),
  });

  return {
    pet,
    panels,
    menu,
    account,
    login,
    picker,
    settings,
    review,
    about,
    sync,
    start: async () => {
      const unlisten = await ports.listen('open-login', () => login.open());
      if (disposed) {
        unlisten();
        return;
      }
      unlisteners.push(unlisten);
      await pet.start();
      if (disposed) return;
      await settings.apply();
      if (disposed) return;
      // Found signed out, the account opens the login dialog itself.
      await account.load();
    },
    rightClick: (pointer, currentWindow) =>
      menu.openAt(pointer, currentWindow, petSizeInPixels(state.settings.petSize)),
    pressAnywhere: (insideContextMenu) => {
      if (!insideContextMenu) closeMenu();
    },
    pressEscape: () => {
      menu.close();
      settings.close();
      about.close();
      review.finish();
    },
    windowLostFocus: () => {
      settings.close();
      panels.windowLostFocus();
    },
    dispose: () => {
      disposed = true;
      for (const unlisten of unlisteners.splice(0)) unlisten();
      account.dispose();
      login.dispose();
      pet.dispose();
    },
  };
}
