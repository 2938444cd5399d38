// The pet window is exactly the pet while nothing else shows; panels and the menu widen it to the
// left, notices make it taller. The host keeps the bottom-right corner, so the pet stays put.

import type { NoticeKind } from '../pet-window-state';
import type { Invoke } from '../../shared/ports';

export interface WindowSizeInputs {
  petSize: number;
  panelOrMenuOpen: boolean;
  noticeShowing: boolean;
  noticeKind: NoticeKind;
}

export interface WindowSize {
  width: number;
  height: number;
}

export const PANEL_SPACE_WIDTH = 330;
export const PANEL_MIN_HEIGHT = 370;
export const NOTICE_SPACE_HEIGHT = 86;
export const TYPING_CARE_SPACE_HEIGHT = 132;

export function petWindowSize(inputs: WindowSizeInputs): WindowSize {
  const { petSize } = inputs;
  if (inputs.panelOrMenuOpen) {
    return { width: petSize + PANEL_SPACE_WIDTH, height: Math.max(PANEL_MIN_HEIGHT, petSize) };
  }
  if (!inputs.noticeShowing) return { width: petSize, height: petSize };
  const extra =
    inputs.noticeKind === 'typing-care' ? TYPING_CARE_SPACE_HEIGHT : NOTICE_SPACE_HEIGHT;
  return { width: petSize, height: petSize + extra };
}

export interface PetWindowSizerOptions {
  invoke: Invoke;
  docked(): boolean;
}

function sameInputs(a: WindowSizeInputs, b: WindowSizeInputs): boolean {
  return (
    a.petSize === b.petSize &&
    a.panelOrMenuOpen === b.panelOrMenuOpen &&
    a.noticeShowing === b.noticeShowing &&
    a.noticeKind === b.noticeKind
  );
}

// Asks the host for the window size whenever one of the inputs changes (and the first time).
export class PetWindowSizer {
  private readonly options: PetWindowSizerOptions;
  private last: WindowSizeInputs | null = null;

  constructor(options: PetWindowSizerOptions) {
    this.options = options;
  }

  update(inputs: WindowSizeInputs): Promise<void> {
    if (this.last && sameInputs(this.last, inputs)) return Promise.resolve();
    this.last = { ...inputs };
    return this.request(petWindowSize(inputs));
  }

  private async request(size: WindowSize): Promise<void> {
    const { invoke } = this.options;
    try {
      await invoke('resize_pet_window', { ...size, anchor: 'right' });
    } catch {
      // A window that keeps its size still shows the pet; the next change asks again.
    }
    if (!this.options.docked()) return;
    try {
      await invoke('follow_docked_window');
    } catch {
      // The follow loop notices a lost dock by itself.
    }
  }
}
