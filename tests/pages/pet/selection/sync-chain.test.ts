import { describe, expect, it } from 'vitest';

import { defaultPet, type PetEntry } from '../../../../pages/src/pet/model/appearance';
import { SyncChain } from '../../../../pages/src/pet/selection/sync-chain';
import type { CustomAnimationSet } from '../../../../pages/src/shared/host-protocol';
import { deferred, fakeHost, settle } from '../../support/pet-fakes';

function pet(petIdentityId: string, id = `c-${petIdentityId}`): PetEntry {
  return { ...defaultPet(), id, petIdentityId, name: petIdentityId };
}

function packFor(petIdentityId: string, version: string): CustomAnimationSet {
  return {
    animationVersion: version,
    jobId: 'j',
    actions: { idle: `/store/${petIdentityId}/${version}/idle#frames=2&fps=24` },
    frameActions: {},
  };
}

// Every sync waits on a promise of the test's, so the test decides when and how each one ends.
function setUp() {
  const host = fakeHost();
  const pending: { petIdentityId: string; answer: ReturnType<typeof deferred<unknown>> }[] = [];
  host.handle('sync_custom_pet_animations', (args) => {
    const answer = deferred<unknown>();
    pending.push({ petIdentityId: String(args.petIdentityId), answer });
    return answer.promise;
  });
  const followUps: [string, CustomAnimationSet | null][] = [];
  const chain = new SyncChain({
    invoke: host.invoke,
    followUpAnswered: (entry, set) => followUps.push([entry.name, set]),
  });
  const asked = () => host.callsOf('sync_custom_pet_animations').map((a) => a.petIdentityId);
  return { chain, pending, followUps, asked };
}

describe('the sync chain', () => {
  it('runs one sync at a time, in the order asked, whatever the earlier ones answered', async () => {
    const { chain, pending, asked } = setUp();
    const a = chain.sync(pet('a'));
    const b = chain.sync(pet('b'));
    const c = chain.sync(pet('c'));
    await settle();
    expect(asked()).toEqual(['a']);
    pending[0]!.answer.resolve(packFor('a', 'v1'));
    await settle();
    expect(asked()).toEqual(['a', 'b']);
    pending[1]!.answer.reject(new Error('下载失败'));
    await settle();
    expect(asked()).toEqual(['a', 'b', 'c']);
    pending[2]!.answer.resolve(null);
    await expect(a).resolves.toEqual(packFor('a', 'v1'));
    await expect(b).rejects.toThrow('下载失败');
    await expect(c).resolves.toBeNull();
  });

  it('syncs by petIdentityId, else by the conversation id, and not at all without either', async () => {
    const { chain, asked } = setUp();
    chain.sync(pet('', 'c-7'));
    expect(chain.sync(pet('', ''))).toBeNull();
    await settle();
    expect(asked()).toEqual(['c-7']);
  });

  it('collapses repeated asks for a syncing pet into one follow-up, whose answer it hands on', async () => {
    const { chain, pending, followUps, asked } = setUp();
    const first = chain.sync(pet('a'));
    const other = chain.sync(pet('b'));
    expect(chain.sync({ ...pet('a'), name: 'a again' })).toBe(first);
    expect(chain.sync({ ...pet('a'), name: 'a once more' })).toBe(first);
    await settle();
    pending[0]!.answer.resolve(packFor('a', 'v1'));
    await settle();
    // The follow-up queues behind the sync already waiting.
    expect(asked()).toEqual(['a', 'b']);
    pending[1]!.answer.resolve(null);
    await settle();
    expect(asked()).toEqual(['a', 'b', 'a']);
    expect(followUps).toEqual([]);
    pending[2]!.answer.resolve(packFor('a', 'v2'));
    await settle();
    expect(followUps).toEqual([['a once more', packFor('a', 'v2')]]);
    await expect(first).resolves.toEqual(packFor('a', 'v1'));
    await expect(other).resolves.toBeNull();
    // Settled: the next ask starts a sync of its own and has no follow-up.
    chain.sync(pet('a'));
    await settle();
    expect(asked()).toEqual(['a', 'b', 'a', 'a']);
  });

  it('hands on nothing when the follow-up fails', async () => {
    const { chain, pending, followUps, asked } = setUp();
    chain.sync(pet('a'))!.catch(() => undefined);
    chain.sync(pet('a'));
    await settle();
    pending[0]!.answer.reject(new Error('网络错误'));
    await settle();
    expect(asked()).toEqual(['a', 'a']);
    pending[1]!.answer.reject(new Error('网络错误'));
    await settle();
    expect(followUps).toEqual([]);
  });
});
