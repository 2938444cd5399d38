// The pet window's ports in the web view: images, canvas, audio, display refresh and pointer
// listeners. The only module of the pet's logic that touches the DOM.

import { nextTick } from 'vue';

import { convertFileSrc, currentWindow, invoke, listen } from '../shared/host';
import type { CanvasSurface } from './drawing/canvas-player';
import type { DecodedFrame, FrameFit } from './drawing/custom-frames';
import type { WindowPointerHandlers } from './movement/drag-tracker';
import type { PixelData } from './drawing/frame-centring';
import type { PetWindowPorts } from './pet-window';
import { browserTimers } from '../shared/ports';

// The pet box's drop shadow, in CSS pixels: drop-shadow(0 8px 8px rgb(0 0 0 / 16%)).
export const PET_SHADOW = { offsetY: 8, blur: 8, colour: 'rgb(0 0 0 / 16%)' };

function drawShadowed(
  context: CanvasRenderingContext2D,
  image: CanvasImageSource,
  place: { x: number; y: number; width: number; height: number },
  shadowScale: number,
): void {
  if (shadowScale > 0) {
    // A canvas shadow's blur is twice its deviation, like the blur radius of drop-shadow().
    context.shadowColor = PET_SHADOW.colour;
    context.shadowOffsetY = PET_SHADOW.offsetY * shadowScale;
    context.shadowBlur = PET_SHADOW.blur * shadowScale;
  }
  context.imageSmoothingQuality = 'high';
  context.drawImage(image, place.x, place.y, place.width, place.height);
}

function fitted(image: HTMLImageElement, fit: FrameFit, source: string): DecodedFrame {
  const { naturalWidth: width, naturalHeight: height } = image;
  if (!(width > 0 && height > 0)) return { source, image, width, height };
  // Without a shadow the frame keeps its shape (the canvas player places it); with one it fills
  // the square it is shown in, like the image element it stands for.
  const scale = Math.min(fit.side / width, fit.side / height);
  const canvas = document.createElement('canvas');
  canvas.width = fit.shadowScale > 0 ? fit.side : Math.max(1, Math.round(width * scale));
  canvas.height = fit.shadowScale > 0 ? fit.side : Math.max(1, Math.round(height * scale));
  const context = canvas.getContext('2d');
  if (!context) return { source, image, width, height };
  const drawnWidth = width * scale;
  const drawnHeight = height * scale;
  drawShadowed(
    context,
    image,
    {
      x: (canvas.width - drawnWidth) / 2,
      y: (canvas.height - drawnHeight) / 2,
      width: drawnWidth,
      height: drawnHeight,
    },
    fit.shadowScale,
  );
  // Let go of the large decoded image now rather than at the next garbage collection.
  image.src = '';
  // Kept as this canvas, not as an ImageBitmap: a closed bitmap's pixels stay until its wrapper is
  // garbage collected, so every switch of set would leave the old set behind, while an emptied
  // canvas frees them at once (`releaseImage`).
  return { source, image: canvas, width: canvas.width, height: canvas.height };
}

// Frames are decoded a few at a time, in the order asked for: the first frame of a set is ready
// first, and a 90-frame set never holds 90 large decoded images at once.
const DECODES_AT_ONCE = 2;
let decodesRunning = 0;
const decodesWaiting: (() => void)[] = [];

async function fewAtATime<T>(work: () => Promise<T>): Promise<T> {
  if (decodesRunning >= DECODES_AT_ONCE) {
    await new Promise<void>((resolve) => decodesWaiting.push(resolve));
  }
  decodesRunning += 1;
  try {
    return await work();
  } finally {
    decodesRunning -= 1;
    decodesWaiting.shift()?.();
  }
}

export function decodeImage(source: string, fit?: FrameFit): Promise<DecodedFrame> {
  return fewAtATime(() => decodeNow(source, fit));
}

async function decodeNow(source: string, fit?: FrameFit): Promise<DecodedFrame> {
  const image = new Image();
  image.decoding = 'async';
  image.src = source;
  await image.decode();
  if (fit) return fitted(image, fit, source);
  return { source, image, width: image.naturalWidth, height: image.naturalHeight };
}

// A custom frame as the canvas player draws it: placed, with the shadow, on a canvas of its own.
export function bakeFrame(
  frame: DecodedFrame,
  canvasSize: { width: number; height: number },
  place: { x: number; y: number; width: number; height: number },
  shadowScale: number,
): CanvasImageSource | null {
  const canvas = document.createElement('canvas');
  canvas.width = canvasSize.width;
  canvas.height = canvasSize.height;
  const context = canvas.getContext('2d');
  if (!context) return null;
  drawShadowed(context, frame.image, place, shadowScale);
  return canvas;
}

// A bitmap is closed and a canvas emptied, so their pixels go at once.
function releaseImage(image: CanvasImageSource): void {
  if (image instanceof ImageBitmap) image.close();
  else if (image instanceof HTMLCanvasElement) {
    image.width = 0;
    image.height = 0;
  }
}

// Shows a stock frame on the pet's image canvas at its own size; null clears it.
export function paintImage(canvas: HTMLCanvasElement | null, frame: DecodedFrame | null): void {
  if (!canvas) return;
  const context = canvas.getContext('2d');
  if (!context) return;
  if (
    frame &&
    frame.width > 0 &&
    (canvas.width !== frame.width || canvas.height !== frame.height)
  ) {
    canvas.width = frame.width;
    canvas.height = frame.height;
  } else {
    context.clearRect(0, 0, canvas.width, canvas.height);
  }
  if (frame && frame.width > 0) context.drawImage(frame.image, 0, 0);
  if (frame) canvas.dataset.frame = frame.source;
  else delete canvas.dataset.frame;
}

// Calls back whenever the display's scale changes (the window moved to another monitor).
function watchPixelRatio(changed: () => void): () => void {
  let query: MediaQueryList | null = null;
  const listen = () => {
    query?.removeEventListener('change', onChange);
    query = window.matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`);
    query.addEventListener('change', onChange);
  };
  const onChange = () => {
    listen();
    changed();
  };
  listen();
  return () => query?.removeEventListener('change', onChange);
}

function watchViewport(changed: () => void): () => void {
  window.addEventListener('resize', changed);
  return () => window.removeEventListener('resize', changed);
}

function watchPageHidden(changed: (hidden: boolean) => void): () => void {
  const onChange = () => changed(document.visibilityState === 'hidden');
  document.addEventListener('visibilitychange', onChange);
  onChange();
  return () => document.removeEventListener('visibilitychange', onChange);
}

export function readPixels(frame: DecodedFrame): PixelData | null {
  if (!(frame.width > 0 && frame.height > 0)) return null;
  const canvas = document.createElement('canvas');
  canvas.width = frame.width;
  canvas.height = frame.height;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  if (!context) return null;
  context.drawImage(frame.image, 0, 0);
  return context.getImageData(0, 0, frame.width, frame.height);
}

const PRIMARY_BUTTON = 1;

function listenOnWindow(handlers: WindowPointerHandlers): () => void {
  const move = (event: PointerEvent) =>
    handlers.move(
      event.pointerId,
      event.screenX,
      event.screenY,
      (event.buttons & PRIMARY_BUTTON) !== 0,
    );
  const end = (event: PointerEvent) => handlers.end(event.pointerId);
  const focus = () => handlers.focusReturned();
  const blur = () => handlers.focusLost();
  // Crossings carry the button state too, so a release the page never saw shows in them.
  const moves = ['pointermove', 'pointerover', 'pointerout'] as const;
  for (const type of moves) window.addEventListener(type, move, true);
  window.addEventListener('pointerup', end, true);
  window.addEventListener('pointercancel', end, true);
  window.addEventListener('focus', focus);
  window.addEventListener('blur', blur);
  return () => {
    for (const type of moves) window.removeEventListener(type, move, true);
    window.removeEventListener('pointerup', end, true);
    window.removeEventListener('pointercancel', end, true);
    window.removeEventListener('focus', focus);
    window.removeEventListener('blur', blur);
  };
}

// Made the first time a sound plays (see SoundBoard), so loading it at once holds up nothing.
export function createSoundClip(source: string): HTMLAudioElement {
  const audio = new Audio(source);
  audio.preload = 'auto';
  return audio;
}

export function browserPorts(
  canvas: () => HTMLCanvasElement | null,
  imageCanvas: () => HTMLCanvasElement | null = () => null,
): PetWindowPorts {
  const hostWindow = currentWindow();
  return {
    invoke,
    listen,
    window: hostWindow,
    convertFileSrc,
    timers: browserTimers,
    clock: () => performance.now(),
    wallClock: () => Date.now(),
    random: Math.random,
    afterViewUpdate: () => nextTick(),
    decodeImage,
    readPixels,
    pixelRatio: () => window.devicePixelRatio || 1,
    watchPixelRatio,
    watchPageHidden,
    viewport: () => ({ width: window.innerWidth, height: window.innerHeight }),
    watchViewport,
    markSight: ({ seen, cutOut }) => {
      document.documentElement.classList.toggle('cut-out', cutOut);
      document.documentElement.dataset.unseen = String(!seen);
    },
    paintImage: (frame) => paintImage(imageCanvas(), frame),
    releaseFrame: (frame) => releaseImage(frame.image),
    releaseImage,
    applyMotion: (image, layer) => {
      const imageElement = imageCanvas();
      if (imageElement) imageElement.style.transform = image;
      const layerElement = imageElement?.closest<HTMLElement>('.pet-roam');
      if (layerElement) layerElement.style.transform = layer;
    },
    bakeFrame,
    drawingContext: (): CanvasSurface | null =>
      canvas()?.getContext('2d', { alpha: true, desynchronized: true }) ?? null,
    requestFrame: (callback) => window.requestAnimationFrame(callback),
    cancelFrame: (handle) => window.cancelAnimationFrame(handle as number),
    createSoundClip,
    listenOnWindow,
    // The page's title only: the window keeps the product's name, which is what the desktop's
    // window lists show.
    setTitle: (title) => {
      document.title = title;
    },
  };
}
