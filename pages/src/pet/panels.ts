// The context menu and the panels beside the pet: at most one shows at a time, and what each one
// holds back while it shows is written down once, here.

import type { PetWindowState } from './pet-window-state';

export type PanelName =
  'contextMenu' | 'login' | 'petPicker' | 'settings' | 'about' | 'animationReview';

export interface PanelRule {
  // The window grows to the left to make room, and the pet keeps the bottom-right corner.
  widensWindow: boolean;
  // The idle scheduler starts no behaviour while it shows.
  holdsIdleScheduler: boolean;
  // Closes when the pet window loses focus.
  closesOnFocusLoss: boolean;
}

export const PANEL_RULES: Readonly<Record<PanelName, Readonly<PanelRule>>> = {
  contextMenu: { widensWindow: true, holdsIdleScheduler: false, closesOnFocusLoss: true },
  login: { widensWindow: true, holdsIdleScheduler: true, closesOnFocusLoss: false },
  petPicker: { widensWindow: true, holdsIdleScheduler: true, closesOnFocusLoss: true },
  settings: { widensWindow: true, holdsIdleScheduler: true, closesOnFocusLoss: true },
  about: { widensWindow: true, holdsIdleScheduler: false, closesOnFocusLoss: false },
  animationReview: { widensWindow: true, holdsIdleScheduler: true, closesOnFocusLoss: false },
};

function ruleHolds(openPanel: PanelName | null, rule: keyof PanelRule): boolean {
  return openPanel !== null && PANEL_RULES[openPanel][rule];
}

export function panelWidensWindow(openPanel: PanelName | null): boolean {
  return ruleHolds(openPanel, 'widensWindow');
}

export function panelHoldsIdleScheduler(openPanel: PanelName | null): boolean {
  return ruleHolds(openPanel, 'holdsIdleScheduler');
}

// One panel as its owner sees it.
export interface PanelPort {
  readonly isOpen: boolean;
  show(): void;
  hide(): void;
}

// The one writer of `openPanel`.
export class PanelSwitch {
  private readonly state: Pick<PetWindowState, 'openPanel'>;

  constructor(state: Pick<PetWindowState, 'openPanel'>) {
    this.state = state;
  }

  get openPanel(): PanelName | null {
    return this.state.openPanel;
  }

  isOpen(name: PanelName): boolean {
    return this.state.openPanel === name;
  }

  // Replaces whatever shows, so a menu entry that opens a panel also closes the menu.
  show(name: PanelName): void {
    this.state.openPanel = name;
  }

  // Closes the panel only if it is the one showing.
  hide(name: PanelName): void {
    if (this.state.openPanel === name) this.state.openPanel = null;
  }

  windowLostFocus(): void {
    const { openPanel } = this.state;
    if (openPanel !== null && PANEL_RULES[openPanel].closesOnFocusLoss) this.hide(openPanel);
  }

  port(name: PanelName): PanelPort {
    const panels = this;
    return {
      get isOpen() {
        return panels.isOpen(name);
      },
      show: () => panels.show(name),
      hide: () => panels.hide(name),
    };
  }
}

// What every panel's controller offers: whether its panel is open, and opening and closing it.
export class PanelController {
  protected readonly panel: PanelPort;

  constructor(panel: PanelPort) {
    this.panel = panel;
  }

  get isOpen(): boolean {
    return this.panel.isOpen;
  }

  open(): void {
    this.panel.show();
  }

  close(): void {
    this.panel.hide();
  }
}
