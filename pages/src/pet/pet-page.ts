// Assembles the pet window's page: the pet, the panel switch and each feature's controller. The
// controllers reach the pet only through `PetControls`, and each panel only through its own port.

import { AboutPanel } from './panels/about-panel';
import { Account } from './selection/account';
import { AnimationReview } from './panels/animation-review';
import { petSizeInPixels } from './model/appearance';
import { ContextMenu, type Point } from './panels/context-menu';
import { FullscreenQuiet } from './behaviour/fullscreen-quiet';
import { LoginFlow } from './panels/login-flow';
import { PanelSwitch } from './model/panels';
import type { PetControls } from './model/pet-controls';
import { PetPicker } from './panels/pet-picker';
import { PetSelection } from './selection/pet-selection';
import { PetWindow, type PetWindowPorts } from './pet-window';
import type { PetWindowState } from './pet-window-state';
import type { SettingsStorage } from './model/settings';
import { SettingsPanel } from './panels/settings-panel';
import type { SyncChain } from './selection/sync-chain';
import { TypingCare } from './behaviour/typing-care';
import { WindowInteractionController, type WindowInteraction } from './movement/window-interaction';
import type { WindowSize } from './movement/window-size';
import { ActivityReporter } from '../shared/update-coordination';

export interface PetPagePorts extends PetWindowPorts {
  encodeQr(content: string): Promise<string>;
  focusWindow(): void;
  storage: SettingsStorage;
  appVersion(): Promise<string>;
}

export interface PetPage {
  readonly pet: PetWindow;
  readonly panels: PanelSwitch;
  readonly menu: ContextMenu;
  readonly account: Account;
  readonly login: LoginFlow;
  readonly picker: PetPicker;
  readonly selection: PetSelection;
  readonly settings: SettingsPanel;
  readonly review: AnimationReview;
  readonly about: AboutPanel;
  readonly sync: SyncChain;
  readonly roaming: WindowInteractionController;
  readonly quiet: FullscreenQuiet;
  readonly typingCare: TypingCare;
  start(): Promise<void>;
  // A right-click on the stage, at the pointer's place in the window as it is now.
  rightClick(pointer: Point, currentWindow: WindowSize): void;
  // Any press in the page; a press outside the context menu closes it.
  pressAnywhere(insideContextMenu: boolean): void;
  pressEscape(): void;
  windowLostFocus(): void;
  // Another window found the sign-in gone: load the account again (signed out, the login dialog
  // opens and the menu offers the sign-in).
  accountCheckRequested(): void;
  dispose(): void;
}

export function createPetPage(state: PetWindowState, ports: PetPagePorts): PetPage {
  const panels = new PanelSwitch(state);
  const closeMenu = () => panels.hide('contextMenu');
  const unlisteners: (() => void)[] = [];
  let disposed = false;

  // Reached through the pet before the roaming exists, which needs the pet's machine.
  const windowInteraction: WindowInteraction = {
    stopFollowLoop: () => roaming.stopFollowLoop(),
    afterDrag: (velocity) => roaming.afterDrag(velocity),
    dockedIdleStep: () => roaming.dockedIdleStep(),
  };
  const pet: PetWindow = new PetWindow(state, ports, {
    windowInteraction,
    closeMenu,
    askPet: () => login.askPet(),
    // Back in sight, a fullscreen application may have gone: ask now, not at the next check.
    seenAgain: () => void quiet.check(),
  });

  const roaming = new WindowInteractionController({
    state,
    machine: pet.machine,
    notices: pet.notices,
    sounds: pet.sounds,
    invoke: ports.invoke,
    timers: ports.timers,
    clock: ports.clock,
    random: ports.random,
    petSize: () => petSizeInPixels(state.settings.petSize),
  });
  const quiet = new FullscreenQuiet({
    state,
    machine: pet.machine,
    invoke: ports.invoke,
    timers: ports.timers,
  });
  const typingCare = new TypingCare({
    state,
    machine: pet.machine,
    notices: pet.notices,
    storage: ports.storage,
    invoke: ports.invoke,
    timers: ports.timers,
    wallClock: ports.wallClock,
    random: ports.random,
  });

  const controls: PetControls = {
    get currentPet() {
      return pet.currentPet;
    },
    get packVersion() {
      return pet.packVersion;
    },
    showPet: (entry, options) => pet.showPet(entry, options),
    useCustomPack: (set, petIdentityId) => pet.useCustomPack(set, petIdentityId),
    dropCustomPack: () => pet.dropCustomPack(),
    closeMenu,
  };

  const account = new Account({
    state,
    invoke: ports.invoke,
    timers: ports.timers,
    signedIn: () => selection.signedIn(),
    signedOut: () => {
      selection.localLogout();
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
    sounds: pet.sounds,
    requireLogin: () => login.requireLogin(),
    closeMenu,
    petListEmpty: () => state.petList.length === 0,
    loadPetList: () => void selection.loadPetList({ forPicker: true }),
  });
  const busy = new ActivityReporter('desktop-main', {
    storage: ports.storage,
    timers: ports.timers,
    now: ports.wallClock,
  });
  const selection = new PetSelection({
    state,
    account,
    pet: controls,
    notices: pet.notices,
    sounds: pet.sounds,
    picker,
    invoke: ports.invoke,
    timers: ports.timers,
    storage: ports.storage,
    wallClock: ports.wallClock,
    afterViewUpdate: ports.afterViewUpdate,
    busy,
    watchPageHidden: ports.watchPageHidden,
  });
  const settings = new SettingsPanel({
    panel: panels.port('settings'),
    state,
    storage: ports.storage,
    invoke: ports.invoke,
    sounds: pet.sounds,
    windowInteractionBranch: () => roaming.applySwitch(),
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
    installInfo: () => ports.invoke('about_this_install', {}),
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
  const sync = selection.chain;

  return {
    pet,
    panels,
    menu,
    account,
    login,
    picker,
    selection,
    settings,
    review,
    about,
    sync,
    roaming,
    quiet,
    typingCare,
    start: async () => {
      const listening = await Promise.all([
        ports.listen('open-login', () => login.open()),
        ports.listen('autostart-changed', (payload) =>
          settings.autostartSwitched(payload?.enabled === true),
        ),
        ports.listen('typing-intense', () => void typingCare.typingIntense()),
        ports.listen('custom-animation-progress', (payload) => selection.receiveProgress(payload)),
        ports.listen('custom-animation-ready', (payload) => void selection.animationReady(payload)),
      ]);
      unlisteners.push(...listening);
      if (disposed) {
        for (const unlisten of unlisteners.splice(0)) unlisten();
        return;
      }
      quiet.start();
      selection.start();
      await pet.start(() => roaming.restoreDock());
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
      picker.close();
      panels.windowLostFocus();
    },
    accountCheckRequested: () => {
      if (!disposed && account.signedIn) void account.load();
    },
    dispose: () => {
      disposed = true;
      for (const unlisten of unlisteners.splice(0)) unlisten();
      account.dispose();
      login.dispose();
      quiet.dispose();
      typingCare.dispose();
      selection.dispose();
      busy.dispose();
      roaming.dispose();
      pet.dispose();
    },
  };
}
