// The virtualised list of result groups: a fixed pool of 20 group slots with 25 photo cards each,
// moved between groups as the user scrolls, and the staged loading of their thumbnails. Only the
// groups around the viewport exist in the document, so thousands of groups scroll smoothly.
import { callCommand } from '../client.js';
import { showContextMenu } from '../shell/context-menu.js';
import { byId, make } from './dom.js';
import { fileExtension, formatBytes } from './formatters.js';
import { isRawExtension, photoName, shortName } from './results-format.js';
import { resultsState, selectionHooks } from './results-state.js';
import { releaseAll, releaseOffscreen, storeThumbnail, thumbnails, trimCache } from './thumbnail-cache.js';
import { nextFrame } from './next-frame.js';
import { VirtualLayout } from './virtual-layout.js';

export const SLOT_COUNT = 20;
export const CARDS_PER_SLOT = 25;

const OVERSCAN_PX = 600;
const FAST_OVERSCAN_PX = 1200;
const FAST_SCROLL_DELTA = 80;
const WIDE_OVERSCAN_DELTA = 200;
const SETTLE_DELTA = 20;
const RENDER_THROTTLE_MS = 40;
const IDLE_MS = 150;
const SETTLE_MS = 300;
const ARROW_REFRESH_MS = 100;
const EDGE_PX = 5;
const OVERFLOW_PX = 10;

export const layout = new VirtualLayout();

const scroll = { last: 0, scrolling: false, fast: false, idleTimer: 0, settleTimer: 0, lastRenderAt: -Infinity };

let slots = []; // the pool, in slot order (the list's children)
let virtualizer = null;
let spacer = null;
let list = null;
let openPreview = () => {};
let arrowTimer = 0;

// Local date-time and date of the user's locale, made once: formatting 500 cards per render with
// a fresh formatter each time costs whole frames.
const dateTimeFormat = new Intl.DateTimeFormat(undefined, {
  year: 'numeric',
  month: 'numeric',
  day: 'numeric',
  hour: 'numeric',
  minute: 'numeric',
  second: 'numeric',
});
const dateFormat = new Intl.DateTimeFormat(undefined);
const formatDateTime = (seconds) => (seconds ? dateTimeFormat.format(new Date(seconds * 1000)) : 'N/A');
const formatDate = (seconds) => (seconds ? dateFormat.format(new Date(seconds * 1000)) : 'N/A');

// User-timing entries stay few: the oldest are cleared once a name has this many.
const MAX_MEASURES = 500;
function measure(name, start) {
  try {
    performance.measure(name, { start, end: performance.now() });
    if (performance.getEntriesByName(name, 'measure').length > MAX_MEASURES) performance.clearMeasures(name);
  } catch {
    // user timing is a diagnostic only
  }
}

// ---------- the pool ----------

function buildCard() {
  const checkbox = make('button', {
    type: 'button',
    className: 'thumbnail-checkbox',
    title: 'Select for removal',
    attrs: { 'aria-label': 'Select', 'aria-pressed': 'false' },
  });
  const preview = make('button', { type: 'button', className: 'preview-btn', title: 'Preview', text: '🔍' });
  const img = make('img', { alt: '', decoding: 'async', draggable: false });
  const frame = make('div', { className: 'thumbnail' }, img);
  const meta = make(
    'div',
    { className: 'thumbnail-meta' },
    make('span', { className: 'thumbnail-name' }),
    make('span', { className: 'thumbnail-size' }),
    make('span', { className: 'thumbnail-date' }),
  );
  const card = make('div', { className: 'thumbnail-card hidden' }, make('div', { className: 'thumbnail-controls' }, checkbox, preview), frame, meta);
  Object.assign(card, { _path: null, _photo: null, _groupIndex: -1, _img: img, _frame: frame, _checkbox: checkbox, _meta: meta.children });
  img._path = null;
  img._card = card;
  return card;
}

function buildSlot() {
  const autoSelect = make(
    'button',
    { type: 'button', className: 'auto-select btn-secondary btn-small' },
    make('span', { className: 'auto-select-icon', text: '✓' }),
    make('span', { className: 'auto-select-label', text: 'Select All But One' }),
  );
  const header = make(
    'div',
    { className: 'group-header' },
    make('div', { className: 'group-title' }, make('span', { className: 'group-number' }), make('span', { className: 'group-badge' }), make('span', { className: 'group-wasted' })),
    autoSelect,
  );
  const strip = make('div', { className: 'group-thumbnails' });
  const left = make('button', { type: 'button', className: 'scroll-arrow scroll-left hidden', title: 'Scroll left', text: '‹' });
  const right = make('button', { type: 'button', className: 'scroll-arrow scroll-right', title: 'Scroll right', text: '›' });
  const showMore = make('button', { type: 'button', className: 'show-more-btn btn-secondary btn-small hidden', text: 'Show all photos' });
  const slot = make('div', { className: 'duplicate-group glass-card hidden' }, header, make('div', { className: 'group-scroll-container' }, left, strip, right), showMore);
  Object.assign(slot, {
    _groupIndex: -1,
    _visibleCount: CARDS_PER_SLOT,
    _number: header.querySelector('.group-number'),
    _badge: header.querySelector('.group-badge'),
    _wasted: header.querySelector('.group-wasted'),
    _autoSelect: autoSelect,
    _strip: strip,
    _left: left,
    _right: right,
    _showMore: showMore,
    _cards: [],
  });
  for (let k = 0; k < CARDS_PER_SLOT; k++) addCard(slot);
  return slot;
}

function addCard(slot) {
  const card = buildCard();
  card._slot = slot;
  slot._cards.push(card);
  slot._strip.append(card);
}

function ensurePool() {
  if (slots.length) return;
  const fragment = document.createDocumentFragment();
  for (let k = 0; k < SLOT_COUNT; k++) {
    const slot = buildSlot();
    slots.push(slot);
    fragment.append(slot);
  }
  list.append(fragment);
  attachListHandlers();
}

function freeSlot(slot) {
  slot._groupIndex = -1;
  slot.classList.add('hidden');
}

// Every slot hidden and given up (`_groupIndex` -1).
export function freeAllSlots() {
  for (const slot of slots) freeSlot(slot);
}

// ---------- layout ----------

function setSpacer(height) {
  if (spacer) spacer.style.height = `${height}px`;
}

// Re-estimates every group's height; nothing stays rendered.
export function rebuildLayout() {
  layout.estimate(resultsState.resultGroups.length, resultsState.displaySize);
  setSpacer(layout.totalHeight);
  freeAllSlots();
}

// The list is empty and takes no room.
export function clearLayout() {
  layout.estimate(0, resultsState.displaySize);
  setSpacer(0);
  freeAllSlots();
  if (list) list.style.transform = '';
}

function currentRange(margin = layout.overscanPx) {
  return layout.rangeFor(virtualizer.scrollTop, virtualizer.clientHeight, margin);
}

// ---------- rendering ----------

// Fills the slots for the current scroll position. Unforced, it does nothing while the range of
// groups is unchanged.
export function renderGroups(forced = false) {
  const groups = resultsState.resultGroups;
  if (!groups.length || !list) return;
  const started = performance.now();
  ensurePool();

  const { start, end } = currentRange();
  if (!forced && start === layout.rangeStart && end === layout.rangeEnd) return;
  layout.rangeStart = start;
  layout.rangeEnd = end;

  const cardsByGroup = new Map();
  slots.forEach((slot, k) => {
    const index = start + k;
    if (end >= 0 && index <= end) {
      if (slot._groupIndex !== index) slot._visibleCount = CARDS_PER_SLOT;
      const collected = fillSlot(slot, index);
      cardsByGroup.set(index, collected);
    } else freeSlot(slot);
  });

  const wanted = new Set();
  for (const slot of slots) {
    if (slot._groupIndex < 0) continue;
    const photos = groups[slot._groupIndex].photos;
    const shown = Math.min(photos.length, slot._visibleCount);
    for (let k = 0; k < shown; k++) wanted.add(photos[k].path);
  }
  thumbnails.wanted = wanted;
  clearImages(releaseOffscreen());

  list.style.transform = end >= 0 ? `translateY(${layout.positions[start]}px)` : '';
  setSpacer(layout.totalHeight);

  // Cards of the groups inside the viewport first, then those of the margin.
  const view = currentRange(0);
  const viewport = [];
  const margin = [];
  for (const [index, collected] of cardsByGroup) {
    const inView = view.end >= 0 && index >= view.start && index <= view.end;
    (inView ? viewport : margin).push(...collected);
  }

  const generation = ++thumbnails.generation;
  if (scroll.fast) {
    selectionHooks.refreshSelection();
    scheduleArrowRefresh(ARROW_REFRESH_MS);
    measure('results:render', started);
    return;
  }
  loadThumbnailBatch(viewport.slice(0, 25), generation);
  const stillCurrent = () => generation === thumbnails.generation && !scroll.fast;
  if (viewport.length > 25) setTimeout(() => stillCurrent() && loadThumbnailBatch(viewport.slice(25, 50), generation), 80);
  if (margin.length) setTimeout(() => stillCurrent() && loadThumbnailBatch(margin.slice(0, 30), generation), 200);
  selectionHooks.refreshSelection();
  scheduleArrowRefresh(ARROW_REFRESH_MS);
  setTimeout(() => {
    if (generation === thumbnails.generation) loadThumbnailBatch(unloadedShownCards(), generation);
  }, 600);
  scheduleMeasure();
  measure('results:render', started);
}

// Cards shown with an empty image whose path is wanted and not already asked for.
function unloadedShownCards() {
  const cards = [];
  for (const slot of slots) {
    if (slot._groupIndex < 0) continue;
    for (const card of slot._cards) {
      const img = card._img;
      if (card.classList.contains('hidden') || img.classList.contains('hidden') || img.getAttribute('src')) continue;
      if (img.isConnected && thumbnails.wanted.has(card._path) && !thumbnails.inFlight.has(card._path)) {
        cards.push({ img, path: card._path });
      }
    }
  }
  return cards;
}

// On the next frame: measured heights replace estimates that are off by more than 2 px.
function scheduleMeasure() {
  if (layout.isMeasuring) return;
  layout.isMeasuring = true;
  nextFrame(() => {
    try {
      const measured = [];
      let gap = null;
      for (const slot of slots) {
        if (slot._groupIndex < 0) {
          measured.push(0);
          continue;
        }
        gap ??= parseFloat(getComputedStyle(slot).marginBottom) || 0;
        measured.push(slot.offsetHeight + gap);
      }
      if (layout.rangeEnd >= 0 && layout.applyMeasured(layout.rangeStart, measured)) {
        setSpacer(layout.totalHeight);
        renderGroups(true);
      }
    } finally {
      layout.isMeasuring = false;
    }
  });
}

function setTextIfChanged(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

// Shows group `index` in `slot`; returns the cards whose thumbnail must be loaded.
function fillSlot(slot, index) {
  const groups = resultsState.resultGroups;
  const group = groups[index];
  slot.classList.remove('hidden');
  slot._groupIndex = index;
  const count = group.photos.length;
  setTextIfChanged(slot._number, `Group ${index + 1} of ${groups.length}`);
  setTextIfChanged(slot._badge, `${count} photos`);
  setTextIfChanged(slot._wasted, `${formatBytes(group._wastedCache)} recoverable`);

  const button = slot._autoSelect;
  button._groupIndex = index;
  const bulk = selectionHooks.isBulkMode();
  button.disabled = bulk;
  button.classList.toggle('disabled', bulk);
  button.title = bulk ? 'Disabled after bulk selection' : '';

  const shown = Math.min(count, slot._visibleCount);
  const remaining = count - shown;
  if (remaining > 0) {
    setTextIfChanged(slot._showMore, `Show ${Math.min(CARDS_PER_SLOT, remaining)} more (${remaining} remaining)`);
    slot._showMore.classList.remove('hidden');
  } else slot._showMore.classList.add('hidden');

  while (slot._cards.length < shown) addCard(slot);
  const collected = [];
  slot._cards.forEach((card, k) => {
    if (k >= shown) {
      card.classList.add('hidden');
      return;
    }
    card.classList.remove('hidden');
    if (fillCard(card, group.photos[k], index)) collected.push({ img: card._img, path: card._path });
  });
  return collected;
}

function tooltip(photo, name, ext) {
  const lines = [
    `Name: ${name}`,
    `Type: ${ext}`,
    `Size: ${formatBytes(photo.size)}`,
    `Dimensions: ${photo.width > 0 ? `${photo.width} x ${photo.height}` : 'Unknown'}`,
    `Date Taken: ${formatDateTime(photo.date_taken)}`,
    `Date Created: ${formatDateTime(photo.date_created)}`,
    `Location: ${photo.path}`,
  ];
  if (isRawExtension(ext)) lines.push('', 'Note: RAW formats may show preview dimensions');
  return lines.join('\n');
}

// Paints one card's selection state: the frame's "selected", the checkbox's "checked" and
// aria-pressed. The selection screen calls it too.
export function paintCardSelection(card, selected) {
  card._frame.classList.toggle('selected', selected);
  card._checkbox.classList.toggle('checked', selected);
  card._checkbox.setAttribute('aria-pressed', selected ? 'true' : 'false');
}

// Shows `photo` in `card`; true when its thumbnail must be loaded.
function fillCard(card, photo, groupIndex) {
  const path = photo.path;
  card._groupIndex = groupIndex;
  if (card._photo !== photo) {
    const name = photoName(photo);
    const ext = fileExtension(path);
    card._photo = photo;
    card.title = tooltip(photo, name, ext);
    card._meta[0].textContent = shortName(name);
    card._meta[1].textContent = formatBytes(photo.size);
    card._meta[2].textContent = formatDate(photo.date_created);
    card._img.alt = name;
  }
  paintCardSelection(card, !!photo.selected);

  const img = card._img;
  const frame = card._frame;
  const showedOther = img._path !== path;
  card._path = path;
  img._path = path;
  if (showedOther) showImage(img); // a placeholder belongs to the photo it was made for
  const url = thumbnails.urls.get(path);
  if (url !== undefined) {
    if (img.getAttribute('src') !== url) img.src = url;
    frame.classList.add('loaded');
    return false;
  }
  if (showedOther || img.getAttribute('src')) {
    img.removeAttribute('src');
    frame.classList.remove('loaded');
  }
  return true;
}

// ---------- thumbnails ----------

// The frame shows the camera placeholder instead of the image; the image stays with the card.
function showPlaceholder(img, path) {
  const frame = img._card._frame;
  img.removeAttribute('src');
  img.classList.add('hidden');
  frame.classList.remove('loaded');
  let error = frame.querySelector('.thumb-error');
  if (!error) {
    error = make('div', { className: 'thumb-error', text: '📷' });
    frame.append(error);
  }
  error.title = path;
}

function showImage(img) {
  img.classList.remove('hidden');
  img._card._frame.querySelector('.thumb-error')?.remove();
}

// Every thumbnail request is announced on the list as a "thumbnails-requested" event whose detail
// holds the paths, for diagnostics and the journeys.
function announceRequest(paths) {
  list.dispatchEvent(new CustomEvent('thumbnails-requested', { detail: { paths } }));
}

// A late answer may find its card showing another photo; it then only fills the cache.
const stillShows = (img, path) => img.isConnected && img._path === path && thumbnails.wanted.has(path);

function setLoaded(img, url) {
  showImage(img);
  if (img.getAttribute('src') !== url) img.src = url;
  img._card._frame.classList.add('loaded');
}

// Asks the backend for the thumbnails of `cards` ({ img, path } pairs) in one batch.
export async function loadThumbnailBatch(cards, generation) {
  if (!cards.length) return;
  const pending = [];
  for (const card of cards) {
    const url = thumbnails.urls.get(card.path);
    if (url !== undefined) setLoaded(card.img, url);
    else pending.push(card);
  }
  if (!pending.length || generation < thumbnails.generation) return;
  const paths = [...new Set(pending.map((c) => c.path))];
  for (const path of paths) thumbnails.inFlight.add(path);
  announceRequest(paths);

  let reply;
  const asked = performance.now();
  try {
    reply = await callCommand('get_thumbnails_batch', { paths });
  } catch {
    pending.forEach((card, k) => {
      thumbnails.inFlight.delete(card.path);
      if (k < 20 && stillShows(card.img, card.path)) loadThumbnailSingle(card.img, card.path);
    });
    return;
  }
  measure('results:thumbnail-batch', asked);
  if (generation < thumbnails.generation) {
    for (const path of paths) thumbnails.inFlight.delete(path);
    return;
  }
  const decoding = performance.now();
  for (const card of pending) {
    thumbnails.inFlight.delete(card.path);
    if (!thumbnails.wanted.has(card.path)) continue;
    const bytes = reply?.[card.path];
    if (!bytes || !bytes.length) {
      if (stillShows(card.img, card.path)) showPlaceholder(card.img, card.path);
      continue;
    }
    const url = thumbnails.urls.get(card.path) ?? storeThumbnail(card.path, bytes);
    if (stillShows(card.img, card.path)) setLoaded(card.img, url);
  }
  measure('results:thumbnail-decode', decoding);
  trimCache();
}

// One thumbnail on its own (after a failed batch).
export async function loadThumbnailSingle(img, path) {
  const frame = img._card._frame;
  const cached = thumbnails.urls.get(path);
  if (cached !== undefined) {
    showImage(img);
    img.onload = () => frame.classList.add('loaded');
    img.onerror = () => showPlaceholder(img, path);
    img.src = cached;
    return;
  }
  thumbnails.inFlight.add(path);
  announceRequest([path]);
  let bytes;
  try {
    bytes = await callCommand('get_thumbnail', { path });
  } catch {
    bytes = null;
  }
  if (!stillShows(img, path)) {
    thumbnails.inFlight.delete(path);
    return;
  }
  if (!bytes || !bytes.length) {
    thumbnails.inFlight.delete(path);
    showPlaceholder(img, path);
    return;
  }
  const url = storeThumbnail(path, bytes);
  showImage(img);
  img.onload = () => {
    frame.classList.add('loaded');
    thumbnails.inFlight.delete(path);
    img.onload = img.onerror = null;
  };
  img.onerror = () => {
    thumbnails.inFlight.delete(path);
    showPlaceholder(img, path);
    img.onload = img.onerror = null;
  };
  img.src = url;
}

// Images still showing a dropped URL lose it.
function clearImages(droppedUrls) {
  if (!droppedUrls.length) return;
  const dropped = new Set(droppedUrls);
  for (const slot of slots) {
    for (const card of slot._cards) {
      if (dropped.has(card._img.getAttribute('src'))) {
        card._img.removeAttribute('src');
        card._frame.classList.remove('loaded');
      }
    }
  }
}

// Revokes every thumbnail URL and forgets which paths are shown. Cards keep their sources until
// they are next filled.
export function releaseThumbnails() {
  releaseAll();
}

// The periodic upkeep while the view is shown.
export function upkeepThumbnails() {
  trimCache();
  if (thumbnails.wanted.size) clearImages(releaseOffscreen());
}

// ---------- Show more ----------

function showMore(slot) {
  const index = slot._groupIndex;
  if (index < 0) return;
  const photos = resultsState.resultGroups[index].photos;
  const before = slot._visibleCount;
  const add = Math.min(CARDS_PER_SLOT, photos.length - before);
  if (add <= 0) return;
  slot._visibleCount += add;
  const collected = fillSlot(slot, index);
  for (const photo of photos.slice(before, before + add)) thumbnails.wanted.add(photo.path);
  // Each stage is asked under the generation current when it is sent.
  loadThumbnailBatch(collected.slice(0, 10), thumbnails.generation);
  setTimeout(() => loadThumbnailBatch(collected.slice(10, 25), thumbnails.generation), 150);
  setTimeout(() => loadThumbnailBatch(collected.slice(25), thumbnails.generation), 300);
  scheduleMeasure();
  scheduleArrowRefresh(ARROW_REFRESH_MS);
}

// ---------- scroll arrows ----------

export function refreshScrollArrows() {
  for (const slot of slots) {
    if (slot._groupIndex >= 0) refreshArrows(slot);
  }
}

function refreshArrows(slot) {
  const strip = slot._strip;
  const overflow = strip.scrollWidth - strip.clientWidth > OVERFLOW_PX;
  slot._left.classList.toggle('hidden', !overflow || strip.scrollLeft <= EDGE_PX);
  slot._right.classList.toggle('hidden', !overflow || strip.scrollLeft + strip.clientWidth >= strip.scrollWidth - EDGE_PX);
}

export function scheduleArrowRefresh(delayMs) {
  clearTimeout(arrowTimer);
  arrowTimer = setTimeout(refreshScrollArrows, delayMs);
}

// ---------- handlers ----------

function attachListHandlers() {
  // The preview button's click is taken before any other handler sees it.
  list.addEventListener(
    'click',
    (event) => {
      const button = event.target.closest?.('.preview-btn');
      if (!button || !list.contains(button)) return;
      event.stopPropagation();
      event.preventDefault();
      const card = button.closest('.thumbnail-card');
      openPreview(card._path, card._groupIndex);
    },
    true,
  );
  list.addEventListener('click', (event) => {
    const target = event.target;
    const checkbox = target.closest?.('.thumbnail-checkbox');
    if (checkbox) {
      event.preventDefault();
      const card = checkbox.closest('.thumbnail-card');
      selectionHooks.onCheckboxClick({
        event,
        card,
        path: card._path,
        photo: resultsState.photoIndex.get(card._path),
        groupIndex: card._groupIndex,
      });
      return;
    }
    const autoSelect = target.closest?.('.auto-select');
    if (autoSelect) {
      if (autoSelect.disabled) return;
      const groupIndex = autoSelect._groupIndex;
      selectionHooks.onAutoSelectClick({ event, button: autoSelect, groupIndex, group: resultsState.resultGroups[groupIndex] });
      return;
    }
    const more = target.closest?.('.show-more-btn');
    if (more) {
      showMore(more.closest('.duplicate-group'));
      return;
    }
    const arrow = target.closest?.('.scroll-arrow');
    if (arrow) {
      const strip = arrow.parentElement.querySelector('.group-thumbnails');
      const step = 3 * (resultsState.displaySize + 8);
      strip.scrollBy({ left: arrow.classList.contains('scroll-left') ? -step : step, behavior: 'smooth' });
    }
  });
  list.addEventListener('contextmenu', (event) => {
    const card = event.target.closest?.('.thumbnail-card');
    if (!card || !card._path) return;
    event.preventDefault();
    showContextMenu(event.clientX, event.clientY, card._path);
  });
  // A strip's own scrolling refreshes its arrows (scroll events do not bubble: capture them).
  list.addEventListener(
    'scroll',
    (event) => {
      if (event.target.classList?.contains('group-thumbnails')) refreshArrows(event.target.closest('.duplicate-group'));
    },
    true,
  );
}

function onScroll() {
  const top = virtualizer.scrollTop;
  const delta = Math.abs(top - scroll.last);
  scroll.last = top;
  scroll.scrolling = true;
  scroll.fast = delta > FAST_SCROLL_DELTA;
  layout.overscanPx = delta > WIDE_OVERSCAN_DELTA ? FAST_OVERSCAN_PX : OVERSCAN_PX;
  if (scroll.fast) thumbnails.generation++;

  const now = performance.now();
  if (now - scroll.lastRenderAt >= RENDER_THROTTLE_MS) {
    scroll.lastRenderAt = now;
    renderGroups(false);
  }
  if (!scroll.fast && delta > SETTLE_DELTA) {
    clearTimeout(scroll.settleTimer);
    scroll.settleTimer = setTimeout(() => {
      if (scroll.scrolling && !scroll.fast) renderGroups(true);
    }, SETTLE_MS);
  }
  clearTimeout(scroll.idleTimer);
  scroll.idleTimer = setTimeout(() => {
    scroll.scrolling = false;
    scroll.fast = false;
    layout.overscanPx = OVERSCAN_PX;
    renderGroups(true);
    trimCache();
  }, IDLE_MS);
}

// Start-up: the list's scroll and resize handling. `onPreview(path, groupIndex)` opens the
// preview of a card.
export function initGroupList({ onPreview }) {
  virtualizer = byId('results-virtualizer');
  spacer = byId('results-spacer');
  list = byId('results-list');
  openPreview = onPreview;
  if (!virtualizer || !list) return;
  virtualizer.addEventListener('scroll', onScroll, { passive: true });
  window.addEventListener('resize', () => {
    if (!resultsState.resultGroups.length) return;
    rebuildLayout();
    renderGroups(true);
  });
}

// The rendered cards that show a photo, for repainting the selection.
export function* renderedCards() {
  for (const slot of slots) {
    if (slot._groupIndex < 0) continue;
    for (const card of slot._cards) if (!card.classList.contains('hidden')) yield card;
  }
}

// Scrolls the list back to its top without a scroll event's render.
export function scrollToTop() {
  if (!virtualizer) return;
  virtualizer.scrollTop = 0;
  scroll.last = 0;
}
