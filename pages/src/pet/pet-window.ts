// Puts the pet window's parts together: behaviour, drawing, pointer, sounds, notices and the
// window size, over one reactive state record that the components render.

import { watch, type WatchStopHandle } from 'vue';

import type { CustomAnimationSet, HostWindow, listen as listenToHost } from '../shared/host';
import { customAppearance, stockAppearance, type PetEntry } from './appearance';
import { petSizeInPixels } from './appearance';
import { BehaviourMachine } from './behaviour-machine';
import { BuiltInSequence } from './built-in-sequence';
import { CustomPlayback, type CanvasSurface } from './canvas-player';
import { normaliseCustomPack } from './custom-pack';
import { CustomFrameCache, type DecodedFrame } from './custom-frames';
import { DoubleClickReactions } from './double-click';
import { runDragSequence, type DragVelocity } from './drag-sequence';
import { DragTracker, type WindowPointerHandlers } from './drag-tracker';
import type { PixelData } from './frame-centring';
import { followPointer, lookAway } from './mouse-look';
import { Notices } from './notices';
import {
  idleSchedulerHeldBack,
  noticeShowing,
  panelOrMenuOpen,
  type PetWindowState,
} from './pet-window-state';
import { PetRenderer } from './pet-renderer';
import type { Clock, Invoke, RandomSource, Timers } from './ports';
import { SoundBoard, type SoundClip } from './sounds';
import { PetWindowSizer } from './window-size';

// Everything from outside: the host, time, randomness and the browser's drawing and sound.
export interface PetWindowPorts {
  invoke: Invoke;
  listen: typeof listenToHost;
  window: Pick<HostWindow, 'outerPosition' | 'startDragging'>;
  convertFileSrc(path: string): string;
  timers: Timers;
  clock: Clock;
  random: RandomSource;
  afterViewUpdate(): Promise<void>;
  decodeImage(source: string): Promise<DecodedFrame>;
  readPixels(frame: DecodedFrame): PixelData | null;
  drawingContext(): CanvasSurface | null;
  requestFrame(callback: () => void): unknown;
  cancelFrame(handle: unknown): void;
  createSoundClip(source: string): SoundClip;
  listenOnWindow(handlers: WindowPointerHandlers): () => void;
  setTitle(title: string): void;
}

// Where the window-interaction choreography and the panels plug in. Until they do, the pet never
// docks (window interaction is off), so the docked idle step only has to keep the scheduler going.
export interface PetWindowHooks {
  stopFollowLoop(): void;
  afterDrag(velocity: DragVelocity): Promise<void>;
  dockedIdleStep(): void;
  // The context menu's "问问宠物".
  askPet(): void;
  closeContextMenu(): void;
}

export interface StagePress {
  pointerId: number;
  button: number;
  screenX: number;
  screenY: number;
  // The press landed on a notice, a panel, the menu or a control.
  onControl: boolean;
}

export class PetWindow {
  readonly state: PetWindowState;
  readonly machine: BehaviourMachine;
  readonly notices: Notices;
  readonly sounds: SoundBoard;
  readonly renderer: PetRenderer;
  readonly frames: CustomFrameCache;
  readonly playback: CustomPlayback;
  readonly builtIn: BuiltInSequence;
  readonly reactions: DoubleClickReactions;
  readonly sizer: PetWindowSizer;
  readonly tracker: DragTracker;
  readonly hooks: PetWindowHooks;
  private readonly ports: PetWindowPorts;
  private readonly stopWatching: WatchStopHandle[] = [];
  private unlistenPetMode: (() => void) | null = null;
  private disposed = false;
  private dragInProgress: Promise<DragVelocity | null> | null = null;

  constructor(state: PetWindowState, ports: PetWindowPorts, hooks: Partial<PetWindowHooks> = {}) {
    this.state = state;
    this.ports = ports;
    this.hooks = {
      stopFollowLoop: () => undefined,
      afterDrag: async () => undefined,
      dockedIdleStep: () => this.machine.scheduleIdleBehaviour(),
      askPet: () => {
        ports.invoke('open_pet_chat_window').catch(() => undefined);
      },
      closeContextMenu: () => {
        state.panels.contextMenu = false;
      },
      ...hooks,
    };
    this.frames = new CustomFrameCache({ decode: ports.decodeImage, invoke: ports.invoke });
    this.builtIn = new BuiltInSequence({
      timers: ports.timers,
      decode: ports.decodeImage,
      show: (source) => {
        state.drawing.imageSource = source;
      },
    });
    this.playback = new CustomPlayback({
      state,
      frames: this.frames,
      clock: ports.clock,
      requestFrame: ports.requestFrame,
      cancelFrame: ports.cancelFrame,
      afterViewUpdate: ports.afterViewUpdate,
      drawingContext: ports.drawingContext,
      readPixels: ports.readPixels,
      setTitle: ports.setTitle,
      diagnostic: (stage, source, detail) => {
        ports
          .invoke('record_pet_video_diagnostic', { stage, source, detail })
          .catch(() => undefined);
      },
    });
    this.renderer = new PetRenderer({
      state,
      builtIn: this.builtIn,
      playback: this.playback,
      frames: this.frames,
    });
    this.machine = new BehaviourMachine({
      state,
      timers: ports.timers,
      random: ports.random,
      heldBack: () => idleSchedulerHeldBack(state),
      dockedIdleStep: () => this.hooks.dockedIdleStep(),
      preload: (behaviour) => this.renderer.preload(behaviour),
    });
    this.notices = new Notices({ state, timers: ports.timers });
    this.sounds = new SoundBoard({
      createClip: ports.createSoundClip,
      enabled: () => state.settings.soundEffects === true,
    });
    this.reactions = new DoubleClickReactions({
      machine: this.machine,
      notices: this.notices,
      sounds: this.sounds,
      timers: ports.timers,
      random: ports.random,
    });
    this.sizer = new PetWindowSizer({
      invoke: ports.invoke,
      docked: () => state.dockEdge !== 'none',
    });
    this.tracker = new DragTracker({
      listenOnWindow: ports.listenOnWindow,
      dragStarted: (initial, released) => {
        this.dragInProgress = runDragSequence(
          {
            state,
            machine: this.machine,
            window: ports.window,
            invoke: ports.invoke,
            clock: ports.clock,
            afterViewUpdate: ports.afterViewUpdate,
            closeContextMenu: () => this.hooks.closeContextMenu(),
            stopFollowLoop: () => this.hooks.stopFollowLoop(),
            afterDrag: (velocity) => this.hooks.afterDrag(velocity),
          },
          initial,
          released,
        );
      },
      facingChanged: (facing) => {
        if (state.dragging) state.patrolDirection = facing;
      },
    });
  }

  // The drag sequence of the latest drag, for whoever needs to wait for its end.
  get lastDrag(): Promise<DragVelocity | null> | null {
    return this.dragInProgress;
  }

  async start(): Promise<void> {
    const { state } = this;
    this.stopWatching.push(
      watch([() => state.behaviour, () => state.appearance.species, () => state.pack], () =>
        this.renderer.refresh(),
      ),
      watch(
        [
          () => petSizeInPixels(state.settings.petSize),
          () => panelOrMenuOpen(state.panels),
          () => noticeShowing(state),
          () => state.notice.kind,
        ],
        ([petSize, panelOrMenu, notice, noticeKind]) => {
          void this.sizer.update({
            petSize,
            panelOrMenuOpen: panelOrMenu,
            noticeShowing: notice,
            noticeKind,
          });
        },
        { immediate: true },
      ),
      watch(
        () => state.settings.soundEffects,
        (enabled) => {
          if (enabled !== true) this.sounds.silenceAll();
        },
        // At once: a clip started in the same tick must not keep sounding.
        { flush: 'sync' },
      ),
    );
    this.renderer.refresh();
    const unlisten = await this.ports.listen('pet-mode', (payload) =>
      this.machine.handlePetMode(payload),
    );
    if (this.disposed) {
      unlisten();
      return;
    }
    this.unlistenPetMode = unlisten;
    this.machine.scheduleIdleBehaviour();
  }

  pressStage(press: StagePress): void {
    if (press.button !== 0 || press.onControl) return;
    this.tracker.press(press.pointerId, press.screenX, press.screenY);
  }

  doubleClickStage(onControl: boolean): void {
    if (onControl) return;
    this.reactions.react();
  }

  pointerOverStage(pointer: { x: number; y: number }, page: { width: number; height: number }) {
    followPointer(this.state, pointer, page);
  }

  pointerLeftStage(): void {
    lookAway(this.state);
  }

  // Any press outside the context menu, and the window losing focus, close the menu.
  pressAnywhere(insideContextMenu: boolean): void {
    if (!insideContextMenu && this.state.panels.contextMenu) this.hooks.closeContextMenu();
  }

  windowLostFocus(): void {
    if (this.state.panels.contextMenu) this.hooks.closeContextMenu();
  }

  clickNotice(): void {
    this.notices.click(() => this.hooks.askPet());
  }

  // Pet selection hands the current pet over here; its stock character shows, without a pack.
  showPet(pet: PetEntry): void {
    this.state.pet = pet;
    this.state.appearance = stockAppearance(pet.petType);
    if (this.state.pack) this.setPack(null);
  }

  // Pet selection hands over the custom animation set of the current pet.
  useCustomPack(set: CustomAnimationSet, petIdentityId?: string): void {
    const { pet } = this.state;
    const identity = petIdentityId ?? (pet.petIdentityId || pet.id);
    this.state.appearance = customAppearance(pet.petType);
    this.setPack(normaliseCustomPack(set, identity, this.ports.convertFileSrc));
  }

  dropCustomPack(): void {
    this.state.appearance = stockAppearance(this.state.pet.petType);
    this.setPack(null);
  }

  dispose(): void {
    this.disposed = true;
    for (const stop of this.stopWatching.splice(0)) stop();
    this.unlistenPetMode?.();
    this.unlistenPetMode = null;
    this.machine.dispose();
    this.renderer.dispose();
    this.tracker.end();
    this.notices.dispose();
    this.reactions.dispose();
    this.sounds.silenceAll();
  }

  private setPack(pack: PetWindowState['pack']): void {
    this.renderer.packChanged(pack);
    this.machine.refillLookAhead();
  }
}
