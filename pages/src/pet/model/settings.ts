// The pet window's settings record, kept in the pages' shared local storage. The settings dialog
// edits and applies it; until then the pet reads it as stored, over these defaults.

export interface PetSettings {
  autostart: boolean;
  petSize: string;
  alwaysOnTop: boolean;
  realtimeAlerts: boolean;
  confirmedAlerts: boolean;
  otherPetAlerts: boolean;
  quietHours: boolean;
  quietStart: string;
  quietEnd: string;
  soundEffects: boolean;
  typingCare: boolean;
  windowInteraction: boolean;
  windowInteractionFrequency: string;
  // Keys written by other versions are kept as they are.
  [key: string]: unknown;
}

export const SETTINGS_STORAGE_KEY = 'kittora-desktop-settings';
export const SOUND_DEFAULT_OFF_MARKER_KEY = 'kittora-sound-default-off-v1';

export function defaultSettings(): PetSettings {
  return {
    autostart: false,
    petSize: 'standard',
    alwaysOnTop: true,
    realtimeAlerts: true,
    confirmedAlerts: true,
    otherPetAlerts: true,
    quietHours: false,
    quietStart: '22:00',
    quietEnd: '08:00',
    soundEffects: false,
    typingCare: true,
    windowInteraction: false,
    windowInteractionFrequency: 'standard',
  };
}

export type SettingsStorage = Pick<Storage, 'getItem' | 'setItem'>;

// Defaults overlaid with the stored record; window interaction is always off in this window.
// Sounds were once on by default: the first load after that changed switches them off once.
export function loadSettings(storage: SettingsStorage): PetSettings {
  try {
    const stored: unknown = JSON.parse(storage.getItem(SETTINGS_STORAGE_KEY) ?? '{}');
    if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) {
      throw new Error('the stored settings are not a record');
    }
    const settings: PetSettings = { ...defaultSettings(), ...(stored as Record<string, unknown>) };
    delete settings.coat;
    settings.windowInteraction = false;
    if (storage.getItem(SOUND_DEFAULT_OFF_MARKER_KEY) !== 'applied') {
      settings.soundEffects = false;
      storage.setItem(SOUND_DEFAULT_OFF_MARKER_KEY, 'applied');
      storage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(settings));
    }
    return settings;
  } catch {
    return defaultSettings();
  }
}
