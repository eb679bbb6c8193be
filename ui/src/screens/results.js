// Results view, group list and thumbnails (pane `results-view`, `preview-lightbox`).
import { registerTabHook } from '../shell/navigation.js';

// Page-wide results state, read by the selection screen.
export const resultsState = {
  resultGroups: [],
  photoIndex: new Map(),
};

// Opening the view: fetches the scan's metadata and its groups afresh.
export async function loadResults() {}

// Drops the thumbnails of the list while the view is not shown.
export function releaseThumbnails() {}

// When the script starts: the five-second release timer of the list's thumbnails.
export function startThumbnailReleaseTimer() {}

// Start-up steps, in their order: the lightbox, the list's scroll and resize handling, then (after
// the selection and Empty Folders steps) the sort and size choices.
export function initLightbox() {
  registerTabHook('*', (tab) => {
    if (tab !== 'results') releaseThumbnails();
  });
  registerTabHook('results', () => loadResults());
}

export function initList() {}

export function initSortAndSize() {}
