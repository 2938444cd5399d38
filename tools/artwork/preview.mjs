// Renders chosen moments of a loop side by side, for quick looks while drawing:
//   node preview.mjs cat-typing out.png 0 0.1 0.2      (times are fractions of the loop)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Resvg } from '@resvg/resvg-js';
import { drawCat } from './lib/cat.mjs';
import { drawDog } from './lib/dog.mjs';
import { catEverydayPose, catTypingPose, dogIdlePose, dogTypingPose } from './lib/motion.mjs';

const poses = {
  'cat-everyday': (t) => drawCat(catEverydayPose(t)),
  'cat-typing': (t) => drawCat(catTypingPose(t)),
  'dog-idle': (t) => drawDog(dogIdlePose(t)),
  'dog-typing': (t) => drawDog(dogTypingPose(t)),
};
const [, , which, out, ...times] = process.argv;
if (!poses[which] || !out || times.length === 0 || times.some((t) => Number.isNaN(Number(t)))) {
  console.error(`usage: node preview.mjs ${Object.keys(poses).join('|')} OUT.png TIME...`);
  process.exit(2);
}
const dir = mkdtempSync(join(tmpdir(), 'pose-'));
try {
  const files = times.map((time, i) => {
    const file = join(dir, `${i}.png`);
    writeFileSync(file, new Resvg(poses[which](Number(time))).render().asPng());
    return file;
  });
  execFileSync('montage', [...files, '-background', '#cfe3f0', '-geometry', '+4+4', '-tile', `${Math.min(4, files.length)}x`, out]);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
