// The right-click menu beside the pet: where it opens in the widened window, what it offers, and
// what each entry does.

import { PanelController, type PanelPort } from '../model/panels';
import type { PetWindowState } from '../pet-window-state';
import type { Invoke } from '../../shared/ports';
import { texts } from '../texts';
import { petWindowSize, type WindowSize } from '../movement/window-size';

export const MENU_WIDTH = 122;
export const MENU_EDGE_MARGIN = 6;

export interface Point {
  x: number;
  y: number;
}

// The window the menu will sit in: the pet widened for a panel.
export function widenedWindow(petSize: number): WindowSize {
  return petWindowSize({
    petSize,
    panelOrMenuOpen: true,
    noticeShowing: false,
    noticeKind: 'default',
  });
}

// The window grows to the left and upwards around the pet, so the pointer moves by the growth.
// Measured from the window as it is now: a right-click while a panel already widened it, or while
// a notice made it taller, lands under the pointer too.
export function menuAnchor(pointer: Point, currentWindow: WindowSize, petSize: number): Point {
  const widened = widenedWindow(petSize);
  return {
    x: pointer.x + Math.max(0, widened.width - currentWindow.width),
    y: pointer.y + Math.max(0, widened.height - currentWindow.height),
  };
}

// Keeps the laid-out menu 6 px inside the widened window.
export function keepMenuInside(anchor: Point, menu: WindowSize, petSize: number): Point {
  const widened = widenedWindow(petSize);
  const right = widened.width - menu.width - MENU_EDGE_MARGIN;
  const bottom = widened.height - menu.height - MENU_EDGE_MARGIN;
  return {
    x: Math.max(MENU_EDGE_MARGIN, Math.min(anchor.x, right)),
    y: Math.max(MENU_EDGE_MARGIN, Math.min(anchor.y, bottom)),
  };
}

export type MenuAction =
  'askPet' | 'pickPet' | 'signIn' | 'settings' | 'about' | 'resetPosition' | 'quit';

export type MenuItem =
  { kind: 'entry'; action: MenuAction; label: string; danger: boolean } | { kind: 'separator' };

function entry(action: MenuAction, label: string, danger = false): MenuItem {
  return { kind: 'entry', action, label, danger };
}

export function menuItems(signedIn: boolean, currentPetName: string): MenuItem[] {
  const { menu } = texts;
  return [
    entry('askPet', menu.askPet),
    entry('pickPet', menu.currentPet + (currentPetName || menu.noPet)),
    ...(signedIn ? [] : [{ kind: 'separator' } as const, entry('signIn', menu.signIn)]),
    { kind: 'separator' },
    entry('settings', menu.settings),
    entry('about', menu.about),
    entry('resetPosition', menu.resetPosition),
    entry('quit', menu.quit, true),
  ];
}

export interface ContextMenuPorts {
  panel: PanelPort;
  state: Pick<PetWindowState, 'menuAnchor'>;
  invoke: Invoke;
  focusWindow(): void;
  // What the entries that open something else do; each closes the menu by opening its own panel.
  actions: Record<'askPet' | 'pickPet' | 'signIn' | 'settings' | 'about', () => void>;
}

export class ContextMenu extends PanelController {
  private readonly ports: ContextMenuPorts;

  constructor(ports: ContextMenuPorts) {
    super(ports.panel);
    this.ports = ports;
  }

  openAt(pointer: Point, currentWindow: WindowSize, petSize: number): void {
    this.ports.focusWindow();
    this.ports.state.menuAnchor = menuAnchor(pointer, currentWindow, petSize);
    this.open();
  }

  choose(action: MenuAction): void {
    if (action === 'resetPosition' || action === 'quit') {
      this.close();
      const name = action === 'quit' ? 'quit' : 'reset_position';
      // Nothing to tell the user when the host cannot do it.
      this.ports.invoke('desktop_action', { action: name }).catch(() => undefined);
      return;
    }
    this.ports.actions[action]();
  }
}
