// Generates the pet's stock artwork into pages/public (and the tray copy of the application icon):
// frames and stills of the cat and the dog, the pixel icons, the application icon and the interface
// sounds. A developer step, not part of the build:
//
//   npm ci && node generate.mjs [--only cat|dog|icons|sounds]... [--sheets DIR] [--jobs N]
//
// Needs pngquant and optipng (palette quantisation and lossless squeezing) and sox (sounds).
// Then run `node check.mjs` and look at the contact sheets.
import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { Resvg } from '@resvg/resvg-js';
import { drawCat } from './lib/cat.mjs';
import { drawDog } from './lib/dog.mjs';
import { appIconSvg, pixelIconSvg } from './lib/icons.mjs';
import { appIcons, icons, loops, sounds, stills } from './lib/manifest.mjs';
import { catEverydayPose, catTypingPose, dogIdlePose, dogTypingPose } from './lib/motion.mjs';
import { synthesise } from './lib/sounds.mjs';

const run = promisify(execFile);
const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

const draw = { cat: drawCat, dog: drawDog };
const poses = { catEveryday: catEverydayPose, catTyping: catTypingPose, dogIdle: dogIdlePose, dogTyping: dogTypingPose };

function parseArguments(argv) {
  const options = { only: new Set(), sheets: join(root, 'build/artwork-preview'), jobs: 2 };
  for (let i = 0; i < argv.length; i++) {
    const value = argv[i + 1];
    if (argv[i] === '--only' && value) {
      options.only.add(value);
      i++;
    } else if (argv[i] === '--sheets' && value) {
      options.sheets = resolve(value);
      i++;
    } else if (argv[i] === '--jobs' && Number(value) > 0) {
      options.jobs = Number(value);
      i++;
    } else {
      throw new Error(`unknown argument ${argv[i]}; use --only cat|dog|icons|sounds, --sheets DIR, --jobs N`);
    }
  }
  return options;
}

function render(svg) {
  return new Resvg(svg, { font: { loadSystemFonts: false } }).render().asPng();
}

// Runs at most `limit` jobs at once; `add` waits while the pool is full.
function pool(limit) {
  const running = new Set();
  return {
    async add(job) {
      while (running.size >= limit) await Promise.race(running);
      const promise = job().finally(() => running.delete(promise));
      running.add(promise);
    },
    async drain() {
      await Promise.all(running);
    },
  };
}

// Palette quantisation with light dithering (no banding in the soft shading), then lossless squeeze.
async function writeOptimisedPng(png, target, scratch) {
  const raw = join(scratch, `${relative(root, target).replaceAll('/', '_')}`);
  await writeFile(raw, png);
  await mkdir(dirname(target), { recursive: true });
  await run('pngquant', ['--quality=80-100', '--speed=1', '--floyd=0.5', '--strip', '--force', '--output', target, raw]);
  await run('optipng', ['-o2', '-quiet', '-strip', 'all', target]);
}

async function contactSheet(files, out, columns) {
  await mkdir(dirname(out), { recursive: true });
  await run('montage', [...files, '-background', '#d8e6ee', '-geometry', '160x160+2+2', '-tile', `${columns}x`, out], {
    maxBuffer: 1 << 24,
  });
}

async function generatePets(species, options, scratch) {
  const jobs = pool(options.jobs);
  for (const loop of loops.filter((l) => l.species === species)) {
    const pose = poses[loop.pose];
    for (const [index, file] of loop.files.entries()) {
      const png = render(draw[species](pose(index / loop.files.length)));
      await jobs.add(() => writeOptimisedPng(png, join(root, file), scratch));
    }
    await jobs.drain();
    const sheet = join(options.sheets, `${loop.name.replaceAll(' ', '-')}.png`);
    await contactSheet(loop.files.map((f) => join(root, f)), sheet, 10);
    console.log(`${loop.name}: ${loop.files.length} frames; sheet ${relative(root, sheet)}`);
  }
  for (const still of stills.filter((s) => s.species === species)) {
    await writeOptimisedPng(render(draw[species](poses[still.pose](still.time))), join(root, still.file), scratch);
    console.log(`${still.name}: ${still.file}`);
  }
}

async function generateIcons(scratch) {
  for (const icon of icons) {
    // few flat colours: a lossless palette image, no quantisation needed
    const target = join(root, icon.file);
    await mkdir(dirname(target), { recursive: true });
    await writeFile(target, render(pixelIconSvg(icon.name)));
    await run('optipng', ['-o7', '-quiet', '-strip', 'all', target]);
  }
  const [first, ...copies] = appIcons;
  await writeOptimisedPng(render(appIconSvg(first.size)), join(root, first.file), scratch);
  for (const copy of copies) {
    await mkdir(dirname(join(root, copy.file)), { recursive: true });
    await writeFile(join(root, copy.file), await readFile(join(root, first.file)));
  }
  console.log(`icons: ${[...icons, ...appIcons].map((i) => i.file).join(', ')}`);
}

async function generateSounds() {
  for (const sound of sounds) {
    const target = join(root, sound.file);
    await mkdir(dirname(target), { recursive: true });
    await synthesise(sound.name, target);
  }
  console.log(`sounds: ${sounds.map((s) => s.file).join(', ')}`);
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const wanted = (part) => options.only.size === 0 || options.only.has(part);
  const scratch = await mkdtemp(join(tmpdir(), 'purrlo-artwork-'));
  try {
    if (wanted('cat')) await generatePets('cat', options, scratch);
    if (wanted('dog')) await generatePets('dog', options, scratch);
    if (wanted('icons')) await generateIcons(scratch);
    if (wanted('sounds')) await generateSounds();
  } finally {
    await rm(scratch, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error.message ?? error);
  process.exit(1);
});
