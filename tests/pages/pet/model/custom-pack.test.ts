import { describe, expect, it } from 'vitest';

import {
  frameSequenceEntry,
  normaliseCustomPack,
  parseFrameSequence,
  renderAction,
} from '../../../../pages/src/pet/model/custom-pack';
import type { CustomAnimationSet } from '../../../../pages/src/shared/host-protocol';
import { convertFileSrc } from '../../../../pages/src/shared/host-shared';

describe('frame-sequence entries', () => {
  it.each([
    ['/p/idle#frames=124&fps=24', { root: '/p/idle', count: 124, fps: 24 }],
    [
      'asset://localhost/%2Fp%2Fwalk#frames=124&fps=30',
      {
        root: 'asset://localhost/%2Fp%2Fwalk',
        count: 124,
        fps: 30,
      },
    ],
    ['#frames=3&fps=1', { root: '', count: 3, fps: 1 }],
    ['/p/idle#frames=007&fps=24', { root: '/p/idle', count: 7, fps: 24 }],
    ['/p/sleep.webp', null],
    ['', null],
    ['/p/idle#frames=124', null],
    ['/p/idle#frames=124&fps=24&x=1', null],
    ['/p/idle#frames=-1&fps=24', null],
    ['/p/idle#frames=1.5&fps=24', null],
    ['/p/idle#frames=&fps=24', null],
    ['/p/idle#fps=24&frames=124', null],
    ['/p/idle#frames=12&fps=24 ', null],
  ])('%j reads as %j', (text, expected) => {
    expect(parseFrameSequence(text)).toEqual(expected);
  });
});

const SET: CustomAnimationSet = {
  animationVersion: 'v3',
  jobId: 'job-9',
  actions: {
    idle: '/data/pets/p1/v3/idle#frames=124&fps=24',
    sleep: '/data/pets/p1/v3/sleep.webp',
    walk: 'https://media.example/p1/walk.webp',
    play: 'http://127.0.0.1:47844/p1/play#frames=124&fps=24',
  },
  frameActions: {
    walk: '/data/pets/p1/v3/walk#frames=124&fps=30',
    eat: 'https://media.example/p1/eat.webp',
  },
};

describe('normalising a pack', () => {
  it('turns local paths into file-scheme addresses and keeps web addresses of actions', () => {
    const pack = normaliseCustomPack(SET, 'p1', convertFileSrc);
    expect(pack).toEqual({
      petIdentityId: 'p1',
      version: 'v3',
      jobId: 'job-9',
      actions: {
        idle: 'asset://localhost/%2Fdata%2Fpets%2Fp1%2Fv3%2Fidle#frames=124&fps=24',
        sleep: 'asset://localhost/%2Fdata%2Fpets%2Fp1%2Fv3%2Fsleep.webp',
        walk: 'https://media.example/p1/walk.webp',
        play: 'asset://localhost/http%3A%2F%2F127.0.0.1%3A47844%2Fp1%2Fplay#frames=124&fps=24',
      },
      frameActions: {
        walk: 'asset://localhost/%2Fdata%2Fpets%2Fp1%2Fv3%2Fwalk#frames=124&fps=30',
        eat: 'asset://localhost/https%3A%2F%2Fmedia.example%2Fp1%2Feat.webp',
      },
    });
  });

  it('reads a set with missing parts as an empty pack', () => {
    const broken = { animationVersion: null, actions: null } as unknown as CustomAnimationSet;
    expect(normaliseCustomPack(broken, 'p2', convertFileSrc)).toEqual({
      petIdentityId: 'p2',
      version: '',
      jobId: '',
      actions: {},
      frameActions: {},
    });
  });

  it('prefers the frame actions, then the actions, and finds no sequence in a single file', () => {
    const pack = normaliseCustomPack(SET, 'p1', convertFileSrc);
    expect(frameSequenceEntry(pack, 'walk')).toEqual({
      root: 'asset://localhost/%2Fdata%2Fpets%2Fp1%2Fv3%2Fwalk',
      count: 124,
      fps: 30,
    });
    expect(frameSequenceEntry(pack, 'idle')?.root).toBe(
      'asset://localhost/%2Fdata%2Fpets%2Fp1%2Fv3%2Fidle',
    );
    expect(frameSequenceEntry(pack, 'sleep')).toBeNull();
    expect(frameSequenceEntry(pack, 'drink')).toBeNull();
    expect(frameSequenceEntry(pack, 'toString')).toBeNull();
  });
});

describe('the render action', () => {
  it.each([
    ['idle', 'idle'],
    ['rest', 'sleep'],
    ['happy', 'petting'],
    ['groom', 'petting'],
    ['dragged', 'walk'],
    ['curious', 'alert'],
    ['stretch', 'play'],
    ['typing', 'typing'],
    ['window_top', 'idle'],
    ['nonsense', 'idle'],
  ])('of %s is %s', (state, action) => {
    expect(renderAction(state)).toBe(action);
  });
});
