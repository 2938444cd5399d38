// A double-click on the pet pets or teases it: it reacts with a short behaviour and a line of
// speech, never the same reaction twice in a row, and returns to rest after 3.2 s.

import type { BehaviourMachine } from './behaviour-machine';
import type { Notices } from './notices';
import {
  pickUniformly,
  type RandomSource,
  type TimerHandle,
  type Timers,
} from '../../shared/ports';
import type { SoundBoard } from './sounds';
import { texts } from '../texts';

export const REACTION_MS = 3200;
export const REACTION_SOUND_VOLUME = 0.2;

export type ReactionBehaviour = keyof typeof texts.reactions;

export const REACTION_BEHAVIOURS: readonly ReactionBehaviour[] = ['happy', 'roam', 'curious'];

export function pickReaction(
  last: ReactionBehaviour | null,
  random: RandomSource,
): ReactionBehaviour {
  return pickUniformly(
    REACTION_BEHAVIOURS.filter((behaviour) => behaviour !== last),
    random,
  );
}

export interface DoubleClickReactionsOptions {
  machine: Pick<
    BehaviourMachine,
    'enterState' | 'restState' | 'scheduleIdleBehaviour' | 'cancelBehaviourEnd'
  >;
  notices: Pick<Notices, 'cancelClear' | 'showPlainNotice'>;
  sounds: Pick<SoundBoard, 'play'>;
  timers: Timers;
  random: RandomSource;
}

export class DoubleClickReactions {
  private readonly options: DoubleClickReactionsOptions;
  private last: ReactionBehaviour | null = null;
  // The reaction ends on its own timer: a notice shown by someone else meanwhile replaces the
  // message but does not keep the pet in its reaction.
  private endTimer: TimerHandle | null = null;

  constructor(options: DoubleClickReactionsOptions) {
    this.options = options;
  }

  get lastReaction(): ReactionBehaviour | null {
    return this.last;
  }

  react(): ReactionBehaviour {
    const { machine, notices, sounds, timers, random } = this.options;
    notices.cancelClear();
    machine.cancelBehaviourEnd();
    this.cancelEnd();

    const behaviour = pickReaction(this.last, random);
    this.last = behaviour;
    machine.enterState(behaviour, true);
    sounds.play('confirm', REACTION_SOUND_VOLUME);
    notices.showPlainNotice(pickUniformly(texts.reactions[behaviour], random), REACTION_MS);

    this.endTimer = timers.setTimeout(() => {
      this.endTimer = null;
      machine.enterState(machine.restState(), true);
      machine.scheduleIdleBehaviour();
    }, REACTION_MS);
    return behaviour;
  }

  dispose(): void {
    this.cancelEnd();
  }

  private cancelEnd(): void {
    if (this.endTimer !== null) this.options.timers.clearTimeout(this.endTimer);
    this.endTimer = null;
  }
}
