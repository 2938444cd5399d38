import { describe, expect, it } from 'vitest';

import { SoundBoard, type SoundClip } from '../../../../pages/src/pet/behaviour/sounds';

class FakeClip implements SoundClip {
  volume = 1;
  currentTime = 0;
  playing = false;
  log: string[] = [];
  constructor(
    readonly source: string,
    private readonly refuse: 'throw' | 'reject' | null,
  ) {}
  play(): Promise<void> {
    this.log.push(`play from ${this.currentTime} at ${this.volume}`);
    if (this.refuse === 'throw') throw new Error('no audio device');
    if (this.refuse === 'reject') return Promise.reject(new Error('NotAllowedError'));
    this.playing = true;
    return Promise.resolve();
  }
  pause(): void {
    this.playing = false;
  }
}

function setUp(refuse: 'throw' | 'reject' | null = null) {
  let enabled = true;
  const clips = new Map<string, FakeClip>();
  const board = new SoundBoard({
    createClip: (source) => {
      const clip = new FakeClip(source, refuse);
      clips.set(source, clip);
      return clip;
    },
    enabled: () => enabled,
  });
  return { board, clips, setEnabled: (on: boolean) => (enabled = on) };
}

describe('interface sounds', () => {
  it('loads no clip before one plays, then each clip once', () => {
    const { board, clips, setEnabled } = setUp();
    setEnabled(false);
    board.play('open');
    board.silenceAll();
    expect([...clips.keys()]).toEqual([]);
    setEnabled(true);
    board.play('open');
    board.play('confirm');
    const open = clips.get('audio/open.ogg');
    board.play('open');
    expect([...clips.keys()]).toEqual(['audio/open.ogg', 'audio/confirm.ogg']);
    expect(clips.get('audio/open.ogg')).toBe(open);
  });

  it('plays a clip from the start at the given volume, 0.25 unless given', () => {
    const { board, clips } = setUp();
    board.play('open', 0.16);
    const open = clips.get('audio/open.ogg')!;
    open.currentTime = 0.3;
    board.play('open');
    expect(open.log).toEqual(['play from 0 at 0.16', 'play from 0 at 0.25']);
  });

  it('lets two different clips sound together', () => {
    const { board, clips } = setUp();
    board.play('confirm', 0.2);
    board.play('close', 0.12);
    expect(clips.get('audio/confirm.ogg')!.playing).toBe(true);
    expect(clips.get('audio/close.ogg')!.playing).toBe(true);
  });

  it('plays nothing with sound effects off, and silences everything when they go off', () => {
    const { board, clips, setEnabled } = setUp();
    board.play('confirm');
    const confirm = clips.get('audio/confirm.ogg')!;
    confirm.currentTime = 0.4;
    setEnabled(false);
    board.silenceAll();
    expect(confirm.playing).toBe(false);
    expect(confirm.currentTime).toBe(0);
    board.play('open');
    expect(clips.get('audio/open.ogg')).toBeUndefined();
  });

  it.each(['throw', 'reject'] as const)('skips a clip the platform refuses to play (%s)', (how) => {
    const { board } = setUp(how);
    expect(() => board.play('confirm')).not.toThrow();
  });
});
