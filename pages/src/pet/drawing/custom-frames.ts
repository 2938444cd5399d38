// Decoded frames of custom actions, cached by their sequence root. A root is never loaded twice
// at once, and loads that finish after the pack changed do not refill the emptied cache.

import type { Invoke } from '../../shared/ports';

export interface DecodedFrame {
  source: string;
  image: CanvasImageSource;
  // Natural size; 0 when the image holds nothing drawable.
  width: number;
  height: number;
}

// How a frame is kept once decoded: fitted into a square of `side` device pixels (the size it is
// shown at), optionally with the pet's drop shadow drawn in. Frames shown at their own size are a
// plain copy on every paint, where a large image would be rescaled and the shadow blurred anew.
export interface FrameFit {
  side: number;
  // Device pixels per CSS pixel of the shadow; 0 draws none.
  shadowScale: number;
}

export interface FrameLoadRequest {
  root: string;
  count: number;
  petIdentityId: string;
  version: string;
  action: string;
}

export interface CustomFrameCacheOptions {
  // Resolves once the image has decoded; rejects when it cannot.
  decode(source: string): Promise<DecodedFrame>;
  invoke: Invoke;
  // How many roots stay decoded, the most recently asked for first; the rest are dropped (the
  // canvas player holds on to what it plays). All of them without a limit.
  keep?: number;
  // Frees a dropped frame's pixels now: an action is over a hundred frames of 300 KB, which the
  // garbage collector, not seeing their size, would keep long after the pack changed.
  release?(frame: DecodedFrame): void;
}

export function pageRelativeFrameSources(request: FrameLoadRequest): string[] {
  const folder = [request.petIdentityId, request.version, request.action]
    .map(encodeURIComponent)
    .join('/');
  return Array.from(
    { length: request.count },
    (_, index) => `pet-custom/${folder}/${String(index).padStart(4, '0')}.png`,
  );
}

function nonEmpty(frames: DecodedFrame[]): DecodedFrame[] {
  if (frames.length === 0) throw new Error('no frames');
  return frames;
}

export class CustomFrameCache {
  private readonly options: CustomFrameCacheOptions;
  private readonly framesByRoot = new Map<string, DecodedFrame[]>();
  private readonly loadsInFlight = new Map<string, Promise<DecodedFrame[]>>();
  // Raised when the pack changes; a load started before that keeps its frames to itself.
  private cacheGeneration = 0;
  // The frames the canvas player shows: never released while it does.
  private playing: DecodedFrame[] | null = null;
  private releaseWhenStopped = false;
  private readonly releasedSets = new WeakSet<DecodedFrame[]>();

  constructor(options: CustomFrameCacheOptions) {
    this.options = options;
  }

  cached(root: string): DecodedFrame[] | undefined {
    return this.framesByRoot.get(root);
  }

  load(request: FrameLoadRequest): Promise<DecodedFrame[]> {
    const cached = this.framesByRoot.get(request.root);
    if (cached) {
      this.store(request.root, cached);
      return Promise.resolve(cached);
    }
    const inFlight = this.loadsInFlight.get(request.root);
    if (inFlight) return inFlight;

    const generation = this.cacheGeneration;
    const loading = this.fetch(request);
    this.loadsInFlight.set(request.root, loading);
    const settle = () => {
      if (this.loadsInFlight.get(request.root) === loading) {
        this.loadsInFlight.delete(request.root);
      }
    };
    loading.then((frames) => {
      settle();
      if (generation === this.cacheGeneration) this.store(request.root, frames);
    }, settle);
    return loading;
  }

  // The map's order is the order of use: the oldest go first.
  private store(root: string, frames: DecodedFrame[]): void {
    this.framesByRoot.delete(root);
    this.framesByRoot.set(root, frames);
    const keep = this.options.keep ?? Infinity;
    for (const oldest of this.framesByRoot.keys()) {
      if (this.framesByRoot.size <= keep) break;
      this.framesByRoot.delete(oldest);
    }
  }

  // The pack changed: every kept frame is released, except those the canvas player still shows
  // (they go when it stops). A frame merely pushed out by `keep` is left to the garbage collector,
  // as a load in progress may be about to play it.
  clear(): void {
    this.cacheGeneration += 1;
    const dropped = [...this.framesByRoot.values()];
    this.framesByRoot.clear();
    this.loadsInFlight.clear();
    for (const frames of dropped) {
      if (frames === this.playing) this.releaseWhenStopped = true;
      else this.releaseAll(frames);
    }
  }

  // Whether `frames` were released: they must not be shown.
  released(frames: DecodedFrame[]): boolean {
    return this.releasedSets.has(frames);
  }

  // The canvas player starts showing `frames`, or stops (null).
  setPlaying(frames: DecodedFrame[] | null): void {
    const previous = this.playing;
    this.playing = frames;
    if (previous && previous !== frames && this.releaseWhenStopped) this.releaseAll(previous);
    if (previous !== frames) this.releaseWhenStopped = false;
  }

  private releaseAll(frames: DecodedFrame[]): void {
    this.releasedSets.add(frames);
    for (const frame of frames) this.options.release?.(frame);
  }

  private async fetch(request: FrameLoadRequest): Promise<DecodedFrame[]> {
    try {
      return nonEmpty(await this.decodePageRelative(request));
    } catch {
      // The page's own origin normally serves no custom frames; the host does.
    }
    const sources: unknown = await this.options.invoke('load_custom_pet_animation_frames', {
      petIdentityId: request.petIdentityId,
      animationVersion: request.version,
      action: request.action,
    });
    if (!Array.isArray(sources) || sources.some((source) => typeof source !== 'string')) {
      throw new Error('the host answered no list of frames');
    }
    return nonEmpty(
      await Promise.all((sources as string[]).map((source) => this.options.decode(source))),
    );
  }

  // The first frame goes alone, so a missing sequence costs one request rather than all of them.
  private async decodePageRelative(request: FrameLoadRequest): Promise<DecodedFrame[]> {
    const [first, ...rest] = pageRelativeFrameSources(request);
    if (first === undefined) return [];
    const firstFrame = await this.options.decode(first);
    return [firstFrame, ...(await Promise.all(rest.map((source) => this.options.decode(source))))];
  }
}
