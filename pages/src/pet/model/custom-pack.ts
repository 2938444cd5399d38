// A pet's custom animation pack as the renderer holds it, and the frame-sequence entries in it.

import type { CustomAnimationSet } from '../../shared/host';
import { behaviourOf, type CustomAction } from './behaviour-table';

export interface CustomPack {
  petIdentityId: string;
  version: string;
  jobId: string;
  // Action name to an address the page may load (frame sequences keep their "#frames=" suffix).
  actions: Record<string, string>;
  frameActions: Record<string, string>;
}

export interface FrameSequenceEntry {
  root: string;
  count: number;
  // Read but not used: playback always runs at 24 frames per second.
  fps: number;
}

const FRAMES_MARKER = '#frames=';

function isWebAddress(value: string): boolean {
  return /^https?:\/\//i.test(value);
}

function convertFramesRoot(value: string, convertFileSrc: (path: string) => string): string {
  const at = value.indexOf(FRAMES_MARKER);
  return convertFileSrc(value.slice(0, at)) + value.slice(at);
}

function textEntries(record: unknown): [string, string][] {
  if (typeof record !== 'object' || record === null || Array.isArray(record)) return [];
  return Object.entries(record).filter((entry): entry is [string, string] => {
    return typeof entry[1] === 'string';
  });
}

// The host answers local file paths; the page loads them through the toolkit's file scheme.
export function normaliseCustomPack(
  set: CustomAnimationSet,
  petIdentityId: string,
  convertFileSrc: (path: string) => string,
): CustomPack {
  const actions: Record<string, string> = {};
  for (const [action, value] of textEntries(set.actions)) {
    if (value.includes(FRAMES_MARKER)) actions[action] = convertFramesRoot(value, convertFileSrc);
    else if (isWebAddress(value)) actions[action] = value;
    else actions[action] = convertFileSrc(value);
  }
  const frameActions: Record<string, string> = {};
  for (const [action, value] of textEntries(set.frameActions)) {
    frameActions[action] = value.includes(FRAMES_MARKER)
      ? convertFramesRoot(value, convertFileSrc)
      : convertFileSrc(value);
  }
  return {
    petIdentityId,
    version: typeof set.animationVersion === 'string' ? set.animationVersion : '',
    jobId: typeof set.jobId === 'string' ? set.jobId : '',
    actions,
    frameActions,
  };
}

export function hasActions(set: CustomAnimationSet | null | undefined): set is CustomAnimationSet {
  return textEntries(set?.actions).length > 0;
}

const FRAME_SEQUENCE = /^(.*)#frames=(\d+)&fps=(\d+)$/s;

export function parseFrameSequence(text: string): FrameSequenceEntry | null {
  const match = FRAME_SEQUENCE.exec(text);
  if (!match) return null;
  return { root: match[1]!, count: Number(match[2]), fps: Number(match[3]) };
}

function ownText(record: Record<string, string>, key: string): string | undefined {
  return Object.hasOwn(record, key) ? record[key] : undefined;
}

export function frameSequenceEntry(pack: CustomPack, action: string): FrameSequenceEntry | null {
  const text = ownText(pack.frameActions, action) ?? ownText(pack.actions, action) ?? '';
  return parseFrameSequence(text);
}

export function renderAction(behaviour: unknown): CustomAction {
  return behaviourOf(behaviour).customAction;
}
