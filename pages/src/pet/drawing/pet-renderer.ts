// Decides how the pet is drawn: the stock image sequence of its species, or the custom pack's
// frames on the canvas, and keeps the frames of what comes next loaded.

import { behaviourOf, type BehaviourStateName } from '../model/behaviour-table';
import { builtInFrameSet } from './built-in-frames';
import type { BuiltInSequence } from './built-in-sequence';
import type { CustomPlayback } from './canvas-player';
import { frameSequenceEntry, renderAction, type CustomPack } from '../model/custom-pack';
import type { CustomFrameCache } from './custom-frames';
import type { PetWindowState } from '../pet-window-state';

export function drawsWithCanvas(
  state: Pick<PetWindowState, 'pack' | 'behaviour' | 'drawing'>,
): boolean {
  return (
    state.pack !== null &&
    frameSequenceEntry(state.pack, renderAction(state.behaviour)) !== null &&
    state.drawing.canvasFirstFrame !== null &&
    !state.drawing.canvasFailed
  );
}

export interface PetRendererOptions {
  state: Pick<PetWindowState, 'pack' | 'pet' | 'behaviour' | 'drawing' | 'appearance'>;
  builtIn: BuiltInSequence;
  playback: CustomPlayback;
  frames: CustomFrameCache;
  // How the stock frames are kept (their size on screen); a change decodes the set anew.
  imageFitKey?: () => string;
}

export class PetRenderer {
  private readonly options: PetRendererOptions;

  constructor(options: PetRendererOptions) {
    this.options = options;
  }

  // Re-evaluated on every change of state, pet, appearance or pack.
  refresh(): void {
    const { state, builtIn, playback } = this.options;
    const set = builtInFrameSet(state.appearance.species, behaviourOf(state.behaviour).animation);
    const fitKey = this.options.imageFitKey?.();
    void builtIn.select(fitKey ? { ...set, key: `${set.key}@${fitKey}` } : set);
    void playback.update();
  }

  // Loads a behaviour's custom frames ahead of time; nothing happens without a pack.
  preload(behaviour: BehaviourStateName): void {
    const { state, frames } = this.options;
    const pack = state.pack;
    if (!pack) return;
    const action = renderAction(behaviour);
    const entry = frameSequenceEntry(pack, action);
    if (!entry) return;
    frames
      .load({
        root: entry.root,
        count: entry.count,
        petIdentityId: pack.petIdentityId || state.pet.petIdentityId || state.pet.id,
        version: pack.version,
        action,
      })
      .catch(() => undefined);
  }

  // Whoever sets or drops the pack calls this, then refills the scheduler's look-ahead.
  packChanged(pack: CustomPack | null): void {
    this.options.state.pack = pack;
    this.options.frames.clear();
    this.preload('idle');
    this.preload('walk');
  }

  dispose(): void {
    this.options.builtIn.stop();
    this.options.playback.invalidate();
  }
}
