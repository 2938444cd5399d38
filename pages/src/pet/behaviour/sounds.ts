// The short interface sounds of the pet window; each clip has its own player, made the first time
// it plays. Sound effects are off by default, and a clip loaded starts the web view's media stack
// (several MiB held for the whole run), so a pet that never plays a sound never loads one.

export type SoundName = 'confirm' | 'open' | 'close';

export const SOUND_SOURCES: Readonly<Record<SoundName, string>> = {
  confirm: 'audio/confirm.ogg',
  open: 'audio/open.ogg',
  close: 'audio/close.ogg',
};

export const DEFAULT_SOUND_VOLUME = 0.25;

// The parts of an audio element a clip needs.
export interface SoundClip {
  volume: number;
  currentTime: number;
  play(): Promise<void> | void;
  pause(): void;
}

export interface SoundBoardOptions {
  createClip(source: string): SoundClip;
  // The soundEffects setting.
  enabled(): boolean;
}

export class SoundBoard {
  private readonly options: SoundBoardOptions;
  private readonly clips: Partial<Record<SoundName, SoundClip>> = {};

  constructor(options: SoundBoardOptions) {
    this.options = options;
  }

  play(name: SoundName, volume = DEFAULT_SOUND_VOLUME): void {
    if (!this.options.enabled()) return;
    try {
      const clip = (this.clips[name] ??= this.options.createClip(SOUND_SOURCES[name]));
      clip.pause();
      clip.currentTime = 0;
      clip.volume = volume;
      const playing = clip.play();
      // The platform may refuse to play (no audio device, autoplay rules): the pet stays quiet.
      if (playing) playing.catch(() => undefined);
    } catch {
      // Same: a sound that cannot play is skipped.
    }
  }

  // Sounds switched off: nothing keeps sounding.
  silenceAll(): void {
    for (const clip of Object.values(this.clips)) {
      try {
        clip.pause();
        clip.currentTime = 0;
      } catch {
        // A clip that never loaded has nothing to stop.
      }
    }
  }
}
