import { describe, expect, it } from 'vitest';

import {
  customAppearance,
  defaultPet,
  petBoxScale,
  petSizeInPixels,
  stockAppearance,
} from '../../../../pages/src/pet/model/appearance';

describe('the appearance of a pet', () => {
  it.each([
    ['cat', 'varidora'],
    ['', 'varidora'],
    ['Dog', 'varidora-dog'],
    ['hotdog lover', 'varidora-dog'],
    ['DOG', 'varidora-dog'],
    ['柴犬', 'varidora-dog'],
    ['小狗', 'varidora-dog'],
    ['猫', 'varidora'],
    ['rabbit', 'varidora'],
  ])('of a pet of type %j is %s', (petType, species) => {
    expect(stockAppearance(petType).species).toBe(species);
  });

  it('gives dogs wide ears, 7 % wider, and keeps them with a custom pack', () => {
    expect(petBoxScale(stockAppearance('dog'))).toEqual({ horizontal: 1.07, vertical: 1 });
    expect(petBoxScale(stockAppearance('cat'))).toEqual({ horizontal: 1, vertical: 1 });
    expect(customAppearance('dog')).toMatchObject({ species: 'custom', ears: 'wide' });
    expect(customAppearance('cat')).toMatchObject({ species: 'custom', ears: 'natural' });
  });

  it.each([
    ['small', 220],
    ['standard', 280],
    ['large', 320],
    ['huge', 280],
    [undefined, 280],
    ['toString', 280],
  ])('sizes %s as %i px', (petSize, pixels) => {
    expect(petSizeInPixels(petSize)).toBe(pixels);
  });

  it('defaults to the stock cat, or the stock dog for a dog kind', () => {
    expect(defaultPet()).toMatchObject({ id: 'bundled-default', name: 'vu猫', petType: 'cat' });
    expect(defaultPet('犬')).toMatchObject({ name: 'vu狗', breed: 'varidora-dog' });
  });
});
