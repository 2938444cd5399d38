// The two speech notices above the pet: the interaction notice (any part of the pet window may
// show one; a chat-link notice opens the chat when clicked) and the switch notice of pet selection.

import type { NoticeKind, PetWindowState } from '../pet-window-state';
import type { TimerHandle, Timers } from '../../shared/ports';

export const DEFAULT_NOTICE_MS = 2200;

export interface NoticesOptions {
  state: Pick<PetWindowState, 'notice' | 'switchNotice'>;
  timers: Timers;
}

export class Notices {
  private readonly options: NoticesOptions;
  private clearTimer: TimerHandle | null = null;
  private switchClearTimer: TimerHandle | null = null;

  constructor(options: NoticesOptions) {
    this.options = options;
  }

  // Writers that want the notice to open the chat call this just before showNotice.
  setChatLink(): void {
    this.options.state.notice.chatLink = true;
  }

  showNotice(text: string, durationMs = DEFAULT_NOTICE_MS, kind: NoticeKind = 'default'): void {
    const { notice } = this.options.state;
    this.cancelClear();
    notice.kind = kind;
    notice.text = text;
    this.clearTimer = this.options.timers.setTimeout(() => {
      this.clearTimer = null;
      this.clearNotice();
    }, durationMs);
  }

  // A plain bubble: it replaces whatever shows and opens nothing when clicked.
  showPlainNotice(text: string, durationMs = DEFAULT_NOTICE_MS): void {
    this.options.state.notice.chatLink = false;
    this.showNotice(text, durationMs, 'default');
  }

  cancelClear(): void {
    if (this.clearTimer !== null) this.options.timers.clearTimeout(this.clearTimer);
    this.clearTimer = null;
  }

  // Clicking a chat-link notice takes the user to the chat; other notices ignore the click.
  click(openChat: () => void): void {
    if (!this.options.state.notice.chatLink) return;
    this.cancelClear();
    this.clearNotice();
    openChat();
  }

  setSwitchNotice(text: string, clearAfterMs: number): void {
    const { timers, state } = this.options;
    if (this.switchClearTimer !== null) timers.clearTimeout(this.switchClearTimer);
    state.switchNotice = text;
    this.switchClearTimer = timers.setTimeout(() => {
      this.switchClearTimer = null;
      state.switchNotice = '';
    }, clearAfterMs);
  }

  dispose(): void {
    this.cancelClear();
    if (this.switchClearTimer !== null) this.options.timers.clearTimeout(this.switchClearTimer);
    this.switchClearTimer = null;
  }

  private clearNotice(): void {
    const { notice } = this.options.state;
    notice.text = '';
    notice.kind = 'default';
    notice.chatLink = false;
  }
}
