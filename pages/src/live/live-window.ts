// The live window's behaviour: the camera list, choosing a camera, HLS playback with a snapshot
// fallback, and the periodic refresh. It changes `state` (the component makes it reactive) and
// reaches the video element only through `player`.

import type { LiveCameraItem, invoke as hostInvoke } from '../shared/host';
import type { TimerHandle, Timers } from '../shared/ports';
import { texts } from './texts';

export const SNAPSHOT_INTERVAL_MS = 1200;
export const REFRESH_INTERVAL_MS = 15_000;
export const LOGIN_RETRY_DELAY_MS = 1200;

export interface LiveState {
  cameras: LiveCameraItem[];
  selectedId: string;
  // Exactly one of the player card's views shows.
  view: 'video' | 'snapshot' | 'overlay';
  overlay: { title: string; detail: string; retry: boolean };
  snapshotUrl: string;
  status: string;
}

export function createLiveState(): LiveState {
  return {
    cameras: [],
    selectedId: '',
    view: 'overlay',
    overlay: { title: texts.readingCameras, detail: '', retry: false },
    snapshotUrl: '',
    status: texts.preparing,
  };
}

export interface LivePlayer {
  // Muted playback of the stream; settles when playing has started or has failed.
  play(hlsUrl: string): Promise<void>;
  // Stops the video and drops its source.
  stop(): void;
}

export interface LivePorts {
  invoke: typeof hostInvoke;
  timers: Timers;
  // Ms since the epoch.
  now: () => number;
  player: LivePlayer;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// A fresh address each time, so the image is fetched again rather than read from the cache.
export function snapshotAddress(snapshotUrl: string, now: number): string {
  return `${snapshotUrl}${snapshotUrl.includes('?') ? '&' : '?'}t=${now}`;
}

export function pickCamera(
  cameras: readonly LiveCameraItem[],
  previous: string,
): LiveCameraItem | undefined {
  return (
    cameras.find((camera) => previous !== '' && camera.cameraId === previous) ??
    cameras.find((camera) => camera.online) ??
    cameras[0]
  );
}

export class LiveWindow {
  // Raised at every selection, so a late playback answer for an earlier one is dropped.
  private selectionGeneration = 0;
  private snapshotTimer: TimerHandle | null = null;
  private refreshTimer: TimerHandle | null = null;
  private loginRetryUsed = false;
  private disposed = false;

  constructor(
    readonly state: LiveState,
    private readonly ports: LivePorts,
  ) {}

  start(): Promise<void> {
    this.refreshTimer = this.ports.timers.setInterval(
      () => void this.periodicRefresh(),
      REFRESH_INTERVAL_MS,
    );
    return this.refresh();
  }

  dispose(): void {
    this.disposed = true;
    this.selectionGeneration += 1;
    if (this.refreshTimer !== null) this.ports.timers.clearInterval(this.refreshTimer);
    this.refreshTimer = null;
    this.stopSnapshots();
    this.ports.player.stop();
  }

  private stopSnapshots(): void {
    if (this.snapshotTimer === null) return;
    this.ports.timers.clearInterval(this.snapshotTimer);
    this.snapshotTimer = null;
  }

  private showOverlay(title: string, detail: string, retry: boolean): void {
    this.stopSnapshots();
    this.ports.player.stop();
    this.state.view = 'overlay';
    this.state.overlay = { title, detail, retry };
  }

  private showSnapshots(camera: LiveCameraItem): void {
    this.stopSnapshots();
    this.ports.player.stop();
    const base = camera.snapshotUrl;
    this.state.snapshotUrl = snapshotAddress(base, this.ports.now());
    this.state.view = 'snapshot';
    this.state.status = camera.cameraName + texts.liveSuffix;
    this.snapshotTimer = this.ports.timers.setInterval(() => {
      this.state.snapshotUrl = snapshotAddress(base, this.ports.now());
    }, SNAPSHOT_INTERVAL_MS);
  }

  private selectedCamera(): LiveCameraItem | undefined {
    return this.state.cameras.find((camera) => camera.cameraId === this.state.selectedId);
  }

  async select(cameraId: string): Promise<void> {
    if (this.disposed) return;
    this.stopSnapshots();
    const generation = ++this.selectionGeneration;
    this.state.selectedId = cameraId;
    const camera = this.selectedCamera();
    if (!camera || !camera.online) {
      this.state.status = texts.offlineStatus;
      this.showOverlay(texts.offlineTitle, texts.offlineDetail, true);
      return;
    }
    this.state.status = texts.connectingStatus + camera.cameraName;
    this.showOverlay(texts.connectingTitle, '', false);
    try {
      const playback = await this.ports.invoke('get_live_camera_playback', {
        cameraId: camera.cameraId,
      });
      if (generation !== this.selectionGeneration) return;
      this.state.snapshotUrl = playback.snapshotUrl;
      this.state.view = 'video';
      await this.ports.player.play(playback.hlsUrl);
    } catch {
      if (generation === this.selectionGeneration) this.showSnapshots(camera);
    }
  }

  // The video element reports that it plays.
  onPlaying(): void {
    const camera = this.selectedCamera();
    if (this.state.view === 'video' && camera)
      this.state.status = camera.cameraName + texts.liveSuffix;
  }

  // The video element reports a playback error, at any time.
  onPlaybackError(): void {
    const camera = this.selectedCamera();
    if (this.state.view === 'video' && camera) this.showSnapshots(camera);
  }

  async refresh(): Promise<void> {
    if (this.disposed) return;
    // Whatever was being connected is superseded by this refresh.
    this.selectionGeneration += 1;
    this.state.status = texts.refreshing;
    this.showOverlay(texts.readingCameras, '', false);
    let cameras: LiveCameraItem[];
    try {
      cameras = await this.ports.invoke('list_live_cameras');
    } catch (error) {
      const message = messageOf(error);
      this.state.cameras = [];
      this.state.status = texts.serviceDownStatus;
      this.showOverlay(texts.serviceDownTitle, message, true);
      // Right after start-up the login may still be loading: one more try, once per window.
      if (!this.loginRetryUsed && message.includes(texts.signInFirst)) {
        this.loginRetryUsed = true;
        this.ports.timers.setTimeout(() => void this.refresh(), LOGIN_RETRY_DELAY_MS);
      }
      return;
    }
    if (this.disposed) return;
    this.state.cameras = cameras;
    const camera = pickCamera(cameras, this.state.selectedId);
    if (!camera) {
      this.state.status = texts.noCamerasStatus;
      this.showOverlay(texts.noCamerasTitle, texts.noCamerasDetail, true);
      return;
    }
    await this.select(camera.cameraId);
  }

  async periodicRefresh(): Promise<void> {
    if (this.disposed) return;
    let cameras: LiveCameraItem[];
    try {
      cameras = await this.ports.invoke('list_live_cameras');
    } catch (error) {
      if (this.disposed) return;
      this.state.status = texts.loginExpiredStatus;
      this.showOverlay(texts.loginExpiredTitle, messageOf(error), false);
      return;
    }
    if (this.disposed) return;
    this.state.cameras = cameras;
    if (cameras.length === 0) {
      this.state.selectedId = '';
      this.state.status = texts.noCamerasStatus;
      this.showOverlay(texts.noCamerasTitle, texts.noCamerasDetail, true);
      return;
    }
    // A camera that plays, or shows snapshots, is left alone.
    if (this.state.selectedId === '' || this.state.view === 'overlay') {
      const camera = pickCamera(cameras, this.state.selectedId);
      if (camera) await this.select(camera.cameraId);
    }
  }

  // A camera no longer listed (after a failed list) is found again by a refresh.
  retry(): Promise<void> {
    return this.selectedCamera() ? this.select(this.state.selectedId) : this.refresh();
  }
}

// The parts the page cannot work without; answers the names of those missing.
export const REQUIRED_LIVE_NODES = {
  cameraRow: '[data-live="cameras"]',
  player: 'video[data-live="video"]',
  snapshot: 'img[data-live="snapshot"]',
  overlay: '[data-live="overlay"]',
} as const;

export function missingLiveNodes(root: ParentNode): string[] {
  return Object.entries(REQUIRED_LIVE_NODES)
    .filter(([, selector]) => root.querySelector(selector) === null)
    .map(([name]) => name);
}
