// Heights and offsets of the group cards of the virtual list, and the range of groups that a
// scroll position needs. Heights start as estimates and are replaced by measurements.

export const ESTIMATE_EXTRA_PX = 110;

export class VirtualLayout {
  constructor() {
    this.heights = [];
    this.positions = [];
    this.totalHeight = 0;
    this.overscanPx = 600;
    this.rangeStart = 0;
    this.rangeEnd = -1;
    this.isMeasuring = false;
  }

  // Every one of `count` groups estimated at the display size plus the card's fixed parts.
  estimate(count, displaySize) {
    this.heights = new Array(count).fill(displaySize + ESTIMATE_EXTRA_PX);
    this.recompute();
    this.rangeStart = 0;
    this.rangeEnd = -1;
  }

  recompute() {
    const n = this.heights.length;
    this.positions = new Array(n);
    let top = 0;
    for (let i = 0; i < n; i++) {
      this.positions[i] = top;
      top += this.heights[i];
    }
    this.totalHeight = top;
  }

  // First group whose bottom is at or below `y` (the first one still visible from y down).
  firstEndingAfter(y) {
    let lo = 0;
    let hi = this.heights.length - 1;
    let found = this.heights.length;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (this.positions[mid] + this.heights[mid] >= y) {
        found = mid;
        hi = mid - 1;
      } else lo = mid + 1;
    }
    return found;
  }

  // Last group whose top lies above `y`; -1 when none does.
  lastStartingBefore(y) {
    let lo = 0;
    let hi = this.heights.length - 1;
    let found = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (this.positions[mid] < y) {
        found = mid;
        lo = mid + 1;
      } else hi = mid - 1;
    }
    return found;
  }

  // Groups from the first whose bottom reaches `top - margin` to the last whose top is before
  // `top + height + margin`. { start, end } with end -1 when there is nothing to show.
  rangeFor(top, height, margin) {
    const n = this.heights.length;
    if (n === 0) return { start: 0, end: -1 };
    const start = Math.min(this.firstEndingAfter(Math.max(0, top - margin)), n - 1);
    const end = Math.min(this.lastStartingBefore(top + height + margin), n - 1);
    return end < start ? { start, end: -1 } : { start, end };
  }

  // Takes measured heights for the groups from `first` on; true when any moved by more than 2 px.
  applyMeasured(first, measured) {
    let changed = false;
    measured.forEach((h, k) => {
      const i = first + k;
      if (i < this.heights.length && h > 0 && Math.abs(h - this.heights[i]) > 2) {
        this.heights[i] = h;
        changed = true;
      }
    });
    if (changed) this.recompute();
    return changed;
  }
}
