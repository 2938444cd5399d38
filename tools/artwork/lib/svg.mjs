// Small helpers for composing SVG text by hand: numbers, points, smooth paths, transforms.

export const TAU = Math.PI * 2;

// Two decimals are far below a pixel at 640 px and keep the SVG text short.
export function num(value) {
  const rounded = Math.round(value * 100) / 100;
  return Object.is(rounded, -0) ? '0' : String(rounded);
}

export function pt(point) {
  return `${num(point[0])} ${num(point[1])}`;
}

export function add(a, b) {
  return [a[0] + b[0], a[1] + b[1]];
}

export function lerp(a, b, t) {
  return a + (b - a) * t;
}

export function lerpPoint(a, b, t) {
  return [lerp(a[0], b[0], t), lerp(a[1], b[1], t)];
}

export function rotatePoint(point, centre, degrees) {
  const r = (degrees * Math.PI) / 180;
  const dx = point[0] - centre[0];
  const dy = point[1] - centre[1];
  return [centre[0] + dx * Math.cos(r) - dy * Math.sin(r), centre[1] + dx * Math.sin(r) + dy * Math.cos(r)];
}

// A smooth curve through the points (Catmull-Rom turned into cubic Béziers).
export function smoothPath(points, { closed = false, tension = 1 } = {}) {
  const n = points.length;
  const at = (i) => (closed ? points[(i + n) % n] : points[Math.max(0, Math.min(n - 1, i))]);
  let d = `M${pt(points[0])}`;
  const segments = closed ? n : n - 1;
  for (let i = 0; i < segments; i++) {
    const p0 = at(i - 1);
    const p1 = at(i);
    const p2 = at(i + 1);
    const p3 = at(i + 2);
    const c1 = [p1[0] + ((p2[0] - p0[0]) / 6) * tension, p1[1] + ((p2[1] - p0[1]) / 6) * tension];
    const c2 = [p2[0] - ((p3[0] - p1[0]) / 6) * tension, p2[1] - ((p3[1] - p1[1]) / 6) * tension];
    d += `C${pt(c1)} ${pt(c2)} ${pt(p2)}`;
  }
  return closed ? `${d}Z` : d;
}

// A polygon whose corners are rounded with the given radii (one per corner, or one for all).
export function roundedPolygon(points, radius) {
  const n = points.length;
  const radii = Array.isArray(radius) ? radius : points.map(() => radius);
  let d = '';
  for (let i = 0; i < n; i++) {
    const prev = points[(i - 1 + n) % n];
    const cur = points[i];
    const next = points[(i + 1) % n];
    const toPrev = [prev[0] - cur[0], prev[1] - cur[1]];
    const toNext = [next[0] - cur[0], next[1] - cur[1]];
    const lenPrev = Math.hypot(...toPrev);
    const lenNext = Math.hypot(...toNext);
    const r = Math.min(radii[i], lenPrev / 2, lenNext / 2);
    const a = [cur[0] + (toPrev[0] / lenPrev) * r, cur[1] + (toPrev[1] / lenPrev) * r];
    const b = [cur[0] + (toNext[0] / lenNext) * r, cur[1] + (toNext[1] / lenNext) * r];
    d += `${i === 0 ? 'M' : 'L'}${pt(a)}Q${pt(cur)} ${pt(b)}`;
  }
  return `${d}Z`;
}

export function ellipsePath(cx, cy, rx, ry) {
  return `M${num(cx - rx)} ${num(cy)}a${num(rx)} ${num(ry)} 0 1 0 ${num(2 * rx)} 0a${num(rx)} ${num(ry)} 0 1 0 ${num(-2 * rx)} 0Z`;
}

export function attrs(map) {
  return Object.entries(map)
    .filter(([, value]) => value !== undefined && value !== null && value !== false)
    .map(([key, value]) => `${key}="${typeof value === 'number' ? num(value) : value}"`)
    .join(' ');
}

export function path(d, style) {
  return `<path d="${d}" ${attrs(style)}/>`;
}

export function group(content, style = {}) {
  return `<g ${attrs(style)}>${Array.isArray(content) ? content.join('') : content}</g>`;
}

export function rotate(degrees, centre) {
  return `rotate(${num(degrees)} ${num(centre[0])} ${num(centre[1])})`;
}

export function translate(dx, dy) {
  return `translate(${num(dx)} ${num(dy)})`;
}

// Scale about a fixed point (the pets breathe about the point where they touch the floor).
export function scaleAbout(sx, sy, centre) {
  return `translate(${num(centre[0])} ${num(centre[1])}) scale(${num(sx * 1000) / 1000} ${num(sy * 1000) / 1000}) translate(${num(-centre[0])} ${num(-centre[1])})`;
}

export function radialGradient(id, stops, { cx = 0.5, cy = 0.5, r = 0.5, fx, fy } = {}) {
  const stopText = stops
    .map(([offset, colour, opacity = 1]) => `<stop offset="${offset}" stop-color="${colour}" stop-opacity="${opacity}"/>`)
    .join('');
  return `<radialGradient id="${id}" ${attrs({ cx, cy, r, fx, fy })}>${stopText}</radialGradient>`;
}

export function linearGradient(id, stops, { x1 = 0, y1 = 0, x2 = 0, y2 = 1 } = {}) {
  const stopText = stops
    .map(([offset, colour, opacity = 1]) => `<stop offset="${offset}" stop-color="${colour}" stop-opacity="${opacity}"/>`)
    .join('');
  return `<linearGradient id="${id}" ${attrs({ x1, y1, x2, y2 })}>${stopText}</linearGradient>`;
}

export function svgDocument(size, defs, body) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 ${size} ${size}"><defs>${defs.join('')}</defs>${body.join('')}</svg>`;
}

// Loops: every periodic motion uses whole cycles over the loop, so the last frame leads into the first.
export function wave(t, cycles = 1, phase = 0) {
  return Math.sin(TAU * (t * cycles + phase));
}

// A smooth 0 → 1 → 0 pulse centred on `centre` (loop time, wrapping) with the given half width.
export function pulse(t, centre, halfWidth) {
  let distance = Math.abs(t - centre);
  distance = Math.min(distance, 1 - distance);
  if (distance >= halfWidth) return 0;
  return 0.5 + 0.5 * Math.cos((Math.PI * distance) / halfWidth);
}
