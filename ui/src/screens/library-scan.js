// Library Scan screen (pane `library-scan-view`): the photo libraries of other applications, with
// paths the user may set for them. A Lightroom card starts the catalog scan; the Windows Photos
// card reads the library's photo paths and hands their folders to the System Scan. Reaches the
// rest of the page through the two published globals `window.startCatalogScan` and
// `window.showNotify`.
import { callCommand, openDialog } from '../client.js';
import { byId, hide, make, setText, show } from '../components/dom.js';
import { shortenPath } from '../components/scan-paths.js';
import { registerTabHook } from '../shell/navigation.js';
import { STORAGE_KEYS, readStored, writeStored } from '../shell/storage.js';

const LIBRARY_KINDS = ['lightroom_classic', 'lightroom_cc', 'windows_photos'];
const LABELS = {
  lightroom_classic: 'Adobe Lightroom Classic',
  lightroom_cc: 'Adobe Lightroom CC',
  windows_photos: 'Windows Photos',
};
const CATALOG_KINDS = new Set(['lightroom_classic', 'lightroom_cc']);

const NO_PHOTOS_TITLE = 'No Photos in This Library';
const NO_PHOTOS_TEXT =
  'The library scan completed, but no photos were found. The library may be empty or the catalog may not list local files yet.';

// Extraction failures, tested in this order as case-sensitive parts of the failure text.
const EXTRACTION_FAILURES = [
  [
    'database is empty',
    'info',
    NO_PHOTOS_TITLE,
    'Windows 11 Photos app stores photos in OneDrive cloud and does not maintain a local database index. Use "Add Folder" to scan your Pictures folder, or System Scan to find photos on your computer.',
  ],
  [
    'database is locked',
    'error',
    'Scan Failed',
    'The library database is locked. Please close the application (Lightroom, Photos) and try again.',
  ],
  ['not found', 'error', 'Scan Failed', 'Library database not found. The library may have been moved or deleted.'],
  ['no such table', 'error', 'Scan Failed', 'Unable to read library format. The database structure may be incompatible.'],
];

// The notice for an extraction failure: [kind, title, text].
export function extractionFailureNotice(failure) {
  const text = String(failure);
  const row = EXTRACTION_FAILURES.find(([part]) => text.includes(part));
  return row ? row.slice(1) : ['error', 'Scan Failed', `Failed to scan library: ${text}`];
}

const screen = {
  refreshing: false,
  extractionCancelled: false,
  onLibraryScanned: null,
};

function notify(kind, title, text) {
  if (typeof window.showNotify === 'function') return window.showNotify(kind, title, text);
  console.log(`[${kind}] ${title}: ${text}`); // the page's start-up did not get that far
  return Promise.resolve();
}

// ---------- Scan settings of this screen (not stored) ----------

const modeSelect = () => byId('library-scan-mode-select');
const thresholdSlider = () => byId('library-scan-threshold-slider');

function updateThresholdVisibility() {
  byId('library-scan-threshold-control').classList.toggle('hidden', modeSelect().value !== 'similar');
}

function scanSettings() {
  return { mode: modeSelect().value, threshold: Number.parseInt(thresholdSlider().value, 10) };
}

// ---------- Path overrides ----------

const readOverrides = () => readStored(STORAGE_KEYS.libraryPathOverrides);

function setOverride(kind, path) {
  const overrides = readOverrides();
  overrides[kind] = path;
  writeStored(STORAGE_KEYS.libraryPathOverrides, overrides);
  refreshLibraryCards();
  notify('success', 'Path updated', `"${LABELS[kind]}" will use the selected path. Scan works as before.`);
}

function resetOverride(kind) {
  const overrides = readOverrides();
  delete overrides[kind];
  writeStored(STORAGE_KEYS.libraryPathOverrides, overrides);
  refreshLibraryCards();
  notify('success', 'Reset to default', `"${LABELS[kind]}" will use the default location again.`);
}

async function pickCatalogFile() {
  let chosen;
  try {
    chosen = await openDialog({ multiple: false, filters: [{ name: 'Lightroom Catalog', extensions: ['lrcat'] }] });
  } catch {
    notify('error', 'Error', 'Could not open file dialog.');
    return;
  }
  if (Array.isArray(chosen)) chosen = chosen[0];
  if (typeof chosen === 'string' && chosen !== '') setOverride('lightroom_classic', chosen);
}

async function pickCacheFolder() {
  let chosen;
  try {
    chosen = await openDialog({ directory: true, multiple: false });
  } catch {
    notify('error', 'Error', 'Could not open folder dialog.');
    return;
  }
  if (Array.isArray(chosen)) chosen = chosen[0];
  if (typeof chosen === 'string' && chosen !== '') setOverride('lightroom_cc', chosen);
}

// ---------- Cards ----------

function showGridMessage(...children) {
  byId('libraries-grid').replaceChildren(make('div', { className: 'libraries-message' }, ...children));
}

function showDetecting() {
  showGridMessage(make('div', { className: 'library-spinner-small', attrs: { 'aria-hidden': 'true' } }), 'Detecting libraries...');
}

// One card per kind: the override wins over the detected path; a card is ready when it has a path.
export function libraryCards(libraries, overrides) {
  return LIBRARY_KINDS.map((kind) => {
    const entry = libraries.find((library) => library.library_type === kind);
    const isOverridden = Object.hasOwn(overrides, kind);
    const path = (isOverridden ? overrides[kind] : entry?.path) || '';
    return { library_type: kind, name: entry?.name || LABELS[kind], path, detected: path !== '', isOverridden };
  });
}

function cardElement(card) {
  const state = card.detected ? 'detected' : 'not-detected';
  const title = make('div', { className: 'library-name', text: card.name });
  if (card.isOverridden) title.append(' ', make('span', { className: 'library-custom-tag', text: '(custom path)' }));

  const info = make('div', { className: 'library-info' }, title);
  if (card.detected && card.path) {
    info.append(make('div', { className: 'library-path', text: shortenPath(card.path), title: card.path }));
  }

  const scan = make('button', {
    type: 'button',
    className: 'btn-primary btn-small library-scan-btn',
    text: card.detected ? 'Scan Library' : 'Not Available',
    disabled: !card.detected,
    dataset: { libraryType: card.library_type, path: card.path, name: card.name },
  });
  scan.addEventListener('click', () => scanLibrary(scan.dataset.libraryType, scan.dataset.path, scan.dataset.name));

  const actions = make(
    'div',
    { className: 'library-actions' },
    make('span', { className: `status-badge ${state}`, text: card.detected ? 'Ready to scan' : 'Not installed' }),
    scan,
  );
  if (card.isOverridden) {
    const reset = make('button', {
      type: 'button',
      className: 'library-reset-btn',
      text: 'Reset to default',
      title: 'Use default location',
    });
    reset.addEventListener('click', () => resetOverride(card.library_type));
    actions.append(reset);
  }
  return make('div', { className: `library-card ${state}`, dataset: { libraryType: card.library_type } }, info, actions);
}

// Detects the libraries and draws their cards; a request while one runs is dropped.
export async function refreshLibraryCards() {
  if (screen.refreshing) return;
  screen.refreshing = true;
  showDetecting();
  try {
    const detected = await callCommand('detect_libraries_command');
    const cards = libraryCards(detected?.libraries ?? [], readOverrides());
    byId('libraries-grid').replaceChildren(...cards.map(cardElement));
  } catch (error) {
    console.error('Library detection failed:', error);
    showGridMessage('Failed to detect libraries. Please try again.');
  } finally {
    screen.refreshing = false;
  }
}

// ---------- Scanning a library ----------

function scanLibrary(kind, path, name) {
  if (!path) return;
  const { mode, threshold } = scanSettings();
  if (CATALOG_KINDS.has(kind)) window.startCatalogScan(kind, path, name, mode, threshold);
  else runLibraryExtraction(kind, path, name);
}

function showCards() {
  hide('library-extraction-progress');
  show('library-selection-screen');
}

// Reads the photo paths of a library and hands them to the System Scan.
export async function runLibraryExtraction(kind, path, name) {
  const settings = scanSettings();
  hide('library-selection-screen');
  setText('extraction-title', `Scanning ${name}`);
  setText('extraction-status', 'Reading library catalog...');
  show('library-extraction-progress');
  screen.extractionCancelled = false;
  try {
    const extracted = await callCommand('extract_library_paths_command', { libraryType: kind, path });
    if (screen.extractionCancelled) {
      showCards();
      return;
    }
    const paths = extracted?.paths ?? [];
    if (paths.length === 0) {
      showCards();
      notify('info', NO_PHOTOS_TITLE, NO_PHOTOS_TEXT);
      return;
    }
    await screen.onLibraryScanned(paths, extracted.count, kind, name, settings);
    showCards();
  } catch (error) {
    showCards();
    notify(...extractionFailureNotice(error));
  }
}

function showHelp() {
  notify(
    'info',
    'Post-move catalog tips',
    'Lightroom Classic:\nGo to Library → Find Missing Photos to update your catalog and remove references to moved or deleted files.\n\n' +
      'Lightroom CC:\nUse Find Missing Photos or sync to update your catalog after moving or deleting files.',
  );
}

// Start-up: wires the controls; nothing is detected until the tab is first opened.
export function init({ onLibraryScanned }) {
  screen.onLibraryScanned = onLibraryScanned;
  modeSelect().value = 'similar';
  modeSelect().addEventListener('change', updateThresholdVisibility);
  updateThresholdVisibility();
  thresholdSlider().value = '9';
  setText('library-threshold-value-display', 9);
  thresholdSlider().addEventListener('input', () => setText('library-threshold-value-display', thresholdSlider().value));
  byId('btn-library-help').addEventListener('click', showHelp);
  byId('btn-refresh-libraries').addEventListener('click', () => refreshLibraryCards());
  byId('btn-cancel-extraction').addEventListener('click', () => {
    screen.extractionCancelled = true;
    showCards();
  });
  byId('btn-add-lrcat').addEventListener('click', pickCatalogFile);
  byId('btn-add-lrcc').addEventListener('click', pickCacheFolder);
  registerTabHook('library-scan', () => {
    refreshLibraryCards(); // not awaited: the cards fill in when detection answers
  });
}
