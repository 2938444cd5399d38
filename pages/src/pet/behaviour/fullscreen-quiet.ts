// While another application is fullscreen the pet leaves the top of the window stack and starts
// nothing by itself; the host is asked every 10 s.

import type { BehaviourMachine } from './behaviour-machine';
import type { PetWindowState } from '../pet-window-state';
import type { Invoke, TimerHandle, Timers } from '../../shared/ports';

export const FULLSCREEN_CHECK_MS = 10_000;

export interface FullscreenQuietPorts {
  state: Pick<PetWindowState, 'quietForFullscreen' | 'settings'>;
  machine: Pick<
    BehaviourMachine,
    'enterState' | 'restState' | 'stopIdleScheduler' | 'scheduleIdleBehaviour'
  >;
  invoke: Invoke;
  timers: Timers;
}

export class FullscreenQuiet {
  private readonly ports: FullscreenQuietPorts;
  private checkTimer: TimerHandle | null = null;
  private disposed = false;

  constructor(ports: FullscreenQuietPorts) {
    this.ports = ports;
  }

  // Checks once now, without waiting, and then every 10 s.
  start(): void {
    if (this.disposed || this.checkTimer !== null) return;
    void this.check();
    this.checkTimer = this.ports.timers.setInterval(() => void this.check(), FULLSCREEN_CHECK_MS);
  }

  async check(): Promise<void> {
    const { state, machine, invoke } = this.ports;
    let quiet: boolean;
    try {
      const answer = await invoke('should_quiet_for_fullscreen');
      if (typeof answer !== 'boolean') return;
      quiet = answer;
    } catch {
      // The previous answer stands.
      return;
    }
    if (this.disposed || quiet === state.quietForFullscreen) return;
    state.quietForFullscreen = quiet;
    const onTop = !quiet && state.settings.alwaysOnTop !== false;
    invoke('set_always_on_top', { enabled: onTop }).catch(() => undefined);
    if (quiet) {
      machine.stopIdleScheduler();
      machine.enterState(machine.restState(), true);
    } else {
      machine.scheduleIdleBehaviour();
    }
  }

  dispose(): void {
    this.disposed = true;
    if (this.checkTimer !== null) this.ports.timers.clearInterval(this.checkTimer);
    this.checkTimer = null;
  }
}
