// The signed-in user's account: loaded from the host at start-up and after a sign-in, retried a
// few times when the host cannot answer.

import type { DesktopUser } from '../../shared/host';
import { signedOutAccount, type PetWindowState } from '../pet-window-state';
import type { Invoke, TimerHandle, Timers } from '../../shared/ports';

export const ACCOUNT_RETRY_STEP_MS = 1200;
export const ACCOUNT_MAX_RETRIES = 4;

export type AccountOutcome = 'signed-in' | 'signed-out' | 'failed';

export interface AccountPorts {
  state: Pick<PetWindowState, 'account'>;
  invoke: Invoke;
  timers: Timers;
  // What the rest of the window does with the answer.
  signedIn(account: DesktopUser): void;
  signedOut(): void;
}

export class Account {
  private readonly ports: AccountPorts;
  private retryTimer: TimerHandle | null = null;
  // Guards against an older load's answer arriving after a newer one.
  private loadGeneration = 0;

  constructor(ports: AccountPorts) {
    this.ports = ports;
  }

  get current(): DesktopUser {
    return this.ports.state.account;
  }

  get signedIn(): boolean {
    return this.current.logged_in;
  }

  get vip(): boolean {
    return this.current.logged_in && this.current.vip;
  }

  // Answers once the first attempt has answered; retries go on by themselves.
  load(): Promise<AccountOutcome> {
    this.cancelRetry();
    return this.attempt(0);
  }

  // A signed-in call failed, perhaps because the service revoked the sign-in. Asks the host,
  // whose profile call signs out when the service refuses the token; only a signed-out answer
  // changes anything, so a call that keeps failing for another reason cannot loop through here.
  async recheck(): Promise<void> {
    if (!this.signedIn) return;
    const generation = this.loadGeneration;
    let account: DesktopUser;
    try {
      account = await this.ports.invoke('current_desktop_user');
    } catch {
      return;
    }
    if (account.logged_in || !this.signedIn || generation !== this.loadGeneration) return;
    this.cancelRetry();
    this.becomeSignedOut();
  }

  // Set from a sign-in the host has just confirmed, before the full record is loaded.
  assumeSignedIn(uid: string | null, defaultNickname: string): void {
    const previous = this.ports.state.account;
    this.ports.state.account = {
      ...previous,
      logged_in: true,
      uid: uid || previous.uid || '',
      nickname: previous.nickname || defaultNickname,
    };
  }

  dispose(): void {
    this.loadGeneration += 1;
    this.cancelRetry();
  }

  private async attempt(retriesSoFar: number): Promise<AccountOutcome> {
    const generation = ++this.loadGeneration;
    let account: DesktopUser;
    try {
      account = await this.ports.invoke('current_desktop_user');
    } catch {
      if (generation !== this.loadGeneration) return 'failed';
      // After the last retry the record keeps what it held.
      if (retriesSoFar < ACCOUNT_MAX_RETRIES) {
        this.retryTimer = this.ports.timers.setTimeout(
          () => {
            this.retryTimer = null;
            void this.attempt(retriesSoFar + 1);
          },
          ACCOUNT_RETRY_STEP_MS * (retriesSoFar + 1),
        );
      }
      return 'failed';
    }
    if (generation !== this.loadGeneration) return 'failed';
    this.cancelRetry();
    if (!account.logged_in) {
      this.becomeSignedOut();
      return 'signed-out';
    }
    this.ports.state.account = { ...account };
    this.ports.signedIn(account);
    return 'signed-in';
  }

  private becomeSignedOut(): void {
    this.ports.state.account = signedOutAccount();
    this.ports.signedOut();
  }

  private cancelRetry(): void {
    if (this.retryTimer !== null) this.ports.timers.clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }
}
