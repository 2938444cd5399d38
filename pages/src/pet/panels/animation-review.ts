// The animation review: the user plays each of the nine actions of the current pet's custom pack
// in a loop to check it.

import type { BehaviourMachine } from '../behaviour/behaviour-machine';
import { REVIEW_STATES, type BehaviourStateName } from '../model/behaviour-table';
import { PanelController, type PanelPort } from '../model/panels';
import type { PetWindowState } from '../pet-window-state';
import { texts } from '../texts';

export interface AnimationReviewPorts {
  panel: PanelPort;
  state: Pick<PetWindowState, 'pack' | 'pet' | 'reviewState' | 'settingsDialog'>;
  machine: Pick<BehaviourMachine, 'enterState' | 'stopIdleScheduler' | 'scheduleIdleBehaviour'>;
}

export class AnimationReview extends PanelController {
  private readonly ports: AnimationReviewPorts;

  constructor(ports: AnimationReviewPorts) {
    super(ports.panel);
    this.ports = ports;
  }

  override open(): void {
    const { state, machine } = this.ports;
    if (!state.pack || !state.pet.id) {
      state.settingsDialog.error = texts.settings.packNotReady;
      return;
    }
    // Takes the settings dialog's place, without its closing sound.
    state.reviewState = 'idle';
    super.open();
    machine.stopIdleScheduler();
    machine.enterState('idle', true);
  }

  // Nothing ends the chosen state while the panel shows, so the action keeps looping.
  play(name: BehaviourStateName): void {
    if (!this.isOpen || !REVIEW_STATES.includes(name)) return;
    this.ports.state.reviewState = name;
    this.ports.machine.enterState(name, true);
  }

  finish(): void {
    if (!this.isOpen) return;
    super.close();
    this.ports.machine.enterState('idle', true);
    this.ports.machine.scheduleIdleBehaviour();
  }

  override close(): void {
    this.finish();
  }
}
