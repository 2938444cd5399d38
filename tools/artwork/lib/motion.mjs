// Poses over time for each loop. Every periodic motion runs whole cycles per loop and every one-off
// motion (blink, ear flick) is a pulse that is back to rest well before the loop wraps, so the last
// frame leads smoothly into the first.
import { keyCentre, keyboardGeometry } from './keyboard.mjs';
import { lerp, pulse, wave } from './svg.mjs';

const smoothstep = (x) => {
  const c = Math.min(1, Math.max(0, x));
  return c * c * (3 - 2 * c);
};

export function catEverydayPose(t) {
  return {
    breath: wave(t, 1),
    headTilt: 1.6 * wave(t, 1, 0.2),
    headDy: 1.5 * wave(t, 1, 0.5),
    blink: pulse(t, 0.36, 0.06),
    lookX: 0.25 + 0.3 * wave(t, 1, 0.65),
    lookY: 0.08 * wave(t, 1, 0.1),
    earLeft: 0,
    earRight: 14 * pulse(t, 0.72, 0.07),
    tailSway: wave(t, 1, 0.1),
    tailLift: 0.6 * wave(t, 1, 0.35),
  };
}

const TAPS_PER_LOOP = 6;
const leftKeys = ['1:1', '0:2', '2:2', '1:2', '0:1', '2:1'];
const rightKeys = ['1:5', '0:6', '2:6', '0:5', '1:6', '2:5'];

// One paw tapping through its keys: in the air for the first half of each tap, on the key for the
// second half (the key is held down then).
function pawOnKeys(t, keys, offset, shoulder, geometry, pressed, reach) {
  const position = (t * TAPS_PER_LOOP + offset) % TAPS_PER_LOOP;
  const tap = Math.floor(position);
  const phase = position - tap;
  const from = keyCentre(geometry, keys[(tap - 1 + TAPS_PER_LOOP) % TAPS_PER_LOOP]);
  const to = keyCentre(geometry, keys[tap]);
  const inAir = phase < 0.5;
  const travel = inAir ? smoothstep(phase / 0.5) : 1;
  const lift = inAir ? Math.sin(Math.PI * (phase / 0.5)) : 0;
  if (!inAir) {
    const held = (phase - 0.5) / 0.5;
    pressed[keys[tap]] = held < 0.7 ? 1 : 1 - (held - 0.7) / 0.3;
  }
  const x = lerp(from[0], to[0], travel) + reach;
  const y = lerp(from[1], to[1], travel) - 6 - lift * 30;
  return { x, y, shoulder, tilt: (reach < 0 ? -1 : 1) * 10 * lift };
}

export function typingPaws(t, shoulders, reach = 0) {
  const geometry = keyboardGeometry();
  const pressed = {};
  const paws = [
    pawOnKeys(t, leftKeys, 0, shoulders[0], geometry, pressed, -reach),
    pawOnKeys(t, rightKeys, 0.5, shoulders[1], geometry, pressed, reach),
  ];
  return { paws, pressed };
}

export function catTypingPose(t) {
  const breath = 0.6 * wave(t, 1);
  const bob = wave(t, TAPS_PER_LOOP * 2, 0.15);
  return {
    breath,
    headTilt: 2 * wave(t, 1, 0.25),
    headDy: 20 + 2 * bob,
    blink: pulse(t, 0.55, 0.045),
    lookX: 0.15 + 0.2 * wave(t, TAPS_PER_LOOP, 0.3),
    lookY: 0.75,
    earLeft: 10 * pulse(t, 0.22, 0.03),
    earRight: 0,
    tailSway: wave(t, 1, 0.3),
    tailLift: 0.5 * wave(t, 2),
    tongue: 0.75,
    typing: typingPaws(t, [
      [280, 380 - 6 * breath],
      [368, 380 - 6 * breath],
    ]),
  };
}

// The dog's idle loop is short (8 key frames), so it holds only quick motions: panting, a wagging
// tail, a slow head tilt with the floppy ears and the collar tag lagging behind. A blink every
// loop would be every 1.7 s, which looks nervous, so the idle loop does not blink.
export function dogIdlePose(t) {
  const tilt = 3 * wave(t, 1);
  return {
    breath: 0.8 * wave(t, 2),
    pant: 0.55 + 0.45 * wave(t, 2, 0.1),
    headTilt: tilt,
    headDy: 1.5 * wave(t, 2, 0.25),
    earLeft: -4 * wave(t, 1, -0.15),
    earRight: 4 * wave(t, 1, -0.15),
    tagSwing: -8 * wave(t, 1, -0.12),
    tailSway: 1.1 * wave(t, 2),
    lookX: 0.25,
    lookY: 0,
  };
}

export function dogTypingPose(t) {
  const breath = 0.6 * wave(t, 1);
  const bob = wave(t, TAPS_PER_LOOP * 2, 0.15);
  return {
    breath,
    headTilt: 2 * wave(t, 1, 0.25),
    headDy: 20 + 2 * bob,
    blink: pulse(t, 0.55, 0.045),
    lookX: 0.15 + 0.2 * wave(t, TAPS_PER_LOOP, 0.3),
    lookY: 0.75,
    earLeft: 3 * wave(t, TAPS_PER_LOOP * 2, 0.05),
    earRight: -3 * wave(t, TAPS_PER_LOOP * 2, 0.05),
    tagSwing: 5 * wave(t, TAPS_PER_LOOP * 2),
    tailSway: 1.2 * wave(t, 3),
    tongue: 0.75,
    typing: typingPaws(t, [
      [280, 380 - 6 * breath],
      [368, 380 - 6 * breath],
    ]),
  };
}
