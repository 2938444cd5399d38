// Everything the pet window shows, in one plain record. The page wraps it in Vue's `reactive`;
// logic modules read and write it without knowing that, so tests hand them a plain object.

import { defaultPet, stockAppearance, type Appearance, type PetEntry } from './appearance';
import type { BehaviourStateName } from './behaviour-table';
import type { CustomPack } from './custom-pack';
import { panelHoldsIdleScheduler, type PanelName } from './panels';
import { defaultSettings, type PetSettings } from './settings';

export type DockEdge = 'none' | 'top' | 'left' | 'right' | 'desktop_item';
export type PatrolDirection = 'none' | 'left' | 'right' | 'up' | 'down';
export type NoticeKind = 'default' | 'typing-care';

export interface PetWindowState {
  // Written only by the behaviour machine's enterState.
  behaviour: BehaviourStateName;
  dockEdge: DockEdge;
  patrolDirection: PatrolDirection;
  dragging: boolean;
  look: { x: number; y: number };
  notice: { text: string; kind: NoticeKind; chatLink: boolean };
  switchNotice: string;
  // The context menu or the one panel showing beside the pet; written only by the panel switch.
  openPanel: PanelName | null;
  quietForFullscreen: boolean;
  settings: PetSettings;
  pet: PetEntry;
  appearance: Appearance;
  pack: CustomPack | null;
  drawing: {
    // The built-in frame on show; null while nothing has decoded yet or for an empty slot.
    imageSource: string | null;
    // Set once the canvas player holds a sequence; cleared to fall back to the images.
    canvasFirstFrame: string | null;
    canvasFailed: boolean;
  };
}

export function createPetWindowState(settings: PetSettings = defaultSettings()): PetWindowState {
  const pet = defaultPet();
  return {
    behaviour: 'idle',
    dockEdge: 'none',
    patrolDirection: 'none',
    dragging: false,
    look: { x: 0, y: 0 },
    notice: { text: '', kind: 'default', chatLink: false },
    switchNotice: '',
    openPanel: null,
    quietForFullscreen: false,
    settings,
    pet,
    appearance: stockAppearance(pet.petType),
    pack: null,
    drawing: { imageSource: null, canvasFirstFrame: null, canvasFailed: false },
  };
}

export function noticeShowing(state: Pick<PetWindowState, 'notice' | 'switchNotice'>): boolean {
  return state.notice.text !== '' || state.switchNotice !== '';
}

// Fullscreen quiet and some panels keep the pet from starting anything by itself.
export function idleSchedulerHeldBack(
  state: Pick<PetWindowState, 'quietForFullscreen' | 'openPanel'>,
): boolean {
  return state.quietForFullscreen || panelHoldsIdleScheduler(state.openPanel);
}
