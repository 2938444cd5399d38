// Without a compositor the host cuts the pet window to the page's opaque pixels and takes that
// outline anew only when told that the page shows a new picture. This tells it: at most once per
// display frame, and only while the window is cut out and the pet is drawn at all (never while
// the page is paused, hidden or quiet, when nothing changes).

export interface PictureOutlinePorts {
  // The picture's name, so that the host keeps its outline; '' for one not worth keeping.
  key(): string;
  send(key: string): void;
  requestFrame(callback: () => void): unknown;
  cancelFrame(handle: unknown): void;
}

export class PictureOutline {
  private readonly ports: PictureOutlinePorts;
  private active = false;
  private pending: unknown = null;
  private followUp = false;

  constructor(ports: PictureOutlinePorts) {
    this.ports = ports;
  }

  // Active while the window is cut out and the pet draws; on becoming active the picture on show
  // is told at once, as it may have changed meanwhile.
  setActive(active: boolean): void {
    if (active === this.active) return;
    this.active = active;
    if (active) this.layoutChanged();
    else this.cancel();
  }

  changed(): void {
    if (!this.active || this.pending !== null) return;
    this.pending = this.ports.requestFrame(() => {
      this.pending = null;
      if (!this.active) return;
      this.ports.send(this.ports.key());
      if (this.followUp) {
        this.followUp = false;
        // Entering panels and notices drop their first frame's classes a frame later.
        this.pending = this.ports.requestFrame(() => {
          this.pending = null;
          this.changed();
        });
      }
    });
  }

  // The layout changed (a panel, the menu or a notice came or went): told now and once more
  // two frames later, when the view has settled.
  layoutChanged(): void {
    this.followUp = true;
    this.changed();
  }

  dispose(): void {
    this.active = false;
    this.cancel();
  }

  private cancel(): void {
    if (this.pending !== null) this.ports.cancelFrame(this.pending);
    this.pending = null;
  }
}
