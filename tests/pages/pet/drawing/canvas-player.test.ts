import { describe, expect, it } from 'vitest';

import {
  CustomPlayback,
  frameIndexAt,
  placeFrame,
  type CanvasSurface,
} from '../../../../pages/src/pet/drawing/canvas-player';
import { normaliseCustomPack } from '../../../../pages/src/pet/model/custom-pack';
import { CustomFrameCache } from '../../../../pages/src/pet/drawing/custom-frames';
import type { PixelData } from '../../../../pages/src/pet/drawing/frame-centring';
import { createPetWindowState } from '../../../../pages/src/pet/pet-window-state';
import { convertFileSrc } from '../../../../pages/src/shared/host-shared';
import { deferred, fakeDecode, fakeHost, settle } from '../../support/pet-fakes';

describe('the frame shown at a time', () => {
  it.each([
    [0, 124, 0],
    [20, 124, 0],
    [21, 124, 1],
    [41.7, 124, 1],
    [1000, 124, 24],
    // 124 frames take 5.1667 s at 24 fps, whatever rate the pack declares.
    [5166.67, 124, 0],
    [5187.5, 124, 1],
    [1000, 10, 4],
  ])('after %d ms of %i frames is frame %i', (elapsed, count, index) => {
    expect(frameIndexAt(elapsed, count)).toBe(index);
  });

  it.each([
    [{ width: 200, height: 200 }, 0, { x: 0, y: 0, width: 280, height: 280 }],
    [{ width: 200, height: 200 }, 10, { x: 14, y: 0, width: 280, height: 280 }],
    [{ width: 400, height: 200 }, 0, { x: 0, y: 70, width: 280, height: 140 }],
    [{ width: 100, height: 400 }, -20, { x: 105 - 14, y: 0, width: 70, height: 280 }],
  ])('fits a %j frame with offset %d at %j', (frame, offset, placement) => {
    expect(placeFrame({ width: 280, height: 280 }, frame, offset)).toEqual(placement);
  });
});

const SET = {
  animationVersion: 'v2',
  jobId: '',
  actions: {
    idle: '/store/p1/v2/idle#frames=3&fps=24',
    sleep: '/store/p1/v2/sleep.webp',
    petting: '/store/p1/v2/petting#frames=2&fps=24',
  },
  frameActions: { walk: '/store/p1/v2/walk#frames=124&fps=30' },
};

const ROOT = (action: string) =>
  `asset://localhost/${encodeURIComponent(`/store/p1/v2/${action}`)}`;

function setUp(options: { context?: boolean; pixels?: PixelData | null; bake?: boolean } = {}) {
  const state = createPetWindowState();
  state.pack = normaliseCustomPack(SET, 'p1', convertFileSrc);
  const host = fakeHost();
  host.handle('load_custom_pet_animation_frames', (args) =>
    Array.from(
      { length: args.action === 'walk' ? 124 : 3 },
      (_, index) => `data:${String(args.action)}/${index}`,
    ),
  );
  const frames = new CustomFrameCache({
    invoke: host.invoke,
    decode: (source) => fakeDecode(source.startsWith('pet-custom/') ? 'missing' : source),
  });
  let now = 10_000;
  const refreshes: (() => void)[] = [];
  const drawn: string[] = [];
  const placements: number[] = [];
  const context: CanvasSurface = {
    canvas: { width: 280, height: 280 },
    globalAlpha: 0.5,
    clearRect: () => drawn.push('clear'),
    drawImage: (image, x) => {
      drawn.push((image as unknown as { source: string }).source);
      placements.push(x);
    },
  };
  const diagnostics: string[] = [];
  const titles: string[] = [];
  const released: string[] = [];
  const baking = options.bake
    ? {
        bakeFrame: (frame: { source: string }) =>
          ({ source: `baked ${frame.source}` }) as unknown as CanvasImageSource,
        releaseBaked: (image: CanvasImageSource) =>
          released.push((image as unknown as { source: string }).source),
      }
    : {};
  const playback = new CustomPlayback({
    ...baking,
    state,
    frames,
    clock: () => now,
    requestFrame: (callback) => refreshes.push(callback),
    cancelFrame: () => {
      refreshes.length = 0;
    },
    afterViewUpdate: () => Promise.resolve(),
    drawingContext: () => (options.context === false ? null : context),
    readPixels: () => options.pixels ?? null,
    setTitle: (title) => titles.push(title),
    diagnostic: (stage, source, detail) => diagnostics.push(`${stage} ${source} ${detail}`),
  });
  // Runs one display refresh at the given time since start.
  const refreshAt = (elapsed: number) => {
    now = 10_000 + elapsed;
    const pending = refreshes.splice(0);
    for (const callback of pending) callback();
  };
  const framesDrawn = () => drawn.filter((entry) => entry !== 'clear');
  return {
    state,
    host,
    frames,
    playback,
    context,
    drawn,
    framesDrawn,
    placements,
    diagnostics,
    titles,
    refreshAt,
    refreshes,
    released,
  };
}

describe('custom playback on the canvas', () => {
  it('draws a 124-frame walk declared at 30 fps at 24 frames per second, cycling', async () => {
    const { state, playback, framesDrawn, diagnostics, titles, refreshAt, context } = setUp();
    state.behaviour = 'walk';
    await playback.update();
    expect(state.drawing.canvasFirstFrame).toBe('data:walk/0');
    expect(titles).toEqual(['Purrlo · 24fps frames']);
    expect(diagnostics).toEqual([`playing-frames ${ROOT('walk')} frames=124; fps=24`]);
    expect(context.globalAlpha).toBe(1);

    for (const elapsed of [10, 30, 40, 1000, 5166, 5188]) refreshAt(elapsed);
    // 10 ms is still frame 0: nothing new is drawn.
    expect(framesDrawn()).toEqual([
      'data:walk/0',
      'data:walk/1',
      'data:walk/24',
      'data:walk/0',
      'data:walk/1',
    ]);
  });

  it('loads the action once and keeps playing when a state with the same frames follows', async () => {
    const { state, host, playback, framesDrawn } = setUp();
    state.behaviour = 'walk';
    await playback.update();
    state.behaviour = 'dragged';
    await playback.update();
    expect(host.callsOf('load_custom_pet_animation_frames')).toHaveLength(1);
    expect(framesDrawn()).toEqual(['data:walk/0']);
  });

  it('drops frames that arrive after another action was chosen', async () => {
    const { state, host, playback, framesDrawn, refreshAt } = setUp();
    const slowWalk = deferred<string[]>();
    host.handle('load_custom_pet_animation_frames', (args) =>
      args.action === 'walk' ? slowWalk.promise : ['data:idle/0', 'data:idle/1'],
    );
    state.behaviour = 'walk';
    const walk = playback.update();
    await settle();
    state.behaviour = 'idle';
    await playback.update();
    slowWalk.resolve(['data:walk/0']);
    await walk;
    refreshAt(42);
    expect(playback.currentKey).toBe(`custom:${ROOT('idle')}`);
    expect(state.drawing.canvasFirstFrame).toBe('data:idle/0');
    expect(framesDrawn()).toEqual(['data:idle/0', 'data:idle/1']);
  });

  it('falls back to the images and reports a load failure, then retries on the next choice', async () => {
    const { state, host, playback, diagnostics } = setUp();
    host.handle('load_custom_pet_animation_frames', () => {
      throw new Error('帧文件缺失');
    });
    await playback.update();
    expect(state.drawing).toMatchObject({ canvasFailed: true, canvasFirstFrame: null });
    expect(diagnostics).toEqual([`frame-load-error ${ROOT('idle')} 帧文件缺失`]);

    host.handle('load_custom_pet_animation_frames', () => ['data:idle/0']);
    await playback.update();
    expect(state.drawing).toMatchObject({ canvasFailed: false, canvasFirstFrame: 'data:idle/0' });
    expect(host.callsOf('load_custom_pet_animation_frames')).toHaveLength(2);
  });

  it('falls back silently when the canvas gives no drawing context', async () => {
    const { state, playback, diagnostics, refreshes } = setUp({ context: false });
    await playback.update();
    expect(state.drawing).toMatchObject({ canvasFailed: true, canvasFirstFrame: null });
    expect(diagnostics).toEqual([]);
    expect(refreshes).toEqual([]);
  });

  it('frees the baked copies of an action once it stops, and only then', async () => {
    const { state, playback, framesDrawn, refreshAt, released } = setUp({ bake: true });
    state.behaviour = 'walk';
    await playback.update();
    refreshAt(42);
    expect(framesDrawn()).toEqual(['baked data:walk/0', 'baked data:walk/1']);
    expect(released).toEqual([]);
    // Another action: the walk's copies go, the idle's stay while it plays.
    state.behaviour = 'idle';
    await playback.update();
    expect(released).toEqual(['baked data:walk/0', 'baked data:walk/1']);
    // Back to the images: the idle's copies go too.
    state.behaviour = 'rest';
    await playback.update();
    expect(released).toEqual(['baked data:walk/0', 'baked data:walk/1', 'baked data:idle/0']);
  });

  it('shows the images for an action that is no frame sequence, and stops drawing', async () => {
    const { state, playback, refreshes, framesDrawn, refreshAt } = setUp();
    await playback.update();
    state.behaviour = 'rest';
    await playback.update();
    expect(state.drawing.canvasFirstFrame).toBeNull();
    expect(playback.currentKey).toBeNull();
    expect(refreshes).toEqual([]);
    refreshAt(500);
    expect(framesDrawn()).toEqual(['data:idle/0']);
  });

  it('keeps the last drawn frame until a frame with a real size is there', async () => {
    const { state, host, playback, framesDrawn, refreshAt } = setUp();
    host.handle('load_custom_pet_animation_frames', () => ['data:a', 'data:b#0x0', 'data:c']);
    await playback.update();
    refreshAt(42);
    refreshAt(50);
    refreshAt(84);
    expect(framesDrawn()).toEqual(['data:a', 'data:c']);
    expect(state.drawing.canvasFirstFrame).toBe('data:a');
  });

  it('centres petting frames by their base and others by their whole extent', async () => {
    // A 200 × 200 frame: the body above reaches columns 120..179, the feet in the lowest rows
    // stand on columns 80..119. Whole extent 80..179: offset −30; base band 80..119: offset 0.
    const data = new Uint8ClampedArray(200 * 200 * 4);
    const fill = (x0: number, x1: number, y0: number, y1: number) => {
      for (let y = y0; y <= y1; y += 1)
        for (let x = x0; x <= x1; x += 1) data[(y * 200 + x) * 4 + 3] = 255;
    };
    fill(120, 179, 0, 150);
    fill(80, 119, 184, 199);
    const { state, playback, placements } = setUp({ pixels: { width: 200, height: 200, data } });
    await playback.update();
    state.behaviour = 'happy';
    await playback.update();
    // Drawn at scale 1.4: −30 image pixels are −42 canvas pixels.
    expect(placements).toEqual([-42, 0]);
  });
});
