// The QR-code login dialog, require-login, and the context menu's "问问宠物".

import type { LoginSession } from '../../shared/host';
import type { Account } from '../selection/account';
import type { Notices } from '../behaviour/notices';
import { PanelController, type PanelPort } from '../model/panels';
import type { PetControls } from '../model/pet-controls';
import type { PetWindowState } from '../pet-window-state';
import type { Invoke, TimerHandle, Timers } from '../../shared/ports';
import { texts } from '../texts';

export const QR_POLL_INTERVAL_MS = 1800;
export const SIGN_IN_FIRST_NOTICE_MS = 2200;
export const VIP_REQUIRED_NOTICE_MS = 3600;

// The answers of poll_qr_login that end the session for good.
const SPENT_STATUSES = new Set(['expired', 'consumed']);

export interface LoginFlowPorts {
  panel: PanelPort;
  state: Pick<PetWindowState, 'login'>;
  pet: Pick<PetControls, 'closeMenu'>;
  account: Pick<Account, 'signedIn' | 'vip' | 'assumeSignedIn' | 'load'>;
  notices: Pick<Notices, 'showPlainNotice'>;
  invoke: Invoke;
  timers: Timers;
  // The session's address as a QR code, a PNG data address.
  encodeQr(content: string): Promise<string>;
  startWindowDrag(): void;
}

export class LoginFlow extends PanelController {
  private readonly ports: LoginFlowPorts;
  private session: LoginSession | null = null;
  private pollTimer: TimerHandle | null = null;
  private failedPolls = 0;
  private requestInFlight = false;
  // Guards a session's answers and polls against a newer session or a closed dialog.
  private sessionGeneration = 0;

  constructor(ports: LoginFlowPorts) {
    super(ports.panel);
    this.ports = ports;
  }

  // Polls that failed in a row for the session on show.
  get failedPollCount(): number {
    return this.failedPolls;
  }

  // Every opening asks the host for a new session, unless one is already on its way.
  override open(): void {
    this.ports.pet.closeMenu();
    this.panel.show();
    if (this.requestInFlight) return;
    void this.startSession();
  }

  override close(): void {
    this.stopPolling();
    this.session = null;
    this.sessionGeneration += 1;
    this.requestInFlight = false;
    super.close();
  }

  // Signed in: go on. Signed out: say so and open the dialog.
  requireLogin(): boolean {
    if (this.ports.account.signedIn) return true;
    this.ports.pet.closeMenu();
    this.ports.notices.showPlainNotice(texts.signInFirst, SIGN_IN_FIRST_NOTICE_MS);
    this.open();
    return false;
  }

  askPet(): void {
    if (!this.requireLogin()) return;
    this.ports.pet.closeMenu();
    if (!this.ports.account.vip) {
      this.ports.notices.showPlainNotice(texts.vipRequired, VIP_REQUIRED_NOTICE_MS);
      return;
    }
    // A chat window that does not open leaves nothing to tell the user.
    this.ports.invoke('open_pet_chat_window').catch(() => undefined);
  }

  // A press on the dialog away from its controls moves the whole pet window.
  pressDialog(button: number, onControl: boolean): void {
    if (button === 0 && !onControl) this.ports.startWindowDrag();
  }

  dispose(): void {
    this.stopPolling();
    this.sessionGeneration += 1;
  }

  private async startSession(): Promise<void> {
    const { state, invoke, encodeQr } = this.ports;
    const generation = ++this.sessionGeneration;
    this.stopPolling();
    this.failedPolls = 0;
    this.session = null;
    state.login = { loading: true, error: '', qrImage: '', displayCode: '' };
    this.requestInFlight = true;
    let session: LoginSession;
    let image: string;
    try {
      session = await invoke('start_qr_login');
      image = await encodeQr(session.qr_content);
    } catch (error) {
      if (generation !== this.sessionGeneration) return;
      this.requestInFlight = false;
      state.login = { loading: false, error: messageOf(error), qrImage: '', displayCode: '' };
      return;
    }
    if (generation !== this.sessionGeneration) return;
    this.requestInFlight = false;
    this.session = session;
    state.login = { loading: false, error: '', qrImage: image, displayCode: session.display_code };
    this.schedulePoll(generation);
  }

  private schedulePoll(generation: number): void {
    this.stopPolling();
    this.pollTimer = this.ports.timers.setTimeout(() => {
      this.pollTimer = null;
      void this.poll(generation);
    }, QR_POLL_INTERVAL_MS);
  }

  private async poll(generation: number): Promise<void> {
    const { session } = this;
    // Polling goes on only while the dialog shows its session.
    if (!session || !this.isOpen || generation !== this.sessionGeneration) return;
    let status: string;
    let uid: string | null;
    try {
      ({ status, uid } = await this.ports.invoke('poll_qr_login', {
        sessionId: session.session_id,
        pollToken: session.poll_token,
      }));
    } catch {
      if (generation !== this.sessionGeneration) return;
      // The service may be back at the next poll; there is no limit while the dialog shows.
      this.failedPolls += 1;
      this.schedulePoll(generation);
      return;
    }
    if (generation !== this.sessionGeneration) return;
    this.failedPolls = 0;
    this.ports.state.login.error = '';
    if (status === 'authorized') {
      this.ports.account.assumeSignedIn(uid, texts.login.defaultNickname);
      this.close();
      void this.ports.account.load();
    } else if (SPENT_STATUSES.has(status)) {
      this.session = null;
      this.ports.state.login.error = texts.login.expired;
    } else {
      this.schedulePoll(generation);
    }
  }

  private stopPolling(): void {
    if (this.pollTimer !== null) this.ports.timers.clearTimeout(this.pollTimer);
    this.pollTimer = null;
  }
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
