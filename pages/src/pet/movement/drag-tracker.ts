// Follows one press on the pet: it becomes a drag once the pointer has moved 6 px, and while
// dragging the pet turns to face the way the pointer goes, with 14 px of slack against jitter.

export const DRAG_THRESHOLD_PX = 6;
export const FACING_HYSTERESIS_PX = 14;

export type Facing = 'left' | 'right';

export interface WindowPointerHandlers {
  // Any pointer event that tells where the pointer is and whether the primary button is held.
  move(pointerId: number, screenX: number, screenY: number, primaryHeld: boolean): void;
  // Pointer up or cancel.
  end(pointerId: number): void;
  // The window lost the keyboard focus.
  focusLost(): void;
  // The window got the keyboard focus back.
  focusReturned(): void;
}

export interface DragTrackerOptions {
  // Listens to pointer move, up and cancel on the whole window (capturing); answers the remover.
  listenOnWindow(handlers: WindowPointerHandlers): () => void;
  dragStarted(initial: Facing, released: Promise<void>): void;
  facingChanged(facing: Facing): void;
}

interface Tracking {
  pointerId: number;
  start: { x: number; y: number };
  last: { x: number; y: number };
  dragging: boolean;
  // The focus left the window during the drag (the platform took the pointer).
  focusLeft: boolean;
  facing: Facing;
  // The screen x the facing is measured from.
  anchor: number;
  released: Promise<void>;
  fireReleased(): void;
  stopListening(): void;
}

export class DragTracker {
  private readonly options: DragTrackerOptions;
  private tracking: Tracking | null = null;

  constructor(options: DragTrackerOptions) {
    this.options = options;
  }

  get active(): boolean {
    return this.tracking !== null;
  }

  get dragging(): boolean {
    return this.tracking?.dragging ?? false;
  }

  get facing(): Facing | null {
    return this.tracking?.dragging ? this.tracking.facing : null;
  }

  press(pointerId: number, screenX: number, screenY: number): void {
    this.end();
    let fireReleased = () => {};
    const released = new Promise<void>((resolve) => {
      fireReleased = resolve;
    });
    const tracking: Tracking = {
      pointerId,
      start: { x: screenX, y: screenY },
      last: { x: screenX, y: screenY },
      dragging: false,
      focusLeft: false,
      facing: 'right',
      anchor: screenX,
      released,
      fireReleased,
      stopListening: () => {},
    };
    this.tracking = tracking;
    tracking.stopListening = this.options.listenOnWindow({
      move: (id, x, y, primaryHeld) => this.move(tracking, id, x, y, primaryHeld),
      end: (id) => {
        if (id === tracking.pointerId) this.finish(tracking);
      },
      // Window managers that move the window themselves keep the button release; they take the
      // focus for the move and hand it back when it ends. The focus the press itself brings to an
      // unfocused window may arrive only after the drag has begun: that is no release.
      focusLost: () => {
        if (tracking.dragging) tracking.focusLeft = true;
      },
      focusReturned: () => {
        if (tracking.dragging && tracking.focusLeft) this.finish(tracking);
      },
    });
  }

  // Ends the tracking still pending, if any: its listeners go and its release fires.
  end(): void {
    if (this.tracking) this.finish(this.tracking);
  }

  private move(tracking: Tracking, id: number, x: number, y: number, primaryHeld: boolean): void {
    if (tracking !== this.tracking || id !== tracking.pointerId) return;
    if (!primaryHeld) {
      // The release happened where the page could not see it (the platform owned the pointer
      // during the window drag); without this the pet would hang in the air.
      this.finish(tracking);
      return;
    }
    tracking.last = { x, y };
    if (!tracking.dragging) {
      if (Math.hypot(x - tracking.start.x, y - tracking.start.y) < DRAG_THRESHOLD_PX) return;
      tracking.dragging = true;
      tracking.anchor = x;
      tracking.facing = x < tracking.start.x ? 'left' : 'right';
      this.options.dragStarted(tracking.facing, tracking.released);
      return;
    }
    if (tracking.facing === 'left') {
      tracking.anchor = Math.min(tracking.anchor, x);
      if (x - tracking.anchor >= FACING_HYSTERESIS_PX) this.turn(tracking, 'right', x);
    } else {
      tracking.anchor = Math.max(tracking.anchor, x);
      if (tracking.anchor - x >= FACING_HYSTERESIS_PX) this.turn(tracking, 'left', x);
    }
  }

  private turn(tracking: Tracking, facing: Facing, x: number): void {
    tracking.facing = facing;
    tracking.anchor = x;
    this.options.facingChanged(facing);
  }

  private finish(tracking: Tracking): void {
    if (this.tracking === tracking) this.tracking = null;
    tracking.stopListening();
    tracking.fireReleased();
  }
}
