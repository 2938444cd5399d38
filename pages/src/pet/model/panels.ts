// The context menu and the panels beside the pet: at most one shows at a time, and what each one
// holds back while it shows is written down once, here.

export type PanelName =
  'contextMenu' | 'login' | 'petPicker' | 'settings' | 'about' | 'animationReview';

// The part of the pet window's state that says which panels show.
export interface PanelSlots {
  openPanel: PanelName | null;
  panelUnderMenu: PanelName | null;
}

export interface PanelRule {
  // The window grows to the left to make room, and the pet keeps the bottom-right corner.
  widensWindow: boolean;
  // The idle scheduler starts no behaviour while it shows.
  holdsIdleScheduler: boolean;
  // Closes when the pet window loses focus.
  closesOnFocusLoss: boolean;
  // Stays on show under the context menu, and is back when the menu closes without a choice.
  staysUnderMenu: boolean;
}

export const PANEL_RULES: Readonly<Record<PanelName, Readonly<PanelRule>>> = {
  contextMenu: rule(true, false, true, false),
  login: rule(true, true, false, true),
  petPicker: rule(true, true, true, false),
  settings: rule(true, true, true, false),
  about: rule(true, false, false, false),
  animationReview: rule(true, true, false, false),
};

function rule(
  widensWindow: boolean,
  holdsIdleScheduler: boolean,
  closesOnFocusLoss: boolean,
  staysUnderMenu: boolean,
): PanelRule {
  return { widensWindow, holdsIdleScheduler, closesOnFocusLoss, staysUnderMenu };
}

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

// The panel on show, counting one that shows under the context menu.
export function panelShowing(state: PanelSlots, name: PanelName): boolean {
  return (
    state.openPanel === name || (state.openPanel === 'contextMenu' && state.panelUnderMenu === name)
  );
}

// The one writer of `openPanel` and `panelUnderMenu`.
export class PanelSwitch {
  private readonly state: PanelSlots;

  constructor(state: PanelSlots) {
    this.state = state;
  }

  get openPanel(): PanelName | null {
    return this.state.openPanel;
  }

  isOpen(name: PanelName): boolean {
    return panelShowing(this.state, name);
  }

  // Replaces whatever shows, so a menu entry that opens a panel also closes the menu; the menu
  // itself opens over a panel that stays under it.
  show(name: PanelName): void {
    const { state } = this;
    if (name === 'contextMenu') {
      const below = state.openPanel === 'contextMenu' ? state.panelUnderMenu : state.openPanel;
      state.panelUnderMenu = below !== null && PANEL_RULES[below].staysUnderMenu ? below : null;
    } else {
      state.panelUnderMenu = null;
    }
    state.openPanel = name;
  }

  // Closes the panel only if it is on show; closing the menu uncovers what was under it.
  hide(name: PanelName): void {
    const { state } = this;
    if (state.openPanel === 'contextMenu' && state.panelUnderMenu === name) {
      state.panelUnderMenu = null;
    } else if (state.openPanel === name) {
      state.openPanel = name === 'contextMenu' ? state.panelUnderMenu : null;
      state.panelUnderMenu = null;
    }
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
