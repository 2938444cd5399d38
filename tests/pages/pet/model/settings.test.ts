import { describe, expect, it } from 'vitest';

import {
  defaultSettings,
  loadSettings,
  SETTINGS_STORAGE_KEY,
  SOUND_DEFAULT_OFF_MARKER_KEY,
} from '../../../../pages/src/pet/model/settings';

function storage(entries: Record<string, string> = {}) {
  const items = new Map(Object.entries(entries));
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
  };
}

describe('the pet window settings', () => {
  it('start from the defaults when nothing is stored', () => {
    const stored = storage({ [SOUND_DEFAULT_OFF_MARKER_KEY]: 'applied' });
    expect(loadSettings(stored)).toEqual(defaultSettings());
    expect(defaultSettings()).toMatchObject({
      petSize: 'standard',
      soundEffects: false,
      alwaysOnTop: true,
      typingCare: true,
      windowInteraction: false,
      windowInteractionFrequency: 'standard',
    });
  });

  it('overlay the stored record, keep unknown keys, drop "coat" and keep window interaction off', () => {
    const stored = storage({
      [SOUND_DEFAULT_OFF_MARKER_KEY]: 'applied',
      [SETTINGS_STORAGE_KEY]: JSON.stringify({
        petSize: 'large',
        soundEffects: true,
        windowInteraction: true,
        coat: 'tabby',
        futureOption: 3,
      }),
    });
    const settings = loadSettings(stored);
    expect(settings).toMatchObject({
      petSize: 'large',
      soundEffects: true,
      windowInteraction: false,
      futureOption: 3,
    });
    expect(settings).not.toHaveProperty('coat');
  });

  it.each(['{not json', '[1,2]', '"text"', 'null'])('fall back to the defaults for %s', (text) => {
    const stored = storage({
      [SOUND_DEFAULT_OFF_MARKER_KEY]: 'applied',
      [SETTINGS_STORAGE_KEY]: text,
    });
    expect(loadSettings(stored)).toEqual(defaultSettings());
  });

  it('switch sounds off once for records from before sounds were off by default', () => {
    const stored = storage({ [SETTINGS_STORAGE_KEY]: JSON.stringify({ soundEffects: true }) });
    expect(loadSettings(stored).soundEffects).toBe(false);
    expect(stored.items.get(SOUND_DEFAULT_OFF_MARKER_KEY)).toBe('applied');
    expect(JSON.parse(stored.items.get(SETTINGS_STORAGE_KEY)!)).toMatchObject({
      soundEffects: false,
      windowInteraction: false,
    });
    // The user turns them on again; that survives the next start.
    stored.items.set(SETTINGS_STORAGE_KEY, JSON.stringify({ soundEffects: true }));
    expect(loadSettings(stored).soundEffects).toBe(true);
  });
});
