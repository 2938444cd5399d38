// Plays a stock frame set in the pet's image element: every frame is decoded before the set starts
// moving, then the frames are swapped on a timer.

import type { BuiltInFrameSet } from './built-in-frames';
import type { TimerHandle, Timers } from './ports';

export interface BuiltInSequenceOptions {
  timers: Timers;
  // Resolves once the image has decoded (the answer keeps it alive); rejects when it cannot.
  decode(source: string): Promise<unknown>;
  // The frame to show; null for a slot whose image did not decode.
  show(source: string | null): void;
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
    return this.start(set, generation);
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
      () => {
        if (generation !== this.sequenceGeneration) return;
        firstShown = true;
        this.options.show(set.sources[0]!);
      },
      () => undefined,
    );
    const results = await Promise.allSettled(decodes);
    if (generation !== this.sequenceGeneration) return;
    this.slots = set.sources.map((source, at) =>
      results[at]!.status === 'fulfilled' ? source : null,
    );
    this.decodedFrames = results.map((result) =>
      result.status === 'fulfilled' ? result.value : null,
    );
    if (!firstShown) this.options.show(this.slots[0] ?? null);
    if (this.slots.length === 0) return;
    this.timer = this.options.timers.setInterval(() => {
      this.index = (this.index + 1) % this.slots.length;
      this.options.show(this.slots[this.index]!);
    }, set.playedIntervalMs);
  }

  private stopTimer(): void {
    if (this.timer !== null) this.options.timers.clearInterval(this.timer);
    this.timer = null;
  }
}
