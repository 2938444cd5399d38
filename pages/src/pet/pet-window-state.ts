// Everything the pet window shows, in one plain record. The page wraps it in Vue's `reactive`;
// logic modules read and write it without knowing that, so tests hand them a plain object.

import type { DesktopUser } from '../shared/host';
import type { InstallInfo } from '../shared/host-protocol';
import type { UpdateStateRecord } from '../shared/update-coordination';
import { defaultPet, stockAppearance, type Appearance, type PetEntry } from './model/appearance';
import type { BehaviourStateName } from './model/behaviour-table';
import type { CustomPack } from './model/custom-pack';
import type { PackProgressState } from './model/pack-progress';
import { panelHoldsIdleScheduler, type PanelName } from './model/panels';
import { defaultSettings, type PetSettings } from './model/settings';

export type DockEdge = 'none' | 'top' | 'left' | 'right' | 'desktop_item';
export type PatrolDirection = 'none' | 'left' | 'right' | 'up' | 'down';
export type NoticeKind = 'default' | 'typing-care';

export interface PetWindowState {
  // Written only by the behaviour machine's enterState.
  behaviour: BehaviourStateName;
  dockEdge: DockEdge;
  patrolDirection: PatrolDirection;
  dragging: boolean;
  // The short-lived bar under the pet where it has just docked: 0 when none, else its serial.
  dockPreview: number;
  look: { x: number; y: number };
  notice: { text: string; kind: NoticeKind; chatLink: boolean };
  switchNotice: string;
  // The context menu or the one panel showing beside the pet; written only by the panel switch.
  openPanel: PanelName | null;
  // A panel that stays on show under the context menu.
  panelUnderMenu: PanelName | null;
  // Where the context menu's top-left corner goes in the widened window, before it is kept inside.
  menuAnchor: { x: number; y: number };
  login: LoginDialogView;
  // The signed-in user's account; decides what the rest of the window offers.
  account: DesktopUser;
  quietForFullscreen: boolean;
  // How the window shows (the host tells): `seen` false while nothing of it can be seen; `cutOut`
  // without a compositor, where only opaque pixels show.
  sight: { seen: boolean; cutOut: boolean };
  settings: PetSettings;
  settingsDialog: { error: string; offset: { x: number; y: number } };
  about: AboutView;
  // The action the animation review plays.
  reviewState: BehaviourStateName;
  // The user's pets, sorted by pet id; empty while signed out.
  petList: PetEntry[];
  picker: PetPickerView;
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

export interface AboutView {
  // Null while the host has not answered.
  version: string | null;
  update: UpdateStateRecord | null;
  install?: InstallInfo | null;
}

export interface PetPickerView extends PackProgressState {
  // The pet list is being read.
  loading: boolean;
  error: string;
}

export interface LoginDialogView {
  // A QR request is in flight.
  loading: boolean;
  error: string;
  // The code as a PNG data address, and its confirmation code.
  qrImage: string;
  displayCode: string;
}

export function signedOutAccount(): DesktopUser {
  return { logged_in: false, uid: '', nickname: '', avatar: '', vip: false };
}

export function createPetWindowState(settings: PetSettings = defaultSettings()): PetWindowState {
  const pet = defaultPet();
  return {
    behaviour: 'idle',
    dockEdge: 'none',
    patrolDirection: 'none',
    dragging: false,
    dockPreview: 0,
    look: { x: 0, y: 0 },
    notice: { text: '', kind: 'default', chatLink: false },
    switchNotice: '',
    openPanel: null,
    panelUnderMenu: null,
    menuAnchor: { x: 0, y: 0 },
    login: { loading: false, error: '', qrImage: '', displayCode: '' },
    account: signedOutAccount(),
    quietForFullscreen: false,
    sight: { seen: true, cutOut: false },
    settings,
    settingsDialog: { error: '', offset: { x: 0, y: 0 } },
    petList: [],
    picker: { loading: false, error: '', progress: {}, currentProgress: null },
    reviewState: 'idle',
    about: { version: null, update: null },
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
  state: Pick<PetWindowState, 'quietForFullscreen' | 'openPanel' | 'panelUnderMenu'>,
): boolean {
  return (
    state.quietForFullscreen ||
    panelHoldsIdleScheduler(state.openPanel) ||
    panelHoldsIdleScheduler(state.panelUnderMenu)
  );
}
