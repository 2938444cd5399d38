// What the cat and the dog share: a rounded body sitting on the floor with a light chest, haunches,
// front legs (or arms reaching to the keyboard), a tail made of a swaying joint chain, soft shading
// and a warm dark outline. Each species brings its palette, head and markings.
import {
  ellipsePath,
  group,
  linearGradient,
  path,
  radialGradient,
  rotate,
  roundedPolygon,
  scaleAbout,
  smoothPath,
  svgDocument,
  translate,
} from './svg.mjs';
import { drawKeyboard, keyboardGeometry } from './keyboard.mjs';

export const SIZE = 640;
export const FLOOR = 632;
export const LINE = 8;
// The head's centre; heads are drawn around it and the pose moves it.
export const HEAD = [326, 250];

export function outlined(palette, fill, extra = {}) {
  return {
    fill,
    stroke: palette.outline,
    'stroke-width': LINE,
    'stroke-linejoin': 'round',
    'stroke-linecap': 'round',
    ...extra,
  };
}

export function sharedDefinitions(palette) {
  return [
    radialGradient('fur', [
      [0, palette.furLight],
      [0.55, palette.fur],
      [1, palette.furDark],
    ], { cx: 0.38, cy: 0.28, r: 0.8 }),
    radialGradient('head', [
      [0, palette.furLight],
      [0.5, palette.fur],
      [1, palette.furDark],
    ], { cx: 0.4, cy: 0.25, r: 0.85 }),
    radialGradient('white', [
      [0, '#ffffff'],
      [0.6, palette.white],
      [1, palette.whiteShade],
    ], { cx: 0.42, cy: 0.3, r: 0.8 }),
    radialGradient('blush', [
      [0, palette.blush, 0.75],
      [1, palette.blush, 0],
    ]),
    linearGradient('innerEar', [
      [0, '#ffd3d3'],
      [1, palette.innerEar ?? '#ffb8bd'],
    ]),
    '<filter id="soft" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="9"/></filter>',
  ];
}

// The tail is a chain of segments from its root; joints further out swing further, which gives the
// tip its lag. It sways outwards more than inwards so the tip never hides behind the body.
function tailPoints(pose, tail) {
  const points = [tail.root];
  let current = tail.root;
  for (let i = 0; i < tail.lengths.length; i++) {
    const swing = (tail.swing ?? 4) * (1 + i);
    const angle = tail.rest[i] + swing * (0.8 * pose.tailSway - (tail.outwardBias ?? 0.3)) + pose.tailLift * i * 3;
    const r = (angle * Math.PI) / 180;
    current = [current[0] + Math.cos(r) * tail.lengths[i], current[1] + Math.sin(r) * tail.lengths[i]];
    points.push(current);
  }
  return points;
}

function drawTail(pose, palette, tail) {
  const points = tailPoints(pose, tail);
  const d = smoothPath(points);
  const width = tail.width;
  const tip = points[points.length - 1];
  const before = points[points.length - 2];
  const bands = (tail.bands ?? []).map((i) => {
    const [a, b] = [points[i], points[i + 1]];
    const m = [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];
    const angle = (Math.atan2(b[1] - a[1], b[0] - a[0]) * 180) / Math.PI;
    return path(roundedPolygon([[m[0] - 6, m[1] - 40], [m[0] + 6, m[1] - 40], [m[0] + 6, m[1] + 40], [m[0] - 6, m[1] + 40]], 5), {
      fill: palette.stripe,
      transform: rotate(angle, m),
    });
  });
  const tipCentre = [tip[0] + (tip[0] - before[0]) * 0.1, tip[1] + (tip[1] - before[1]) * 0.1];
  const stroke = { fill: 'none', 'stroke-linecap': 'round', 'stroke-linejoin': 'round' };
  return [
    // stripes and the tip colour are painted only where the tail is
    `<mask id="tailMask" maskUnits="userSpaceOnUse" x="0" y="0" width="${SIZE}" height="${SIZE}">${path(d, {
      ...stroke,
      stroke: '#fff',
      'stroke-width': width,
    })}</mask>`,
    path(d, { ...stroke, stroke: palette.outline, 'stroke-width': width + 2 * LINE }),
    path(d, { ...stroke, stroke: tail.fill ?? 'url(#fur)', 'stroke-width': width }),
    group([...bands, tail.tip ? path(ellipsePath(tipCentre[0], tipCentre[1], tail.tipSize, tail.tipSize), { fill: tail.tip }) : ''], {
      mask: 'url(#tailMask)',
    }),
  ].join('');
}

const bodyPath = smoothPath(
  [
    [262, 330],
    [222, 400],
    [196, 490],
    [188, 570],
    [206, 624],
    [320, 634],
    [434, 624],
    [452, 570],
    [444, 490],
    [418, 400],
    [378, 330],
  ],
  { closed: true },
);

function drawBody(pose, palette, markings) {
  return [
    path(bodyPath, outlined(palette, 'url(#fur)')),
    `<clipPath id="bodyClip"><path d="${bodyPath}"/></clipPath>`,
    group(
      [
        markings ?? '',
        path(ellipsePath(322, 470, 74, 118), { fill: 'url(#white)' }),
        path(ellipsePath(326, 352 + pose.headDy, 130, 40), { fill: '#000', opacity: 0.16, filter: 'url(#soft)' }),
      ],
      { 'clip-path': 'url(#bodyClip)' },
    ),
  ].join('');
}

function drawHaunches(palette, stripes) {
  const haunch = (cx, flip) => {
    const d = ellipsePath(cx, 578, 74, 58);
    return [
      path(d, outlined(palette, 'url(#fur)')),
      stripes
        ? path(`M${cx - 30 * flip} 540q${18 * flip} 8 ${26 * flip} 26M${cx - 44 * flip} 566q${14 * flip} 6 ${20 * flip} 20`, {
            fill: 'none',
            stroke: palette.stripe,
            'stroke-width': 9,
            'stroke-linecap': 'round',
            opacity: 0.85,
          })
        : '',
      path(ellipsePath(cx + 22 * flip, 618, 38, 16), outlined(palette, palette.white)),
    ].join('');
  };
  return haunch(214, -1) + haunch(426, 1);
}

function paw(palette, cx, cy, { rx = 38, ry = 24, tilt = 0 } = {}) {
  return group(
    [
      path(ellipsePath(cx, cy, rx, ry), outlined(palette, 'url(#white)')),
      path(`M${cx - 11} ${cy + ry - 2}v-12M${cx + 11} ${cy + ry - 2}v-12`, {
        fill: 'none',
        stroke: palette.outline,
        'stroke-width': 5,
        'stroke-linecap': 'round',
        opacity: 0.7,
      }),
    ],
    tilt ? { transform: rotate(tilt, [cx, cy]) } : {},
  );
}

function drawFrontLegs(palette) {
  // Legs grow out of the light chest: filled from the shoulder, outlined only where they stand free.
  const leg = (cx, lean) => {
    const top = 440;
    const bottom = 612;
    const fill = smoothPath(
      [[cx - 27, top], [cx - 29 + lean, 530], [cx - 31 + lean, bottom], [cx + 31 + lean, bottom], [cx + 29 + lean, 530], [cx + 27, top]],
      { closed: true, tension: 0.6 },
    );
    const sides = `M${cx - 28 + lean * 0.5} 480L${cx - 31 + lean} ${bottom}M${cx + 28 + lean * 0.5} 480L${cx + 31 + lean} ${bottom}`;
    return [
      path(fill, { fill: 'url(#white)' }),
      path(sides, { fill: 'none', stroke: palette.outline, 'stroke-width': LINE, 'stroke-linecap': 'round' }),
    ].join('');
  };
  return [leg(286, -5), leg(358, 5), paw(palette, 280, 608, { rx: 40 }), paw(palette, 364, 608, { rx: 40 })].join('');
}

// At the keyboard the arms come out from under the chin and reach down to the paws on the keys.
function drawTypingArms(palette, paws) {
  const arm = (shoulder, hand) => {
    const d = smoothPath([shoulder, [shoulder[0] * 0.4 + hand[0] * 0.6, (shoulder[1] + hand[1]) / 2], hand]);
    return [
      path(d, { fill: 'none', stroke: palette.outline, 'stroke-width': 52 + 2 * LINE, 'stroke-linecap': 'round' }),
      path(d, { fill: 'none', stroke: palette.armWhite, 'stroke-width': 52, 'stroke-linecap': 'round' }),
    ].join('');
  };
  return paws
    .map((p) => arm(p.shoulder, [p.x, p.y - 18]) + paw(palette, p.x, p.y, { rx: 36, ry: 23, tilt: p.tilt }))
    .join('');
}

export const restPose = {
  breath: 0,
  headDx: 0,
  headDy: 0,
  headTilt: 0,
  blink: 0,
  lookX: 0.2,
  lookY: 0,
  earLeft: 0,
  earRight: 0,
  tailSway: 0,
  tailLift: 0,
  tongue: 0,
  pant: 0,
  typing: null,
};

// species: { palette, tail, definitions(), bodyMarkings(), haunchStripes, drawHead(pose), collar(pose) }
export function drawSittingPet(species, poseChanges) {
  const pose = { ...restPose, ...poseChanges };
  const { palette } = species;
  const floorPoint = [320, FLOOR];
  const breathe = scaleAbout(1 + 0.012 * pose.breath, 1 + 0.02 * pose.breath, floorPoint);
  const headLift = -0.02 * pose.breath * (FLOOR - 330);
  const headTransform = `${translate(pose.headDx, pose.headDy + headLift)} ${rotate(pose.headTilt, [HEAD[0], HEAD[1] + 110])}`;
  const layers = [
    drawTail(pose, palette, species.tail),
    group(
      [
        drawBody(pose, palette, species.bodyMarkings?.()),
        drawHaunches(palette, species.haunchStripes),
        pose.typing ? '' : drawFrontLegs(palette),
      ],
      { transform: breathe },
    ),
  ];
  if (pose.typing) {
    layers.push(drawKeyboard(keyboardGeometry(), pose.typing.pressed, palette.outline));
    layers.push(drawTypingArms(palette, pose.typing.paws));
  }
  layers.push(group(species.drawHead(pose), { transform: headTransform }));
  return svgDocument(SIZE, [...sharedDefinitions(palette), ...(species.definitions?.() ?? [])], layers);
}
