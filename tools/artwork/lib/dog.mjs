// The dog "varidora-dog": a cream puppy with caramel floppy ears, an eye patch and a red collar,
// sitting on the floor with its head turned a little to its right, like the cat.
import { ellipsePath, group, path, radialGradient, rotate, roundedPolygon, scaleAbout, smoothPath } from './svg.mjs';
import { HEAD, drawSittingPet, outlined as outlinedWith } from './sitting-pet.mjs';

const colour = {
  outline: '#4f3326',
  fur: '#fff1de',
  furLight: '#ffffff',
  furDark: '#e9cfae',
  white: '#fffaf3',
  whiteShade: '#ecdcc6',
  armWhite: '#fff3e3',
  patch: '#d48d48',
  patchLight: '#e8a964',
  patchDark: '#a9672f',
  nose: '#33241d',
  tongue: '#ff8796',
  mouth: '#7a3b35',
  blush: '#ff9aa8',
  eye: '#3a241a',
  collar: '#e04a4f',
  collarDark: '#b2343a',
  tag: '#f8c846',
};

const outlined = (fill, extra) => outlinedWith(colour, fill, extra);

function headOutline() {
  const [hx, hy] = HEAD;
  const points = [
    [0, -126],
    [92, -116],
    [150, -72],
    [174, -6],
    [168, 54],
    [128, 102],
    [58, 124],
    [0, 128],
    [-58, 124],
    [-128, 102],
    [-168, 54],
    [-174, -6],
    [-150, -72],
    [-92, -116],
  ];
  return smoothPath(points.map(([x, y]) => [hx + x, hy + y]), { closed: true });
}

// Floppy ears hang from the top of the head and swing about where they are attached.
function drawEar(side, swing) {
  const [hx, hy] = HEAD;
  const s = side;
  const local = [
    [70, -122],
    [140, -118],
    [190, -72],
    [206, -4],
    [196, 62],
    [160, 74],
    [132, 22],
    [104, -52],
  ];
  const d = smoothPath(local.map(([x, y]) => [hx + s * x, hy + y]), { closed: true });
  const pivot = [hx + s * 118, hy - 112];
  return group([path(d, outlined('url(#ear)')), path(smoothPath([[hx + s * 150, hy - 80], [hx + s * 168, hy - 20], [hx + s * 168, hy + 40]]), {
    fill: 'none',
    stroke: colour.patchDark,
    'stroke-width': 6,
    'stroke-linecap': 'round',
    opacity: 0.45,
  })], { transform: rotate(-swing * s, pivot) });
}

function drawEye(cx, cy, pose, scale) {
  const rx = 25 * scale;
  const ry = 28;
  const blink = Math.min(1, Math.max(0, pose.blink));
  if (blink > 0.8) {
    return path(`M${cx - rx} ${cy + 2}Q${cx} ${cy + 16} ${cx + rx} ${cy + 2}`, {
      fill: 'none',
      stroke: colour.outline,
      'stroke-width': 7,
      'stroke-linecap': 'round',
    });
  }
  const lx = pose.lookX * 6;
  const ly = pose.lookY * 9;
  const lid = blink > 0 ? { transform: scaleAbout(1, Math.max(0.08, 1 - blink), [cx, cy + 8]) } : {};
  return group(
    [
      path(ellipsePath(cx, cy, rx, ry), { fill: 'url(#dogEye)' }),
      path(ellipsePath(cx - rx * 0.3 + lx, cy - ry * 0.34 + ly, 10 * scale, 11), { fill: '#fff' }),
      path(ellipsePath(cx + rx * 0.34 + lx, cy + ry * 0.32 + ly, 4.5 * scale, 4.5), { fill: '#fff', opacity: 0.9 }),
    ],
    lid,
  );
}

function drawFace(pose) {
  const [hx, hy] = HEAD;
  const fx = hx + 16;
  const eyeY = hy - 4;
  const noseY = hy + 44;
  const parts = [];
  parts.push(path(ellipsePath(fx - 104, hy + 44, 30, 17), { fill: 'url(#blush)' }));
  parts.push(path(ellipsePath(fx + 100, hy + 44, 28, 17), { fill: 'url(#blush)' }));
  // snout
  parts.push(path(ellipsePath(fx, hy + 66, 74, 50), { fill: 'url(#white)' }));
  parts.push(drawEye(fx - 66, eyeY, pose, 1));
  parts.push(drawEye(fx + 62, eyeY, pose, 0.94));
  // eyebrows: two little tan dots, which make the face very expressive
  parts.push(path(ellipsePath(fx - 64, eyeY - 46, 11, 7), { fill: colour.patchDark, transform: rotate(-12, [fx - 64, eyeY - 46]) }));
  parts.push(path(ellipsePath(fx + 62, eyeY - 46, 11, 7), { fill: colour.patch, transform: rotate(12, [fx + 62, eyeY - 46]) }));
  // mouth: closed smile, or open and panting with the tongue out
  const mouthTop = noseY + 18;
  const pant = Math.max(0, Math.min(1, pose.pant));
  if (pant > 0.05) {
    const depth = 22 + 14 * pant;
    const open = `M${fx - 30} ${mouthTop + 8}Q${fx} ${mouthTop + 4} ${fx + 30} ${mouthTop + 8}Q${fx + 26} ${mouthTop + 8 + depth} ${fx} ${mouthTop + 10 + depth}Q${fx - 26} ${mouthTop + 8 + depth} ${fx - 30} ${mouthTop + 8}Z`;
    parts.push(path(open, { fill: colour.mouth, stroke: colour.outline, 'stroke-width': 5, 'stroke-linejoin': 'round' }));
    const tongueLength = 18 + 20 * pant;
    const tongueTop = mouthTop + 18;
    const tongue = `M${fx - 16} ${tongueTop}Q${fx - 18} ${tongueTop + tongueLength} ${fx} ${tongueTop + 2 + tongueLength}Q${fx + 18} ${tongueTop + tongueLength} ${fx + 16} ${tongueTop}Z`;
    parts.push(path(tongue, { fill: colour.tongue, stroke: colour.outline, 'stroke-width': 5, 'stroke-linejoin': 'round' }));
    parts.push(path(`M${fx} ${tongueTop + 4}v${tongueLength * 0.55}`, { stroke: '#e0606f', 'stroke-width': 3.5, 'stroke-linecap': 'round' }));
  } else if (pose.tongue > 0) {
    const t = pose.tongue;
    parts.push(
      path(`M${fx - 10} ${mouthTop + 8}q0 ${16 * t} 10 ${16 * t}q10 0 10 ${-16 * t}z`, {
        fill: colour.tongue,
        stroke: colour.outline,
        'stroke-width': 4,
        'stroke-linejoin': 'round',
      }),
    );
  }
  parts.push(
    path(`M${fx} ${noseY + 6}v${mouthTop - noseY}M${fx} ${mouthTop + 6}q-10 14 -28 6M${fx} ${mouthTop + 6}q10 14 28 6`, {
      fill: 'none',
      stroke: colour.outline,
      'stroke-width': 5,
      'stroke-linecap': 'round',
      'stroke-linejoin': 'round',
    }),
  );
  // a big soft nose with a shine
  const nose = roundedPolygon([[fx - 26, noseY - 14], [fx + 26, noseY - 14], [fx + 6, noseY + 12], [fx - 6, noseY + 12]], [12, 12, 8, 8]);
  parts.push(path(nose, { fill: 'url(#nose)', stroke: colour.outline, 'stroke-width': 4, 'stroke-linejoin': 'round' }));
  parts.push(path(ellipsePath(fx - 8, noseY - 6, 8, 4), { fill: '#fff', opacity: 0.7 }));
  return parts.join('');
}

function drawCollar() {
  const [hx, hy] = HEAD;
  const band = `M${hx - 118} ${hy + 92}Q${hx} ${hy + 168} ${hx + 118} ${hy + 92}`;
  return [
    path(band, { fill: 'none', stroke: colour.outline, 'stroke-width': 30 + 2 * 6, 'stroke-linecap': 'round' }),
    path(band, { fill: 'none', stroke: colour.collar, 'stroke-width': 30, 'stroke-linecap': 'round' }),
    path(`M${hx - 110} ${hy + 102}Q${hx} ${hy + 176} ${hx + 110} ${hy + 102}`, {
      fill: 'none',
      stroke: colour.collarDark,
      'stroke-width': 6,
      'stroke-linecap': 'round',
      opacity: 0.7,
    }),
  ].join('');
}

function drawTag(pose) {
  const [hx, hy] = HEAD;
  const cx = hx + 8;
  const cy = hy + 146;
  return group(
    [
      path(ellipsePath(cx, cy, 17, 17), { fill: colour.tag, stroke: colour.outline, 'stroke-width': 5 }),
      path(ellipsePath(cx - 5, cy - 5, 5, 3.5), { fill: '#fff', opacity: 0.8 }),
      path(ellipsePath(cx + 1, cy + 4, 5, 4), { fill: '#d9a22a' }),
    ],
    { transform: rotate(pose.tagSwing ?? 0, [cx, cy - 18]) },
  );
}

function drawHead(pose) {
  const outline = headOutline();
  const [hx, hy] = HEAD;
  return [
    drawCollar(),
    path(outline, outlined('url(#head)')),
    `<clipPath id="headClip"><path d="${outline}"/></clipPath>`,
    group(
      [
        // caramel patch over the left eye, reaching up to the ear
        path(smoothPath([[hx - 20, hy - 130], [hx - 30, hy - 60], [hx - 12, hy + 6], [hx - 56, hy + 40], [hx - 120, hy + 30], [hx - 180, hy - 40], [hx - 120, hy - 130]], { closed: true }), {
          fill: 'url(#patchFill)',
        }),
        path(ellipsePath(hx - 50, hy - 84, 66, 30), { fill: '#fff', opacity: 0.25, filter: 'url(#soft)' }),
      ],
      { 'clip-path': 'url(#headClip)' },
    ),
    drawFace(pose),
    drawEar(-1, pose.earLeft),
    drawEar(1, pose.earRight),
    drawTag(pose),
  ];
}

function bodyMarkings() {
  return path(ellipsePath(430, 470, 56, 84), { fill: 'url(#patchFill)' });
}

const species = {
  palette: colour,
  definitions: () => [
    radialGradient('ear', [
      [0, colour.patchLight],
      [0.6, colour.patch],
      [1, colour.patchDark],
    ], { cx: 0.4, cy: 0.2, r: 0.9 }),
    radialGradient('patchFill', [
      [0, colour.patchLight],
      [1, colour.patch],
    ], { cx: 0.4, cy: 0.3, r: 0.8 }),
    radialGradient('dogEye', [
      [0, '#6b4330'],
      [0.7, colour.eye],
      [1, '#22140e'],
    ], { cx: 0.45, cy: 0.6, r: 0.6 }),
    radialGradient('nose', [
      [0, '#5a4238'],
      [1, colour.nose],
    ], { cx: 0.4, cy: 0.3, r: 0.7 }),
  ],
  tail: {
    root: [250, 570],
    lengths: [40, 40, 40, 38, 34],
    rest: [206, 236, 256, 270, 282],
    width: 40,
    swing: 6,
    outwardBias: 0.75,
    fill: 'url(#patchFill)',
    tip: colour.white,
    tipSize: 24,
  },
  haunchStripes: false,
  bodyMarkings,
  drawHead: (pose) => drawHead(pose).join(''),
};

export function drawDog(pose = {}) {
  return drawSittingPet(species, pose);
}
