import { describe, expect, it } from 'vitest';

import {
  CustomFrameCache,
  pageRelativeFrameSources,
  type DecodedFrame,
} from '../../../../pages/src/pet/drawing/custom-frames';
import { deferred, fakeDecode, fakeHost, settle } from '../../support/pet-fakes';

const REQUEST = {
  root: 'asset://localhost/%2Fp%2Fv1%2Fwalk',
  count: 3,
  petIdentityId: 'p1',
  version: 'v1',
  action: 'walk',
};

function setUp(pageHasFrames = false, keep?: number) {
  const host = fakeHost();
  const decoded: string[] = [];
  const released: string[] = [];
  const cache = new CustomFrameCache({
    keep,
    release: (frame) => released.push(frame.source),
    invoke: host.invoke,
    decode: (source) => {
      decoded.push(source);
      return fakeDecode(source.startsWith('pet-custom/') && !pageHasFrames ? 'missing' : source);
    },
  });
  host.handle('load_custom_pet_animation_frames', () => ['data:a', 'data:b', 'data:c', 'data:d']);
  return { host, cache, decoded, released };
}

const sourcesOf = (frames: DecodedFrame[]) => frames.map((frame) => frame.source);

describe('custom frames', () => {
  it('names the page-relative frames by pet, version, action and four-digit number', () => {
    expect(pageRelativeFrameSources({ ...REQUEST, count: 2 })).toEqual([
      'pet-custom/p1/v1/walk/0000.png',
      'pet-custom/p1/v1/walk/0001.png',
    ]);
    expect(pageRelativeFrameSources({ ...REQUEST, petIdentityId: 'a/../b', count: 1 })).toEqual([
      'pet-custom/a%2F..%2Fb/v1/walk/0000.png',
    ]);
  });

  it('uses the page-relative frames when they all decode', async () => {
    const { host, cache } = setUp(true);
    const frames = await cache.load(REQUEST);
    expect(sourcesOf(frames)).toEqual(pageRelativeFrameSources(REQUEST));
    expect(host.calls).toEqual([]);
  });

  it('asks the host when the page has none, trying only the first page frame', async () => {
    const { host, cache, decoded } = setUp(false);
    const frames = await cache.load(REQUEST);
    // The host may answer more (or fewer) frames than the entry declares.
    expect(sourcesOf(frames)).toEqual(['data:a', 'data:b', 'data:c', 'data:d']);
    expect(decoded.filter((source) => source.startsWith('pet-custom/'))).toEqual([
      'pet-custom/p1/v1/walk/0000.png',
    ]);
    expect(host.callsOf('load_custom_pet_animation_frames')).toEqual([
      { petIdentityId: 'p1', animationVersion: 'v1', action: 'walk' },
    ]);
  });

  it('loads a root once: later requests share the load in flight, then the cache', async () => {
    const { host, cache } = setUp(false);
    const [first, second] = await Promise.all([cache.load(REQUEST), cache.load(REQUEST)]);
    const third = await cache.load(REQUEST);
    expect(second).toBe(first);
    expect(third).toBe(first);
    expect(host.callsOf('load_custom_pet_animation_frames')).toHaveLength(1);
  });

  it.each([
    [
      'the host refuses',
      () => {
        throw new Error('动画文件不存在');
      },
      /动画文件不存在/,
    ],
    ['a frame does not decode', () => ['data:a', 'missing'], /cannot decode missing/],
    ['the host answers no frames', () => [], /no frames/],
    ['the host answers something else', () => ({ frames: [] }), /no list of frames/],
  ])('fails the load when %s, and tries again next time', async (_case, answer, message) => {
    const { host, cache } = setUp(false);
    host.handle('load_custom_pet_animation_frames', answer);
    await expect(cache.load(REQUEST)).rejects.toThrow(message);
    host.handle('load_custom_pet_animation_frames', () => ['data:x']);
    await expect(cache.load(REQUEST).then(sourcesOf)).resolves.toEqual(['data:x']);
  });

  it('keeps only the roots asked for last when given a limit', async () => {
    const { cache } = setUp(false, 2);
    const root = (action: string) => ({ ...REQUEST, root: `r-${action}`, action });
    for (const action of ['idle', 'walk', 'alert']) await cache.load(root(action));
    expect(cache.cached('r-idle')).toBeUndefined();
    expect(cache.cached('r-walk')).toBeDefined();
    // Asking again counts as use: walk stays, alert goes.
    await cache.load(root('walk'));
    await cache.load(root('play'));
    expect([...['idle', 'walk', 'alert', 'play']].map((a) => !!cache.cached(`r-${a}`))).toEqual([
      false,
      true,
      false,
      true,
    ]);
  });

  it('keeps a load that ends after the pack changed out of the emptied cache', async () => {
    const { host, cache } = setUp(false);
    const answer = deferred<string[]>();
    host.handle('load_custom_pet_animation_frames', () => answer.promise);
    const late = cache.load(REQUEST);
    await settle();
    cache.clear();
    answer.resolve(['data:old']);
    await late;
    expect(cache.cached(REQUEST.root)).toBeUndefined();
    host.handle('load_custom_pet_animation_frames', () => ['data:new']);
    await expect(cache.load(REQUEST).then(sourcesOf)).resolves.toEqual(['data:new']);
  });

  it('releases the frames a pack change drops, those on show only once they stop showing', async () => {
    const { host, cache, released } = setUp(false, 2);
    const root = (action: string) => ({ ...REQUEST, root: `r-${action}`, action });
    host.handle('load_custom_pet_animation_frames', (args) => [`data:${String(args.action)}`]);
    const idle = await cache.load(root('idle'));
    const walk = await cache.load(root('walk'));
    await cache.load(root('alert'));
    // Pushed out by the limit, idle may be about to play: it is not released.
    expect(released).toEqual([]);
    cache.setPlaying(walk);
    cache.clear();
    expect(released).toEqual(['data:alert']);
    expect([cache.released(walk), cache.released(idle)]).toEqual([false, false]);
    cache.setPlaying(walk);
    expect(released).toEqual(['data:alert']);
    cache.setPlaying(null);
    expect(released).toEqual(['data:alert', 'data:walk']);
    expect(cache.released(walk)).toBe(true);
    // A set shown after the change is not released when it stops.
    const next = await cache.load(root('idle'));
    cache.setPlaying(next);
    cache.setPlaying(null);
    expect(released).toEqual(['data:alert', 'data:walk']);
  });
});
