// Plays a stock frame set in the pet's image element: every frame is decoded before the set starts
// moving, then the frames are swapped on a timer.

import type { BuiltInFrameSet } from './built-in-frames';
import type { TimerHandle, Timers } from '../../shared/ports';

export interface BuiltInSequenceOptions {
  timers: Timers;
  // Resolves once the image has decoded (the answer keeps it alive); rejects when it cannot.
  decode(source: string): Promise<unknown>;
  // The frame to show, with what its decode answered; null for a slot that did not decode.
  show(source: string | null, decoded: unknown): void;
  // Frees what a decode answered once its set is no longer shown (the frame on screen has been
  // copied already).
  release?(decoded: unknown): void;
}

export class BuiltInSequence {
  private readonly options: BuiltInSequenceOptions;
  // Raised at every start, so a set whose decoding finishes late is dropped.
  private sequenceGeneration = 0;
  private selectedKey: string | null = null;
  private timer: TimerHandle | null = null;
  private slots: (string | null)[] = [];
  // Held while the set plays, so its decoded images are not dropped.
  private decodedFrames: unknown[] = [];
  private index = 0;
  private playedIntervalMs = 0;
  // While paused (page hidden, pet covered) the set holds its frame and no timer runs.
  private paused = false;

  constructor(options: BuiltInSequenceOptions) {
    this.options = options;
  }

  get frameIndex(): number {
    return this.index;
  }

  get playingKey(): string | null {
    return this.timer === null ? null : this.selectedKey;
  }

  // Selecting the set already selected keeps it running where it is.
  select(set: BuiltInFrameSet): Promise<void> {
    if (set.key === this.selectedKey) return Promise.resolve();
    this.selectedKey = set.key;
    const generation = ++this.sequenceGeneration;
    this.stopTimer();
    this.index = 0;
    // The frame on show stays on screen; the old set's decoded frames need not wait for the new.
    this.releaseAll(this.decodedFrames);
    this.slots = [];
    this.decodedFrames = [];
    return this.start(set, generation);
  }

  setPaused(paused: boolean): void {
    if (paused === this.paused) return;
    this.paused = paused;
    if (paused) this.stopTimer();
    else if (this.slots.length > 0 && this.selectedKey !== null) this.startTimer();
  }

  stop(): void {
    this.sequenceGeneration += 1;
    this.selectedKey = null;
    this.stopTimer();
  }

  private async start(set: BuiltInFrameSet, generation: number): Promise<void> {
    const decodes = set.sources.map((source) => this.options.decode(source));
    // The first frame goes up as soon as it is ready: the set only starts moving once every frame
    // has decoded, but the pet need not stay invisible (or frozen in the last set) until then.
    let firstShown = false;
    decodes[0]?.then(
      (decoded) => {
        if (generation !== this.sequenceGeneration) return;
        firstShown = true;
        this.options.show(set.sources[0]!, decoded);
      },
      () => undefined,
    );
    const results = await Promise.allSettled(decodes);
    const values = results.map((result) => (result.status === 'fulfilled' ? result.value : null));
    if (generation !== this.sequenceGeneration) {
      this.releaseAll(values);
      return;
    }
    this.slots = set.sources.map((source, at) =>
      results[at]!.status === 'fulfilled' ? source : null,
    );
    this.decodedFrames = values;
    if (!firstShown) this.options.show(this.slots[0] ?? null, this.decodedFrames[0] ?? null);
    this.playedIntervalMs = set.playedIntervalMs;
    if (this.slots.length === 0 || this.paused) return;
    this.startTimer();
  }

  private startTimer(): void {
    this.stopTimer();
    this.timer = this.options.timers.setInterval(() => {
      this.index = (this.index + 1) % this.slots.length;
      this.options.show(this.slots[this.index]!, this.decodedFrames[this.index] ?? null);
    }, this.playedIntervalMs);
  }

  private releaseAll(decoded: unknown[]): void {
    for (const frame of decoded) if (frame !== null) this.options.release?.(frame);
  }

  private stopTimer(): void {
    if (this.timer !== null) this.options.timers.clearInterval(this.timer);
    this.timer = null;
  }
}
