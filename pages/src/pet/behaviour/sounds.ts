// The short interface sounds of the pet window; each clip has its own player, loaded once.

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
  private readonly clips: Record<SoundName, SoundClip>;

  constructor(options: SoundBoardOptions) {
    this.options = options;
    this.clips = {
      confirm: options.createClip(SOUND_SOURCES.confirm),
      open: options.createClip(SOUND_SOURCES.open),
      close: options.createClip(SOUND_SOURCES.close),
    };
  }

  play(name: SoundName, volume = DEFAULT_SOUND_VOLUME): void {
    if (!this.options.enabled()) return;
    const clip = this.clips[name];
    try {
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
