// The typing reaction: after a burst of hard typing the pet types along and, 2.5 s later, shows a
// caring message that the host has saved into the pet's conversation. At most three a UTC day,
// never the same message twice in a row.

import type { BehaviourMachine } from './behaviour-machine';
import type { Notices } from './notices';
import { panelShowing, type PanelName } from '../model/panels';
import type { PetWindowState } from '../pet-window-state';
import {
  pickUniformly,
  type Invoke,
  type RandomSource,
  type TimerHandle,
  type Timers,
} from '../../shared/ports';
import type { SettingsStorage } from '../model/settings';
import { texts } from '../texts';

export const TYPING_CARE_DAILY_LIMIT = 3;
export const TYPING_CARE_CARD_DELAY_MS = 2500;
export const TYPING_CARE_CARD_MS = 9000;
export const TYPING_MS = 3100;
export const TYPING_CARE_DAY_KEY_PREFIX = 'kittora-typing-care:';
export const TYPING_CARE_LAST_MESSAGE_KEY = 'kittora-typing-care:last-message';

// The panels during which the pet does not interrupt the user.
const PANELS: readonly PanelName[] = ['login', 'petPicker', 'settings', 'about', 'animationReview'];

// The count of the UTC calendar day of the given time, e.g. "kittora-typing-care:2026-03-01".
export function typingCareDayKey(epochMs: number): string {
  return TYPING_CARE_DAY_KEY_PREFIX + new Date(epochMs).toISOString().slice(0, 10);
}

// Milliseconds since the epoch, a hyphen and up to 8 random base-36 characters.
export function typingCareTriggerId(epochMs: number, random: RandomSource): string {
  return `${Math.trunc(epochMs)}-${random().toString(36).slice(2, 10)}`;
}

export function chooseTypingCareMessage(last: string | null, random: RandomSource): string {
  return pickUniformly(
    texts.typingCareMessages.filter((message) => message !== last),
    random,
  );
}

export interface TypingCarePorts {
  state: Pick<
    PetWindowState,
    | 'settings'
    | 'quietForFullscreen'
    | 'openPanel'
    | 'panelUnderMenu'
    | 'notice'
    | 'account'
    | 'pet'
  >;
  machine: Pick<BehaviourMachine, 'enterState' | 'restState' | 'scheduleIdleBehaviour'>;
  notices: Pick<Notices, 'setChatLink' | 'showNotice'>;
  storage: SettingsStorage;
  invoke: Invoke;
  timers: Timers;
  // Milliseconds since the epoch.
  wallClock(): number;
  random: RandomSource;
}

export class TypingCare {
  private readonly ports: TypingCarePorts;
  private lastMessage: string | null = null;
  private cardTimer: TimerHandle | null = null;
  private endTimer: TimerHandle | null = null;
  private inFlight = false;
  private disposed = false;

  constructor(ports: TypingCarePorts) {
    this.ports = ports;
  }

  private get allowed(): boolean {
    const { state } = this.ports;
    return (
      state.settings.typingCare === true &&
      !state.quietForFullscreen &&
      !PANELS.some((panel) => panelShowing(state, panel)) &&
      state.notice.text === '' &&
      state.account.logged_in &&
      state.account.vip &&
      state.pet.id !== ''
    );
  }

  // The host's "typing-intense" event.
  async typingIntense(): Promise<void> {
    if (this.inFlight || !this.allowed) return;
    const { state, storage, invoke, wallClock, random } = this.ports;
    const dayKey = typingCareDayKey(wallClock());
    const shownToday = Number.parseInt(storage.getItem(dayKey) ?? '0', 10) || 0;
    if (shownToday >= TYPING_CARE_DAILY_LIMIT) return;
    const last = this.lastMessage ?? storage.getItem(TYPING_CARE_LAST_MESSAGE_KEY);
    const content = chooseTypingCareMessage(last, random);
    const triggerId = typingCareTriggerId(wallClock(), random);
    let saved: string;
    this.inFlight = true;
    try {
      saved = await invoke('persist_typing_care_message', {
        conversationId: state.pet.id,
        content,
        triggerId,
      });
    } catch {
      // Nothing saved: nothing counted, nothing shown.
      return;
    } finally {
      this.inFlight = false;
    }
    if (this.disposed) return;
    this.lastMessage = saved;
    storage.setItem(TYPING_CARE_LAST_MESSAGE_KEY, saved);
    storage.setItem(dayKey, String(shownToday + 1));
    this.react(saved);
  }

  dispose(): void {
    this.disposed = true;
    this.cancelTimers();
  }

  private react(message: string): void {
    const { machine, notices, timers } = this.ports;
    this.cancelTimers();
    machine.enterState('typing', true);
    this.cardTimer = timers.setTimeout(() => {
      this.cardTimer = null;
      notices.setChatLink();
      notices.showNotice(message, TYPING_CARE_CARD_MS, 'typing-care');
    }, TYPING_CARE_CARD_DELAY_MS);
    this.endTimer = timers.setTimeout(() => {
      this.endTimer = null;
      machine.enterState(machine.restState(), true);
      machine.scheduleIdleBehaviour();
    }, TYPING_MS);
  }

  private cancelTimers(): void {
    const { timers } = this.ports;
    if (this.cardTimer !== null) timers.clearTimeout(this.cardTimer);
    if (this.endTimer !== null) timers.clearTimeout(this.endTimer);
    this.cardTimer = null;
    this.endTimer = null;
  }
}
