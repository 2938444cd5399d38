// The pet itself: behaviour, drawing, pointer, sounds, notices and the window size, over one
// reactive state record that the components render. The page's features reach it through
// `PetControls` (see pet-page.ts).

import { watch, type WatchStopHandle } from 'vue';

import type {
  CustomAnimationSet,
  HostWindow,
  listen as listenToHost,
  WindowSight,
} from '../shared/host';
import {
  customAppearance,
  petIdOf,
  petSizeInPixels,
  stockAppearance,
  type PetEntry,
} from './model/appearance';
import { BehaviourMachine } from './behaviour/behaviour-machine';
import { BuiltInSequence } from './drawing/built-in-sequence';
import { CANVAS_SIDE, CustomPlayback, type CanvasSurface } from './drawing/canvas-player';
import { normaliseCustomPack } from './model/custom-pack';
import { CustomFrameCache, type DecodedFrame, type FrameFit } from './drawing/custom-frames';
import { DoubleClickReactions } from './behaviour/double-click';
import { runDragSequence, type DragVelocity } from './movement/drag-sequence';
import { DragTracker, type WindowPointerHandlers } from './movement/drag-tracker';
import type { PixelData } from './drawing/frame-centring';
import { followPointer, lookAway } from './behaviour/mouse-look';
import { Notices } from './behaviour/notices';
import { panelWidensWindow } from './model/panels';
import type { PetControls } from './model/pet-controls';
import { idleSchedulerHeldBack, noticeShowing, type PetWindowState } from './pet-window-state';
import { PictureOutline } from './drawing/picture-outline';
import { drawsWithCanvas, PetRenderer } from './drawing/pet-renderer';
import { MotionPlayer } from './drawing/motion-effects';
import type { Clock, Invoke, RandomSource, Timers } from '../shared/ports';
import { SoundBoard, type SoundClip } from './behaviour/sounds';
import { PetWindowSizer } from './movement/window-size';
import type { WindowInteraction } from './movement/window-interaction';

// Everything from outside: the host, time, randomness and the browser's drawing and sound.
export interface PetWindowPorts {
  invoke: Invoke;
  listen: typeof listenToHost;
  window: Pick<HostWindow, 'outerPosition' | 'startDragging'> &
    Partial<Pick<HostWindow, 'sight' | 'pictureShown'>>;
  convertFileSrc(path: string): string;
  timers: Timers;
  clock: Clock;
  // Milliseconds since the epoch.
  wallClock: Clock;
  random: RandomSource;
  afterViewUpdate(): Promise<void>;
  // With a fit, the frame is kept at the size it is shown at (see FrameFit).
  decodeImage(source: string, fit?: FrameFit): Promise<DecodedFrame>;
  readPixels(frame: DecodedFrame): PixelData | null;
  // Device pixels per CSS pixel, and its changes (the window moved to another display).
  pixelRatio?(): number;
  watchPixelRatio?(changed: () => void): () => void;
  // Whether the page is on screen at all (a hidden window is not).
  watchPageHidden?(changed: (hidden: boolean) => void): () => void;
  // The page's size in CSS pixels, and its changes.
  viewport?(): { width: number; height: number };
  watchViewport?(changed: () => void): () => void;
  // Shows the window's sight on the page: without a compositor nothing see-through can show, so
  // the page drops its shadows and eased transitions.
  markSight?(sight: { seen: boolean; cutOut: boolean }): void;
  // Frees a decoded frame's pixels now rather than at the next garbage collection.
  releaseFrame?(frame: DecodedFrame): void;
  // The same for an image made in the page (a baked frame).
  releaseImage?(image: CanvasImageSource): void;
  // Shows a stock frame in the pet's image; null clears it.
  paintImage?(frame: DecodedFrame | null): void;
  // Sets the motion effects' transforms on the pet's image and on the pet layer.
  applyMotion?(image: string, layer: string): void;
  bakeFrame?(
    frame: DecodedFrame,
    canvas: { width: number; height: number },
    place: { x: number; y: number; width: number; height: number },
    shadowScale: number,
  ): CanvasImageSource | null;
  drawingContext(): CanvasSurface | null;
  requestFrame(callback: () => void): unknown;
  cancelFrame(handle: unknown): void;
  createSoundClip(source: string): SoundClip;
  listenOnWindow(handlers: WindowPointerHandlers): () => void;
  setTitle(title: string): void;
}

// The pet's links to the rest of the page.
export interface PetWindowLinks {
  windowInteraction: WindowInteraction;
  // A drag closes the context menu.
  closeMenu(): void;
  // The context menu's "问问宠物", which a click on a chat-link notice performs too.
  askPet(): void;
  // The window can be seen again after it could not.
  seenAgain?(): void;
}

export interface StagePress {
  pointerId: number;
  button: number;
  screenX: number;
  screenY: number;
  // The press landed on a notice, a panel, the menu or a control.
  onControl: boolean;
}

export class PetWindow implements Omit<PetControls, 'closeMenu'> {
  readonly state: PetWindowState;
  readonly machine: BehaviourMachine;
  readonly notices: Notices;
  readonly sounds: SoundBoard;
  readonly renderer: PetRenderer;
  readonly frames: CustomFrameCache;
  readonly playback: CustomPlayback;
  readonly builtIn: BuiltInSequence;
  readonly motion: MotionPlayer;
  readonly reactions: DoubleClickReactions;
  readonly sizer: PetWindowSizer;
  readonly tracker: DragTracker;
  readonly outline: PictureOutline;
  private readonly ports: PetWindowPorts;
  private readonly links: PetWindowLinks;
  private readonly stopWatching: WatchStopHandle[] = [];
  private unlistenPetMode: (() => void) | null = null;
  private unlistenSight: (() => void) | null = null;
  private disposed = false;
  private dragInProgress: Promise<DragVelocity | null> | null = null;
  // The stock frame on show, repainted when the image comes back from behind the canvas.
  private shownImage: DecodedFrame | null = null;
  private pageHidden = false;
  // What the canvas or the motion effects show now, for the picture's name.
  private canvasFrame = '';
  private motionShown = '';

  constructor(state: PetWindowState, ports: PetWindowPorts, links: PetWindowLinks) {
    this.state = state;
    this.ports = ports;
    this.links = links;
    // Custom frames are kept at the canvas's own size; the canvas player adds the shadow.
    this.frames = new CustomFrameCache({
      decode: (source) => ports.decodeImage(source, { side: CANVAS_SIDE, shadowScale: 0 }),
      invoke: ports.invoke,
      // Beside the action on show, the two asked for last: what the look-ahead queued next.
      keep: 2,
      release: (frame) => ports.releaseFrame?.(frame),
    });
    this.builtIn = new BuiltInSequence({
      timers: ports.timers,
      decode: (source) => ports.decodeImage(source, this.imageFit()),
      show: (source, decoded) => {
        state.drawing.imageSource = source;
        this.shownImage = (decoded as DecodedFrame | null) ?? null;
        this.paintImage();
        this.outline.changed();
      },
      release: (decoded) => {
        if (decoded === this.shownImage) this.shownImage = null;
        ports.releaseFrame?.(decoded as DecodedFrame);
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
      bakeFrame:
        ports.bakeFrame &&
        ((frame, canvas, place) =>
          // The canvas is stretched over the pet box: the shadow is in the box's CSS pixels.
          ports.bakeFrame!(
            frame,
            canvas,
            place,
            state.sight.cutOut ? 0 : canvas.width / petSizeInPixels(state.settings.petSize),
          )),
      releaseBaked: ports.releaseImage,
      drawn: (frame) => {
        this.canvasFrame = frame;
        this.outline.changed();
      },
      diagnostic: (stage, source, detail) => {
        ports
          .invoke('record_pet_video_diagnostic', { stage, source, detail })
          .catch(() => undefined);
      },
    });
    this.motion = new MotionPlayer({
      clock: ports.clock,
      requestFrame: ports.requestFrame,
      cancelFrame: ports.cancelFrame,
      apply: (image, layer) => {
        ports.applyMotion?.(image, layer);
        this.motionShown = `${image} ${layer}`;
        this.outline.changed();
      },
      pixelRatio: () => ports.pixelRatio?.() ?? 1,
      petSize: () => petSizeInPixels(state.settings.petSize),
    });
    this.outline = new PictureOutline({
      key: () => this.pictureKey(),
      send: (key) => {
        ports.window.pictureShown?.(key);
      },
      requestFrame: ports.requestFrame,
      cancelFrame: ports.cancelFrame,
    });
    this.renderer = new PetRenderer({
      state,
      builtIn: this.builtIn,
      playback: this.playback,
      frames: this.frames,
      imageFitKey: () => {
        const fit = this.imageFit();
        return `${fit.side}/${fit.shadowScale}`;
      },
    });
    this.machine = new BehaviourMachine({
      state,
      timers: ports.timers,
      random: ports.random,
      heldBack: () => idleSchedulerHeldBack(state),
      dockedIdleStep: () => links.windowInteraction.dockedIdleStep(),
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
            closeContextMenu: () => links.closeMenu(),
            stopFollowLoop: () => links.windowInteraction.stopFollowLoop(),
            afterDrag: (velocity) => links.windowInteraction.afterDrag(velocity),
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

  // Runs `beforeFirstIdle` once the pet's own listener is in place, before the idle scheduler
  // first starts.
  async start(beforeFirstIdle?: () => Promise<void>): Promise<void> {
    const { state } = this;
    this.stopWatching.push(
      watch(
        [
          () => state.behaviour,
          () => state.appearance.species,
          () => state.pack,
          () => state.settings.petSize,
        ],
        () => this.renderer.refresh(),
      ),
      watch(
        () => drawsWithCanvas(state),
        () => this.paintImage(),
      ),
      // The motion effects belong to the stock images, never to the canvas.
      watch(
        () => (drawsWithCanvas(state) ? null : state.behaviour),
        (stateClass) => this.motion.play(stateClass),
        { immediate: true },
      ),
      watch(
        () => state.quietForFullscreen,
        () => this.updatePaused(),
      ),
      watch(
        () => state.sight.seen,
        (seen) => {
          this.ports.markSight?.(state.sight);
          this.updatePaused();
          if (seen) this.links.seenAgain?.();
        },
      ),
      watch(
        () => state.sight.cutOut,
        () => {
          this.ports.markSight?.(state.sight);
          // Stock frames are kept with their shadow drawn in, or without it.
          this.renderer.refresh();
          this.updatePaused();
        },
      ),
      // What else shapes the picture, once the view shows it.
      watch(
        () => [
          state.openPanel,
          state.panelUnderMenu,
          state.notice.text,
          state.notice.kind,
          state.switchNotice,
          state.dockPreview,
          state.dockEdge,
          state.patrolDirection,
          state.dragging,
          state.behaviour,
          state.look.x,
          state.look.y,
          drawsWithCanvas(state),
          state.settings.petSize,
        ],
        () => this.outline.layoutChanged(),
        { flush: 'post' },
      ),
      watch(
        [
          () => petSizeInPixels(state.settings.petSize),
          () => panelWidensWindow(state.openPanel),
          () => noticeShowing(state),
          () => state.notice.kind,
        ],
        ([petSize, widened, notice, noticeKind]) => {
          void this.sizer.update({
            petSize,
            panelOrMenuOpen: widened,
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
    const { watchPixelRatio, watchPageHidden, watchViewport } = this.ports;
    if (watchPixelRatio) this.stopWatching.push(watchPixelRatio(() => this.renderer.refresh()));
    if (watchViewport) this.stopWatching.push(watchViewport(() => this.outline.layoutChanged()));
    if (watchPageHidden) {
      this.stopWatching.push(
        watchPageHidden((hidden) => {
          this.pageHidden = hidden;
          this.updatePaused();
        }),
      );
    }
    this.renderer.refresh();
    const unlisten = await this.ports.listen('pet-mode', (payload) =>
      this.machine.handlePetMode(payload),
    );
    if (this.disposed) {
      unlisten();
      return;
    }
    this.unlistenPetMode = unlisten;
    await this.followSight();
    if (this.disposed) return;
    await beforeFirstIdle?.();
    if (this.disposed) return;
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

  clickNotice(): void {
    this.notices.click(() => this.links.askPet());
  }

  get currentPet(): PetEntry {
    return this.state.pet;
  }

  get packVersion(): string | null {
    return this.state.pack?.version ?? null;
  }

  // Pet selection hands the current pet over here; its stock character shows, without a pack.
  showPet(pet: PetEntry, options?: { keepPack: boolean }): void {
    this.state.pet = pet;
    if (options?.keepPack && this.state.pack) return;
    this.state.appearance = stockAppearance(pet.petType);
    if (this.state.pack) this.setPack(null);
  }

  // Pet selection hands over the custom animation set of the current pet.
  useCustomPack(set: CustomAnimationSet, petIdentityId?: string): void {
    const { pet } = this.state;
    const identity = petIdentityId ?? petIdOf(pet);
    this.state.appearance = customAppearance(pet.petType);
    const pack = normaliseCustomPack(set, identity, this.ports.convertFileSrc);
    // The same pack again (a re-sync of an installed version) keeps the frames already loaded.
    if (this.state.pack && JSON.stringify(this.state.pack) === JSON.stringify(pack)) return;
    this.setPack(pack);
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
    this.unlistenSight?.();
    this.unlistenSight = null;
    this.outline.dispose();
    this.machine.dispose();
    this.renderer.dispose();
    this.motion.dispose();
    this.tracker.end();
    this.notices.dispose();
    this.reactions.dispose();
    this.sounds.silenceAll();
  }

  // Stock frames are kept at the pet's size on this display, with the shadow drawn in where it
  // can show.
  private imageFit(): FrameFit {
    const ratio = this.ports.pixelRatio?.() ?? 1;
    return {
      side: Math.round(petSizeInPixels(this.state.settings.petSize) * ratio),
      shadowScale: this.state.sight.cutOut ? 0 : ratio,
    };
  }

  // Listens first, then asks: a change on the way between the two is not lost.
  private async followSight(): Promise<void> {
    const { window: host, listen } = this.ports;
    if (!host.sight) return;
    const apply = (sight: WindowSight) => {
      if (typeof sight?.seen !== 'boolean' || typeof sight.cutOut !== 'boolean') return;
      this.state.sight = { seen: sight.seen, cutOut: sight.cutOut };
    };
    const unlisten = await listen('toolkit:window-sight', apply);
    if (this.disposed) {
      unlisten();
      return;
    }
    this.unlistenSight = unlisten;
    try {
      apply(await host.sight());
    } catch {
      // The window shows as it did; the next change says how.
    }
  }

  // The picture's name for the host's outline cache: what is drawn and where. With a panel, the
  // menu or a notice beside the pet, their contents shape the picture too: not worth naming.
  private pictureKey(): string {
    const { state } = this;
    if (state.openPanel || state.panelUnderMenu || noticeShowing(state) || state.dockPreview)
      return '';
    const view = this.ports.viewport?.() ?? { width: 0, height: 0 };
    return [
      drawsWithCanvas(state) ? this.canvasFrame : (this.shownImage?.source ?? ''),
      this.motionShown,
      state.behaviour,
      state.dockEdge,
      state.patrolDirection,
      state.dragging,
      state.look.x,
      state.look.y,
      state.settings.petSize,
      `${view.width}x${view.height}@${this.ports.pixelRatio?.() ?? 1}`,
    ].join('|');
  }

  private paintImage(): void {
    this.ports.paintImage?.(drawsWithCanvas(this.state) ? null : this.shownImage);
  }

  // Nothing on screen changes while the page is hidden, the window cannot be seen or a fullscreen
  // application covers the pet, so neither the frame timer nor the canvas loop needs to run, and
  // no outline needs taking.
  private updatePaused(): void {
    const paused = this.pageHidden || this.state.quietForFullscreen || !this.state.sight.seen;
    this.builtIn.setPaused(paused);
    this.playback.setPaused(paused);
    this.motion.setPaused(paused);
    this.outline.setActive(this.state.sight.cutOut && !paused);
  }

  private setPack(pack: PetWindowState['pack']): void {
    this.renderer.packChanged(pack);
    this.machine.refillLookAhead();
  }
}
