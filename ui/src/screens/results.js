// Results view (pane `results-view`, `preview-lightbox`): opening and loading the groups of the
// last scan, the header, the notices, the statistics, the sort and display-size choices, removing
// handled photos and the catalog notice. The list itself is components/group-list.js.
import { callCommand } from '../client.js';
import { byId, isShown, make, setText } from '../components/dom.js';
import { formatBytes } from '../components/formatters.js';
import {
  clearLayout,
  freeAllSlots,
  initGroupList,
  rebuildLayout,
  releaseThumbnails as releaseListThumbnails,
  renderGroups,
  scheduleArrowRefresh,
  scrollToTop,
  upkeepThumbnails,
} from '../components/group-list.js';
import { nextFrame } from '../components/next-frame.js';
import { initLightboxControls, openLightbox as openLightboxOn } from '../components/lightbox.js';
import {
  formatCompactCount,
  formatScanTime,
  recoverableBytes,
  scanModeLabel,
  scanTypeLabel,
  sortGroups,
} from '../components/results-format.js';
import { resultsState, selectionHooks } from '../components/results-state.js';
import { registerTabHook } from '../shell/navigation.js';
import { showNotify } from '../shell/notify.js';
import { STORAGE_KEYS, readStored, writeStored } from '../shell/storage.js';
import { scanState, setThreshold } from './scan-state.js';

export { resultsState, registerSelectionHooks } from '../components/results-state.js';
export { paintCardSelection, renderGroups, renderedCards } from '../components/group-list.js';
export { formatBytes } from '../components/formatters.js';
export { recoverableBytes } from '../components/results-format.js';

const SKELETON_DELAY_MS = 100;
const UPKEEP_EVERY_MS = 5000;
const SIZES = [96, 120, 144, 300];

// ---------- notices ----------

// The three notice containers sit in the scroll area right before the list, made on first use.
function notice(id) {
  let box = byId(id);
  if (!box) {
    box = make('div', { id, className: `results-notice ${id}` });
    byId('results-virtualizer')?.insertBefore(box, byId('results-list'));
  }
  return box;
}

function clearNotice(id) {
  byId(id)?.replaceChildren();
}

function showEmptyNotice(heading, line) {
  notice('empty-results-message').replaceChildren(
    make('div', { className: 'empty-results-icon', text: '✨' }),
    make('h3', { text: heading }),
    make('p', { text: line }),
  );
}

function showSkeleton() {
  const box = notice('skeleton-container');
  box.replaceChildren();
  for (let g = 0; g < 3; g++) {
    const thumbs = make('div', { className: 'skeleton-thumbnails' });
    for (let t = 0; t < 4; t++) {
      thumbs.append(make('div', { className: 'skeleton-card' }, make('div', { className: 'skeleton-frame shimmer' }), make('div', { className: 'skeleton-meta shimmer' })));
    }
    box.append(
      make(
        'div',
        { className: 'skeleton-group glass-card' },
        make('div', { className: 'skeleton-header' }, make('div', { className: 'skeleton-badge shimmer' }), make('div', { className: 'skeleton-button shimmer' })),
        thumbs,
      ),
    );
  }
}

// ---------- header and statistics ----------

function fillHeader(metadata) {
  setText('meta-scan-time', metadata ? formatScanTime(metadata.scan_date) : '—');
  setText('meta-scan-type', metadata ? scanTypeLabel(metadata.scan_type) : '—');
  setText('meta-scan-mode', metadata ? scanModeLabel(metadata.scan_mode) : '—');
  if (!metadata) {
    setText('threshold-badge-value', '—');
    return;
  }
  const similar = metadata.scan_mode === 'similar';
  byId('meta-threshold')?.classList.toggle('hidden', !similar);
  if (!similar) return;
  setText('threshold-badge-value', '—');
  callCommand('get_scanned_threshold').then(
    (level) => setText('threshold-badge-value', level ?? scanState.currentThreshold),
    () => setText('threshold-badge-value', scanState.currentThreshold),
  );
}

function statItem(label, value) {
  return make('div', { className: 'stat-item' }, make('span', { className: 'stat-label', text: label }), make('span', { className: 'stat-value', text: value }));
}

function refreshStats() {
  const box = byId('results-stats');
  if (!box) return;
  const groups = resultsState.resultGroups;
  if (!groups.length) {
    box.replaceChildren();
    return;
  }
  let photos = 0;
  let wasted = 0;
  for (const group of groups) {
    photos += group.photos.length;
    wasted += group._wastedCache;
  }
  box.replaceChildren(
    statItem('Total Groups', formatCompactCount(groups.length)),
    statItem('Redundant Photos', formatCompactCount(photos - groups.length)),
    statItem('Wasted Space', formatBytes(wasted)),
  );
}

function rebuildPhotoIndex() {
  const index = new Map();
  for (const group of resultsState.resultGroups) for (const photo of group.photos) index.set(photo.path, photo);
  resultsState.photoIndex = index;
}

// ---------- opening the view ----------

// Opening the view: fetches the scan's metadata and its groups afresh.
export async function loadResults() {
  selectionHooks.clearBulkMode();
  // The next System Scan uses the level that the slider shows, which starts again at 9.
  setThreshold(9, { store: true });
  releaseListThumbnails();
  freeAllSlots();
  byId('results-spacer')?.style.setProperty('height', '0px');
  performance.mark('results:load-start');

  let loading = true;
  const skeletonTimer = setTimeout(() => loading && showSkeleton(), SKELETON_DELAY_MS);
  const finish = () => {
    loading = false;
    clearTimeout(skeletonTimer);
    clearNotice('skeleton-container');
  };

  let metadata = null;
  try {
    metadata = await callCommand('get_scan_metadata');
    if (metadata && metadata.scan_mode != null) scanState.currentScanMode = metadata.scan_mode;
  } catch {
    metadata = null;
  }
  fillHeader(metadata);

  let groups;
  try {
    groups =
      scanState.currentScanMode === 'exact'
        ? await callCommand('get_exact_duplicates')
        : await callCommand('get_similar_photos', { threshold: scanState.currentThreshold });
  } catch (error) {
    finish();
    clearNotice('empty-results-message');
    // The groups of an earlier load go too, so that nothing stale comes back on a resize.
    resultsState.resultGroups = [];
    resultsState.photoIndex = new Map();
    clearLayout();
    refreshStats();
    notice('results-error-message').replaceChildren(make('p', { className: 'results-error-text', text: String(error) }));
    selectionHooks.refreshSelection();
    return;
  }

  performance.mark('results:groups-answered');
  finish();
  groups = Array.isArray(groups) ? groups : [];
  resultsState.deliveryPositions = new Map(groups.map((group, position) => [group, position]));
  for (const group of groups) group._wastedCache = recoverableBytes(group);
  resultsState.resultGroups = sortGroups(groups, readStored(STORAGE_KEYS.sortPreference), resultsState.deliveryPositions);
  rebuildPhotoIndex();
  clearNotice('results-error-message');

  if (!groups.length) {
    clearLayout();
    showEmptyNotice(`No ${scanState.currentScanMode} duplicates found`, 'Your library looks clean. Try adjusting the strictness if needed.');
    refreshStats();
    selectionHooks.refreshSelection();
    return;
  }
  clearNotice('empty-results-message');
  refreshStats();
  rebuildLayout();
  renderGroups(true);
  performance.mark('results:groups-shown');
  selectionHooks.refreshSelection();
}

// ---------- emptying and removing ----------

// Empties the view (after a cancelled scan or cleared scan data).
export function resetResults() {
  resultsState.resultGroups = [];
  resultsState.photoIndex = new Map();
  releaseListThumbnails();
  clearLayout();
  for (const id of ['skeleton-container', 'empty-results-message', 'results-error-message']) clearNotice(id);
  refreshStats();
  selectionHooks.refreshSelection();
}

// Drops handled photos (after a successful file action); groups left with one photo go.
export function removeFromResults(paths) {
  const gone = new Set(paths);
  for (const path of gone) resultsState.photoIndex.delete(path);
  const kept = [];
  for (const group of resultsState.resultGroups) {
    const before = group.photos.length;
    group.photos = group.photos.filter((photo) => !gone.has(photo.path));
    if (group.photos.length !== before) group._wastedCache = recoverableBytes(group);
    if (group.photos.length >= 2) kept.push(group);
  }
  resultsState.resultGroups = kept;
  refreshStats();
  if (!kept.length) {
    releaseListThumbnails();
    clearLayout();
    showEmptyNotice('All duplicates handled!', 'No more similar photos to review.');
    selectionHooks.refreshSelection();
    return;
  }
  clearNotice('empty-results-message');
  rebuildLayout();
  renderGroups(true);
  selectionHooks.refreshSelection();
}

// After a file action on a catalog's photos: how to bring the catalog up to date.
const CATALOG_MESSAGES = {
  lightroom_classic: 'Lightroom Classic:\nGo to Library → Find Missing Photos to update your catalog and remove references to moved or deleted files.',
  lightroom_cc: 'Lightroom CC:\nUse Find Missing Photos or sync to update your catalog after moving or deleting files.',
};

export function getCatalogConsolidationMessage(scanType) {
  return CATALOG_MESSAGES[String(scanType).toLowerCase()] ?? null;
}

export async function showCatalogNotice() {
  try {
    const metadata = await callCommand('get_scan_metadata');
    const text = metadata?.scan_type ? getCatalogConsolidationMessage(metadata.scan_type) : null;
    if (text) showNotify('info', 'Update your catalog', text);
  } catch {
    // the notice is a courtesy: nothing to report
  }
}

// ---------- thumbnails and lightbox ----------

// Drops the list's thumbnails (also when another view is chosen).
export function releaseThumbnails() {
  releaseListThumbnails();
}

// When the script starts: every 5 s, while the view is shown, the thumbnail cache's upkeep.
export function startThumbnailReleaseTimer() {
  setInterval(() => {
    if (isShown('results-view')) upkeepThumbnails();
  }, UPKEEP_EVERY_MS);
}

// Opens the preview on a card's photo; nothing when no group is at that position.
export function openLightbox(path, groupIndex) {
  openLightboxOn(resultsState.resultGroups[groupIndex], path);
}

// ---------- start-up ----------

export function initLightbox() {
  registerTabHook('*', (tab) => {
    if (tab !== 'results') releaseThumbnails();
  });
  registerTabHook('results', () => loadResults());
  initLightboxControls();
}

export function initList() {
  initGroupList({ onPreview: openLightbox });
}

function applyDisplaySize(size) {
  resultsState.displaySize = size;
  byId('results-view')?.style.setProperty('--thumbnail-size', `${size}px`);
}

export function initSortAndSize() {
  const sort = byId('group-sort');
  const size = byId('thumbnail-size');
  if (sort) {
    sort.value = readStored(STORAGE_KEYS.sortPreference);
    sort.addEventListener('change', () => {
      writeStored(STORAGE_KEYS.sortPreference, sort.value);
      sortGroups(resultsState.resultGroups, sort.value, resultsState.deliveryPositions);
      scrollToTop();
      releaseThumbnails();
      rebuildLayout();
      nextFrame(() => renderGroups(true));
    });
  }
  applyDisplaySize(readStored(STORAGE_KEYS.thumbnailSize));
  if (size) {
    size.value = String(resultsState.displaySize);
    size.addEventListener('change', () => {
      const value = Number(size.value);
      if (!SIZES.includes(value)) return;
      writeStored(STORAGE_KEYS.thumbnailSize, value);
      applyDisplaySize(value);
      if (!resultsState.resultGroups.length) return;
      rebuildLayout();
      nextFrame(() => renderGroups(true));
      scheduleArrowRefresh(50);
    });
  }
}
