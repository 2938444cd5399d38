// The motion laid over the stock frames by the stage's state class (bobbing, swaying, stretching,
// the roam turn). Played here rather than as CSS animations: a CSS animation repaints the pet at
// the display's rate even while the pet has moved by a fraction of a pixel; this applies a new
// transform only once some point of the pet has moved by half a device pixel.

export interface TransformParts {
  translateX: number;
  translateY: number;
  // Degrees.
  rotate: number;
  scaleX: number;
  scaleY: number;
}

interface Keyframe extends Partial<TransformParts> {
  // 0..1 of one iteration.
  at: number;
}

export interface MotionEffect {
  durationMs: number;
  iterations: number;
  alternate: boolean;
  keyframes: readonly Keyframe[];
}

const IDENTITY: TransformParts = { translateX: 0, translateY: 0, rotate: 0, scaleX: 1, scaleY: 1 };

function swing(
  durationMs: number,
  from: Partial<TransformParts>,
  to: Partial<TransformParts>,
): MotionEffect {
  return {
    durationMs,
    iterations: Infinity,
    alternate: true,
    keyframes: [
      { at: 0, ...from },
      { at: 1, ...to },
    ],
  };
}

const BOB = swing(320, { translateY: 0 }, { translateY: -3 });

// On the image, by state class (the classes that share an effect list it twice).
export const IMAGE_EFFECTS: Readonly<Record<string, MotionEffect>> = {
  walk: BOB,
  roam: BOB,
  curious: swing(900, { rotate: -2 }, { translateY: -3, rotate: 4 }),
  stretch: {
    durationMs: 1500,
    iterations: 2,
    alternate: false,
    keyframes: [
      { at: 0 },
      { at: 0.45, translateY: 7, scaleX: 1.12, scaleY: 0.9 },
      { at: 0.7, translateY: -4, scaleX: 0.96, scaleY: 1.05 },
      { at: 1 },
    ],
  },
  rest: swing(
    2600,
    { translateY: 5, rotate: -3, scaleY: 0.97 },
    { translateY: 8, rotate: 2, scaleY: 0.94 },
  ),
  happy: swing(420, { rotate: -2 }, { translateY: -10, rotate: 2 }),
};

// On the whole pet layer: the roam's walk away, turn and walk back; holds its ends.
export const LAYER_EFFECTS: Readonly<Record<string, MotionEffect>> = {
  roam: {
    durationMs: 3000,
    iterations: 1,
    alternate: false,
    keyframes: [
      { at: 0, translateX: 0, scaleX: 1 },
      { at: 0.45, translateX: -34, scaleX: 1 },
      { at: 0.55, translateX: -34, scaleX: -1 },
      { at: 1, translateX: 24, scaleX: -1 },
    ],
  },
};

// CSS's ease-in-out, cubic-bezier(0.42, 0, 0.58, 1).
export function easeInOut(progress: number): number {
  if (progress <= 0) return 0;
  if (progress >= 1) return 1;
  const curve = (t: number, a: number, b: number) =>
    3 * a * t * (1 - t) ** 2 + 3 * b * t ** 2 * (1 - t) + t ** 3;
  let low = 0;
  let high = 1;
  let t = progress;
  for (let step = 0; step < 30; step += 1) {
    const x = curve(t, 0.42, 0.58);
    if (Math.abs(x - progress) < 1e-6) break;
    if (x < progress) low = t;
    else high = t;
    t = (low + high) / 2;
  }
  return curve(t, 0, 1);
}

function valueOf(frame: Keyframe, part: keyof TransformParts): number {
  return frame[part] ?? IDENTITY[part];
}

// The transform `elapsedMs` into the effect; null once a finite effect has ended (no transform).
export function motionAt(effect: MotionEffect, elapsedMs: number): TransformParts | null {
  const total = effect.durationMs * effect.iterations;
  const fillsEnd = effect.iterations === 1;
  if (elapsedMs >= total && !fillsEnd) return null;
  const clamped = Math.max(0, Math.min(elapsedMs, total));
  let iteration = Math.floor(clamped / effect.durationMs);
  let progress = (clamped - iteration * effect.durationMs) / effect.durationMs;
  if (clamped >= total) {
    iteration = effect.iterations - 1;
    progress = 1;
  }
  if (effect.alternate && iteration % 2 === 1) progress = 1 - progress;
  const frames = effect.keyframes;
  let next = frames.findIndex((frame) => frame.at >= progress);
  if (next <= 0) next = Math.max(1, next);
  const from = frames[next - 1]!;
  const to = frames[next]!;
  const local = to.at > from.at ? (progress - from.at) / (to.at - from.at) : 1;
  // Every keyframe interval eases on its own, as in a CSS animation.
  const eased = easeInOut(local);
  const parts = { ...IDENTITY };
  for (const part of Object.keys(IDENTITY) as (keyof TransformParts)[]) {
    parts[part] = valueOf(from, part) + (valueOf(to, part) - valueOf(from, part)) * eased;
  }
  return parts;
}

export function transformText(parts: TransformParts | null): string {
  if (!parts) return '';
  return (
    `translate(${parts.translateX}px, ${parts.translateY}px) rotate(${parts.rotate}deg) ` +
    `scale(${parts.scaleX}, ${parts.scaleY})`
  );
}

// How far (in CSS pixels) a corner of a box of `size` around its pivot moves from one transform to
// the other; the pivot is the box's origin for the transform.
export function largestShift(
  a: TransformParts | null,
  b: TransformParts | null,
  size: number,
): number {
  const first = a ?? IDENTITY;
  const second = b ?? IDENTITY;
  let largest = 0;
  for (const [x, y] of [
    [-size, -size],
    [size, -size],
    [-size, size],
    [size, size],
  ] as const) {
    const p = applyTo(first, x, y);
    const q = applyTo(second, x, y);
    largest = Math.max(largest, Math.hypot(p[0] - q[0], p[1] - q[1]));
  }
  return largest;
}

function applyTo(parts: TransformParts, x: number, y: number): [number, number] {
  const angle = (parts.rotate * Math.PI) / 180;
  const sx = x * parts.scaleX;
  const sy = y * parts.scaleY;
  return [
    sx * Math.cos(angle) - sy * Math.sin(angle) + parts.translateX,
    sx * Math.sin(angle) + sy * Math.cos(angle) + parts.translateY,
  ];
}

export interface MotionPlayerOptions {
  clock: () => number;
  requestFrame(callback: () => void): unknown;
  cancelFrame(handle: unknown): void;
  // Sets the image's and the pet layer's transforms ('' for none).
  apply(image: string, layer: string): void;
  // Device pixels per CSS pixel, and the pet box's side in CSS pixels.
  pixelRatio(): number;
  petSize(): number;
}

// Below this many device pixels of movement nothing visible changes, so nothing is repainted.
const SMALLEST_VISIBLE_SHIFT = 0.5;

export class MotionPlayer {
  private readonly options: MotionPlayerOptions;
  private stateClass: string | null = null;
  private startTime = 0;
  private loopHandle: unknown = null;
  private paused = false;
  private shown: { image: TransformParts | null; layer: TransformParts | null } = {
    image: null,
    layer: null,
  };

  constructor(options: MotionPlayerOptions) {
    this.options = options;
  }

  // The state class whose motion plays (null: none); the same class again keeps its motion going.
  play(stateClass: string | null): void {
    if (stateClass === this.stateClass) return;
    this.stateClass = stateClass;
    this.startTime = this.options.clock();
    this.stopLoop();
    this.step(true);
  }

  setPaused(paused: boolean): void {
    if (paused === this.paused) return;
    this.paused = paused;
    if (paused) this.stopLoop();
    else this.step(false);
  }

  dispose(): void {
    this.stopLoop();
  }

  private step(force: boolean): void {
    this.loopHandle = null;
    const name = this.stateClass;
    const elapsed = this.options.clock() - this.startTime;
    const imageEffect = name === null ? undefined : IMAGE_EFFECTS[name];
    const layerEffect = name === null ? undefined : LAYER_EFFECTS[name];
    const image = imageEffect ? motionAt(imageEffect, elapsed) : null;
    const layer = layerEffect ? motionAt(layerEffect, elapsed) : null;
    // The pivot lies inside the box, so no point of it is farther than the box's side.
    const size = this.options.petSize();
    const ratio = this.options.pixelRatio();
    const moved =
      largestShift(this.shown.image, image, size) * ratio >= SMALLEST_VISIBLE_SHIFT ||
      largestShift(this.shown.layer, layer, size) * ratio >= SMALLEST_VISIBLE_SHIFT ||
      (this.shown.image === null) !== (image === null) ||
      (this.shown.layer === null) !== (layer === null);
    if (force || moved) {
      this.shown = { image, layer };
      this.options.apply(transformText(image), transformText(layer));
    }
    const stillMoving =
      (imageEffect && elapsed < imageEffect.durationMs * imageEffect.iterations) ||
      (layerEffect && elapsed < layerEffect.durationMs * layerEffect.iterations);
    if (stillMoving && !this.paused) {
      this.loopHandle = this.options.requestFrame(() => this.step(false));
    }
  }

  private stopLoop(): void {
    if (this.loopHandle !== null) this.options.cancelFrame(this.loopHandle);
    this.loopHandle = null;
  }
}
