// The cat "varidora": a ginger-and-white tabby sitting on the floor, facing the viewer with its head
// turned a little to its right (the renderer mirrors it to face left).
import { ellipsePath, group, path, radialGradient, rotate, roundedPolygon, scaleAbout, smoothPath } from './svg.mjs';
import { HEAD, drawSittingPet, outlined as outlinedWith, restPose, sharedDefinitions } from './sitting-pet.mjs';

const colour = {
  outline: '#5b3727',
  fur: '#f5a34f',
  furLight: '#ffcf8f',
  furDark: '#dd8136',
  stripe: '#d7732c',
  white: '#fffaf2',
  whiteShade: '#efdcc6',
  armWhite: '#fbf1e4',
  nose: '#ff8e9e',
  innerEar: '#ffb8bd',
  blush: '#ff9aa8',
  iris: '#8fd064',
  irisDark: '#3f8d3c',
  pupil: '#2b1a12',
};

const outlined = (fill, extra) => outlinedWith(colour, fill, extra);

function headOutline() {
  const [hx, hy] = HEAD;
  const points = [
    [0, -132],
    [98, -118],
    [156, -62],
    [176, 8],
    [194, 54],
    [164, 64],
    [118, 104],
    [0, 122],
    [-118, 104],
    [-164, 64],
    [-194, 54],
    [-176, 8],
    [-156, -62],
    [-98, -118],
  ];
  return smoothPath(points.map(([x, y]) => [hx + x, hy + y]), { closed: true });
}

function drawEar(side, twitch) {
  const [hx, hy] = HEAD;
  const s = side;
  const base1 = [hx + s * 160, hy - 52];
  const base2 = [hx + s * 52, hy - 124];
  const tip = [hx + s * 168, hy - 196];
  const pivot = [(base1[0] + base2[0]) / 2, (base1[1] + base2[1]) / 2];
  const outer = roundedPolygon([base1, tip, base2], [10, 22, 10]);
  const inner = roundedPolygon(
    [
      [hx + s * 142, hy - 70],
      [hx + s * 160, hy - 168],
      [hx + s * 76, hy - 118],
    ],
    [8, 16, 8],
  );
  const tufts = `M${hx + s * 128} ${hy - 86}l${s * 14} -30M${hx + s * 112} ${hy - 96}l${s * 22} -22`;
  return group(
    [
      path(outer, outlined('url(#head)')),
      path(inner, { fill: 'url(#innerEar)' }),
      path(tufts, { fill: 'none', stroke: colour.white, 'stroke-width': 5, 'stroke-linecap': 'round', opacity: 0.9 }),
    ],
    { transform: rotate(twitch * s, [pivot[0], pivot[1] + 20]) },
  );
}

function drawEye(cx, cy, pose, scale) {
  const rx = 31 * scale;
  const ry = 37;
  const blink = Math.min(1, Math.max(0, pose.blink));
  if (blink > 0.8) {
    return path(`M${cx - rx} ${cy + 4}Q${cx} ${cy + 20} ${cx + rx} ${cy + 4}`, {
      fill: 'none',
      stroke: colour.outline,
      'stroke-width': 7,
      'stroke-linecap': 'round',
    });
  }
  const open = 1 - blink;
  const lx = pose.lookX * 8;
  const ly = pose.lookY * 11;
  const body = [
    path(ellipsePath(cx, cy, rx, ry), { fill: colour.pupil }),
    path(ellipsePath(cx + lx * 0.6, cy + ly * 0.5 + 6, rx * 0.8, ry * 0.72), { fill: 'url(#iris)' }),
    path(ellipsePath(cx + lx, cy + ly + 2, rx * 0.48, ry * 0.6), { fill: colour.pupil }),
    path(ellipsePath(cx - rx * 0.32 + lx * 0.4, cy - ry * 0.38 + ly * 0.3, 10 * scale, 11), { fill: '#fff' }),
    path(ellipsePath(cx + rx * 0.36 + lx * 0.4, cy + ry * 0.3 + ly * 0.3, 5 * scale, 5), { fill: '#fff', opacity: 0.9 }),
  ];
  const lid = open < 1 ? { transform: scaleAbout(1, Math.max(0.08, open), [cx, cy + 10]) } : {};
  return group(
    [
      group(body, lid),
      path(ellipsePath(cx, cy, rx, ry), {
        fill: 'none',
        stroke: colour.outline,
        'stroke-width': 5,
        transform: lid.transform,
      }),
    ],
    {},
  );
}

function drawFace(pose) {
  const [hx, hy] = HEAD;
  const fx = hx + 16; // the face is turned a little to the cat's right
  const eyeY = hy + 4;
  const muzzleY = hy + 62;
  const parts = [];
  parts.push(path(ellipsePath(fx - 110, hy + 50, 32, 18), { fill: 'url(#blush)' }));
  parts.push(path(ellipsePath(fx + 104, hy + 50, 30, 18), { fill: 'url(#blush)' }));
  parts.push(drawEye(fx - 66, eyeY, pose, 1));
  parts.push(drawEye(fx + 62, eyeY, pose, 0.94));
  // muzzle: two soft white pads under the nose
  parts.push(path(ellipsePath(fx - 22, muzzleY, 34, 25), { fill: 'url(#white)' }));
  parts.push(path(ellipsePath(fx + 22, muzzleY, 34, 25), { fill: 'url(#white)' }));
  const nose = roundedPolygon([[fx - 15, muzzleY - 22], [fx + 15, muzzleY - 22], [fx, muzzleY - 6]], [6, 6, 5]);
  parts.push(path(nose, { fill: colour.nose, stroke: colour.outline, 'stroke-width': 4, 'stroke-linejoin': 'round' }));
  parts.push(path(ellipsePath(fx - 4, muzzleY - 18, 4, 2.5), { fill: '#fff', opacity: 0.8 }));
  if (pose.tongue > 0) {
    const t = pose.tongue;
    parts.push(
      path(`M${fx - 9} ${muzzleY + 6}q0 ${14 * t} 9 ${14 * t}q9 0 9 ${-14 * t}z`, {
        fill: '#ff7f8f',
        stroke: colour.outline,
        'stroke-width': 4,
        'stroke-linejoin': 'round',
      }),
    );
  }
  parts.push(
    path(`M${fx} ${muzzleY - 6}v8M${fx} ${muzzleY + 2}q-6 12 -18 8M${fx} ${muzzleY + 2}q6 12 18 8`, {
      fill: 'none',
      stroke: colour.outline,
      'stroke-width': 5,
      'stroke-linecap': 'round',
      'stroke-linejoin': 'round',
    }),
  );
  const whisker = { fill: 'none', stroke: colour.outline, 'stroke-width': 3.5, 'stroke-linecap': 'round', opacity: 0.55 };
  parts.push(
    path(
      `M${fx - 56} ${muzzleY - 4}q-40 -10 -78 -6M${fx - 56} ${muzzleY + 6}q-40 2 -76 12` +
        `M${fx + 56} ${muzzleY - 4}q40 -10 74 -6M${fx + 56} ${muzzleY + 6}q38 2 70 12`,
      whisker,
    ),
  );
  return parts.join('');
}

function drawHead(pose) {
  const outline = headOutline();
  const [hx, hy] = HEAD;
  const stripes =
    `M${hx - 2} ${hy - 128}q-2 22 4 40M${hx - 30} ${hy - 124}q0 18 8 30M${hx + 28} ${hy - 124}q2 18 -4 30` +
    `M${hx - 176} ${hy + 4}q22 2 36 10M${hx - 178} ${hy + 26}q20 0 30 6M${hx + 176} ${hy + 4}q-22 2 -36 10M${hx + 178} ${hy + 26}q-20 0 -30 6`;
  return [
    drawEar(-1, pose.earLeft),
    drawEar(1, pose.earRight),
    path(outline, outlined('url(#head)')),
    `<clipPath id="headClip"><path d="${outline}"/></clipPath>`,
    group(
      [
        path(stripes, { fill: 'none', stroke: colour.stripe, 'stroke-width': 11, 'stroke-linecap': 'round', opacity: 0.9 }),
        path(ellipsePath(hx + 18, hy + 78, 92, 52), { fill: colour.white, opacity: 0.9, filter: 'url(#soft)' }),
        path(ellipsePath(hx - 60, hy - 80, 70, 34), { fill: '#fff', opacity: 0.22, filter: 'url(#soft)' }),
      ],
      { 'clip-path': 'url(#headClip)' },
    ),
    drawFace(pose),
  ].join('');
}

const species = {
  palette: colour,
  definitions: () => [
    radialGradient('iris', [
      [0, colour.iris],
      [1, colour.irisDark],
    ], { cx: 0.5, cy: 0.7, r: 0.7 }),
  ],
  tail: {
    root: [240, 606],
    lengths: [40, 40, 40, 38, 36, 34, 30],
    rest: [184, 196, 222, 252, 276, 298, 318],
    width: 46,
    bands: [2, 3, 4],
    tip: colour.white,
    tipSize: 40,
  },
  haunchStripes: true,
  drawHead,
};

export function drawCat(pose = {}) {
  return drawSittingPet(species, pose);
}

// The head alone, for the application icon: its definitions and its drawing in frame coordinates.
export function catHeadArt(pose = {}) {
  return {
    definitions: [...sharedDefinitions(colour), ...species.definitions()],
    body: drawHead({ ...restPose, ...pose }),
    bounds: { left: 126, top: 48, right: 526, bottom: 380 },
  };
}
