import { describe, expect, it } from 'vitest';

import {
  BEHAVIOUR_STATE_NAMES,
  BEHAVIOUR_TABLE,
  behaviourOf,
  canTransition,
  normaliseStateName,
} from '../../../../pages/src/pet/model/behaviour-table';

describe('state names', () => {
  it.each([
    ['rest', 'rest'],
    ['window_peek', 'window_peek'],
    ['', 'idle'],
    ['Rest', 'idle'],
    ['sleeep', 'idle'],
    ['constructor', 'idle'],
    ['__proto__', 'idle'],
    [null, 'idle'],
    [42, 'idle'],
  ])('%j normalises to %s', (name, expected) => {
    expect(normaliseStateName(name)).toBe(expected);
  });

  it('looks up an unknown name as idle', () => {
    expect(behaviourOf('no-such-state')).toBe(BEHAVIOUR_TABLE.idle);
  });

  it('holds the 26 states, each following only states that exist', () => {
    expect(BEHAVIOUR_STATE_NAMES).toHaveLength(26);
    for (const name of BEHAVIOUR_STATE_NAMES) {
      for (const next of BEHAVIOUR_TABLE[name].transitions) {
        expect(BEHAVIOUR_STATE_NAMES).toContain(next);
      }
    }
  });

  it('maps the states onto the nine custom actions, by their animation', () => {
    const actions = new Set(
      BEHAVIOUR_STATE_NAMES.map((name) => BEHAVIOUR_TABLE[name].customAction),
    );
    expect([...actions].sort()).toEqual(
      ['alert', 'drink', 'eat', 'idle', 'petting', 'play', 'sleep', 'typing', 'walk'].sort(),
    );
    const actionByAnimation = new Map<string, string>();
    for (const name of BEHAVIOUR_STATE_NAMES) {
      const { animation, customAction } = BEHAVIOUR_TABLE[name];
      expect(actionByAnimation.get(animation) ?? customAction).toBe(customAction);
      actionByAnimation.set(animation, customAction);
    }
  });

  it.each([
    ['curious', 3200],
    ['rest', 5600],
    ['roam', 3200],
    ['happy', 1800],
    ['typing', 3100],
    ['land', 700],
    ['window_peek', 3000],
    ['window_climb', 3200],
    ['eat', 6500],
    ['idle', 0],
    ['dragged', 0],
  ])('a %s performance lasts %i ms', (name, duration) => {
    expect(behaviourOf(name).duration).toBe(duration);
  });
});

describe('the transition rule', () => {
  it.each([
    // From idle the three autonomous behaviours are listed.
    ['idle', 'curious', false, true],
    ['idle', 'rest', false, true],
    ['idle', 'roam', false, true],
    // typing (95) holds against curious (10) but not against alert (110).
    ['typing', 'curious', false, false],
    ['typing', 'alert', false, true],
    // From eat only the listed idle and the stronger alert follow without force.
    ['eat', 'idle', false, true],
    ['eat', 'alert', false, true],
    ['eat', 'drink', false, false],
    ['eat', 'sleep', false, false],
    ['eat', 'walk', false, false],
    ['eat', 'happy', false, false],
    // The same state again is always allowed.
    ['rest', 'rest', false, true],
    ['alert', 'alert', false, true],
    // Equal priority alone is not enough: walk lists none of the pool.
    ['walk', 'curious', false, false],
    ['walk', 'rest', false, false],
    // Higher priority wins, listed or not.
    ['walk', 'happy', false, true],
    ['dragged', 'thrown', false, true],
    ['window_top', 'window_peek', false, true],
    ['window_peek', 'window_climb', false, false],
    // Force allows anything.
    ['alert', 'idle', true, true],
    ['typing', 'curious', true, true],
    // Unknown names are idle.
    ['misspelt', 'curious', false, true],
    ['typing', '', false, true],
  ])('%s → %s (force %s) is %s', (from, to, force, allowed) => {
    expect(canTransition(from, to, force)).toBe(allowed);
  });
});
