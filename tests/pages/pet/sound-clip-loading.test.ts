import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createSoundClip } from '../../../pages/src/pet/browser-ports';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('an interface sound clip', () => {
  it('starts loading only once the pet is up, not while the first frame is on its way', () => {
    const clip = createSoundClip('audio/open.ogg');
    expect(clip.getAttribute('src')).toBeNull();
    vi.advanceTimersByTime(2999);
    expect(clip.getAttribute('src')).toBeNull();
    vi.advanceTimersByTime(1);
    expect(clip.getAttribute('src')).toBe('audio/open.ogg');
  });

  it('loads at once when it is played before then', () => {
    const played = vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
    const clip = createSoundClip('audio/confirm.ogg');
    void clip.play();
    expect(clip.getAttribute('src')).toBe('audio/confirm.ogg');
    expect(played).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(3000);
    expect(clip.getAttribute('src')).toBe('audio/confirm.ogg');
    played.mockRestore();
  });
});
