// Plays a custom action's frames on the pet's canvas at 24 frames per second. The frame index is
// derived from elapsed time, so a stalled display skips frames instead of slowing the pet down.

import { renderAction, frameSequenceEntry } from '../model/custom-pack';
import type { CustomFrameCache, DecodedFrame } from './custom-frames';
import { baseBandOffset, fullExtentOffset, type PixelData } from './frame-centring';
import type { PetWindowState } from '../pet-window-state';
import type { Clock } from '../../shared/ports';

export const CUSTOM_FRAMES_PER_SECOND = 24;
export const CANVAS_PLAYER_TITLE = 'Purrlo · 24fps frames';
// The canvas's drawing buffer is this square whatever the pet's size.
export const CANVAS_SIDE = 280;

// The parts of a 2D drawing context the player uses.
export interface CanvasSurface {
  readonly canvas: { readonly width: number; readonly height: number };
  globalAlpha: number;
  clearRect(x: number, y: number, width: number, height: number): void;
  drawImage(image: CanvasImageSource, x: number, y: number, width: number, height: number): void;
}

export interface CustomPlaybackOptions {
  state: Pick<PetWindowState, 'pack' | 'pet' | 'behaviour' | 'drawing'>;
  frames: CustomFrameCache;
  clock: Clock;
  requestFrame(callback: () => void): unknown;
  cancelFrame(handle: unknown): void;
  // Resolves once the view shows what the state says (the canvas exists).
  afterViewUpdate(): Promise<void>;
  // A 2D context with alpha and the low-latency hint, or null when there is none.
  drawingContext(): CanvasSurface | null;
  readPixels(frame: DecodedFrame): PixelData | null;
  setTitle(title: string): void;
  // Sends a playback diagnostic; its failures are the caller's to ignore.
  diagnostic(stage: string, source: string, detail: string): void;
  // The frame placed on a canvas of its own with the pet's shadow drawn in, so every later showing
  // is a plain copy; without it each showing draws the frame itself.
  bakeFrame?(
    frame: DecodedFrame,
    canvas: { width: number; height: number },
    place: FramePlacement,
  ): CanvasImageSource | null;
  // Frees a baked copy's pixels now: a pack's action is over a hundred copies of 300 KB or more,
  // which the garbage collector, not seeing their size, would keep long after the action ends.
  releaseBaked?(image: CanvasImageSource): void;
  // A frame is on the canvas now, named by the action's root and its index.
  drawn?(frame: string): void;
}

export function frameIndexAt(elapsedMs: number, frameCount: number): number {
  return Math.round((elapsedMs * CUSTOM_FRAMES_PER_SECOND) / 1000) % frameCount;
}

export interface FramePlacement {
  x: number;
  y: number;
  width: number;
  height: number;
}

// Fits the frame into the canvas, keeping its aspect ratio, shifted by the centring offset.
export function placeFrame(
  canvas: { width: number; height: number },
  frame: { width: number; height: number },
  offset: number,
): FramePlacement {
  const scale = Math.min(canvas.width / frame.width, canvas.height / frame.height);
  const width = frame.width * scale;
  const height = frame.height * scale;
  return {
    x: (canvas.width - width) / 2 + offset * scale,
    y: (canvas.height - height) / 2,
    width,
    height,
  };
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class CustomPlayback {
  private readonly options: CustomPlaybackOptions;
  // Raised at every start and invalidation; every late step checks it and gives up.
  private playbackGeneration = 0;
  private playingKey: string | null = null;
  private loopHandle: unknown = null;
  // While paused (page hidden, pet covered) the loop asks for no display refreshes.
  private paused = false;
  private resumeLoop: (() => void) | null = null;
  // The baked copies of the action now playing.
  private baked: (CanvasImageSource | null | undefined)[] = [];

  constructor(options: CustomPlaybackOptions) {
    this.options = options;
  }

  get currentKey(): string | null {
    return this.playingKey;
  }

  // Called on every change of the render action, the species or the pack, and at start.
  async update(): Promise<void> {
    const { state } = this.options;
    const pack = state.pack;
    const action = renderAction(state.behaviour);
    const entry = pack ? frameSequenceEntry(pack, action) : null;
    if (!pack || !entry) {
      this.invalidate();
      return;
    }
    const key = `custom:${entry.root}`;
    if (key === this.playingKey && !state.drawing.canvasFailed) return;
    this.playingKey = key;
    const generation = ++this.playbackGeneration;
    this.stopLoop();
    state.drawing.canvasFailed = false;

    let frames: DecodedFrame[];
    try {
      frames = await this.options.frames.load({
        root: entry.root,
        count: entry.count,
        petIdentityId: pack.petIdentityId || state.pet.petIdentityId || state.pet.id,
        version: pack.version,
        action,
      });
    } catch (error) {
      if (generation !== this.playbackGeneration) return;
      state.drawing.canvasFailed = true;
      state.drawing.canvasFirstFrame = null;
      this.options.diagnostic('frame-load-error', entry.root, errorText(error));
      return;
    }
    // Released frames belong to a pack that has just changed: the update that follows plays.
    if (generation !== this.playbackGeneration || this.options.frames.released(frames)) return;
    await this.play(frames, action, entry.root, generation);
  }

  // The time-derived index needs no catching up: a resumed loop shows the frame due by then.
  setPaused(paused: boolean): void {
    if (paused === this.paused) return;
    this.paused = paused;
    // Pausing lets the next refresh park the loop; resuming restarts a parked one.
    if (!paused) {
      const resume = this.resumeLoop;
      this.resumeLoop = null;
      resume?.();
    }
  }

  // Back to the built-in images.
  invalidate(): void {
    this.playbackGeneration += 1;
    this.stopLoop();
    this.playingKey = null;
    this.options.state.drawing.canvasFirstFrame = null;
  }

  private async play(
    frames: DecodedFrame[],
    action: string,
    root: string,
    generation: number,
  ): Promise<void> {
    const { state, clock } = this.options;
    this.stopLoop();
    this.options.frames.setPlaying(frames);
    const startTime = clock();
    state.drawing.canvasFirstFrame = frames[0]!.source;
    this.options.setTitle(CANVAS_PLAYER_TITLE);
    const offset = this.centringOffset(frames[0]!, action);

    await this.options.afterViewUpdate();
    if (generation !== this.playbackGeneration) return;
    const context = this.options.drawingContext();
    if (!context) {
      state.drawing.canvasFailed = true;
      state.drawing.canvasFirstFrame = null;
      return;
    }

    const baked: (CanvasImageSource | null | undefined)[] = [];
    this.baked = baked;
    const draw = (index: number) => {
      if (!this.draw(context, frames[index]!, offset, baked, index)) return false;
      this.options.drawn?.(`${root}#${index}`);
      return true;
    };
    let lastDrawn = draw(0) ? 0 : -1;
    this.options.diagnostic(
      'playing-frames',
      root,
      `frames=${frames.length}; fps=${CUSTOM_FRAMES_PER_SECOND}`,
    );
    const tick = () => {
      this.loopHandle = null;
      if (generation !== this.playbackGeneration) return;
      if (this.paused) {
        this.resumeLoop = () => {
          if (generation === this.playbackGeneration)
            this.loopHandle = this.options.requestFrame(tick);
        };
        return;
      }
      const index = frameIndexAt(clock() - startTime, frames.length);
      if (index !== lastDrawn && draw(index)) lastDrawn = index;
      this.loopHandle = this.options.requestFrame(tick);
    };
    this.loopHandle = this.options.requestFrame(tick);
  }

  private centringOffset(frame: DecodedFrame, action: string): number {
    try {
      const pixels = this.options.readPixels(frame);
      if (!pixels) return 0;
      return action === 'petting' ? baseBandOffset(pixels) : fullExtentOffset(pixels);
    } catch {
      return 0;
    }
  }

  // Counts as drawn only when the image has decoded to a real size.
  private draw(
    context: CanvasSurface,
    frame: DecodedFrame,
    offset: number,
    baked: (CanvasImageSource | null | undefined)[],
    index: number,
  ): boolean {
    if (!(frame.width > 0 && frame.height > 0)) return false;
    const { canvas } = context;
    const place = placeFrame(canvas, frame, offset);
    if (baked[index] === undefined) {
      const size = { width: canvas.width, height: canvas.height };
      baked[index] = this.options.bakeFrame?.(frame, size, place) ?? null;
    }
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.globalAlpha = 1;
    const ready = baked[index];
    if (ready) context.drawImage(ready, 0, 0, canvas.width, canvas.height);
    else context.drawImage(frame.image, place.x, place.y, place.width, place.height);
    return true;
  }

  private stopLoop(): void {
    if (this.loopHandle !== null) this.options.cancelFrame(this.loopHandle);
    this.loopHandle = null;
    this.resumeLoop = null;
    // The copies belong to the loop that just ended; nothing else draws them.
    const baked = this.baked;
    this.baked = [];
    for (const image of baked) if (image) this.options.releaseBaked?.(image);
    this.options.frames.setPlaying(null);
  }
}
