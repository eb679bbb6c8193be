// System Scan screen (pane `dashboard-view`, `consent-modal`): the folders to scan, the scan mode
// and similarity level, Start Scan, and the hand-over of a library's folders from the Library
// Scan screen. The flows and the scanning screen live in scan-flow.js.
import { openDialog } from '../client.js';
import { byId, make, show } from '../components/dom.js';
import { formatGrouped } from '../components/formatters.js';
import { addSource, foldersOfPaths } from '../components/scan-paths.js';
import { registerTabHook, switchTab } from '../shell/navigation.js';
import { showNotify } from '../shell/notify.js';
import { STORAGE_KEYS, readStored, writeStored } from '../shell/storage.js';
import { initScanningScreen, showDashboardScreen, startCatalogScan, startSystemScan } from './scan-flow.js';
import { scanState, setThreshold } from './scan-state.js';

export { scanState, startCatalogScan, startSystemScan };

// When the script starts: the remembered sources and similarity level.
export function loadStoredState() {
  scanState.scanSources = readStored(STORAGE_KEYS.sources);
  scanState.currentThreshold = readStored(STORAGE_KEYS.threshold);
}

// The level applies to the similar mode only.
export function updateThresholdVisibility() {
  const similar = byId('scan-mode-select').value === 'similar';
  byId('scan-threshold-control').classList.toggle('hidden', !similar);
}

function storeSources() {
  writeStored(STORAGE_KEYS.sources, scanState.scanSources);
}

function sourceRow(path) {
  const remove = make('button', {
    type: 'button',
    className: 'btn-remove source-remove',
    text: '✕',
    title: 'Remove',
    attrs: { 'aria-label': 'Remove' },
  });
  remove.addEventListener('click', () => {
    const at = scanState.scanSources.indexOf(path);
    if (at >= 0) scanState.scanSources.splice(at, 1);
    storeSources();
    renderSourceList();
  });
  return make(
    'li',
    { className: 'source-item' },
    make('span', { className: 'source-icon', text: '📁', attrs: { 'aria-hidden': 'true' } }),
    make('span', { className: 'source-path', text: path, title: path }),
    remove,
  );
}

export function renderSourceList() {
  const container = byId('source-list-container');
  const start = byId('btn-start-scan');
  const sources = scanState.scanSources;
  show('scan-actions');
  if (sources.length === 0) {
    container.classList.add('hidden');
    byId('source-list').replaceChildren();
    start.title = 'Add at least one folder to start scanning.';
  } else {
    container.classList.remove('hidden');
    start.title = '';
    byId('source-list').replaceChildren(...sources.map(sourceRow));
  }
  updateThresholdVisibility();
}

// Adds a folder to the sources unless one already covers it; sources inside it give way.
export function addScanSource(folder) {
  return addSource(scanState.scanSources, folder);
}

async function addPath() {
  let chosen;
  try {
    chosen = await openDialog({ directory: true, multiple: false });
  } catch (error) {
    console.error('Folder dialog failed:', error);
    return;
  }
  if (Array.isArray(chosen)) chosen = chosen[0];
  if (typeof chosen !== 'string' || chosen === '') return;

  scanState.scanTypeOverride = null;
  const outcome = addScanSource(chosen);
  if (!outcome.added) {
    showNotify('info', 'Already Covered', `This folder is already covered by:\n"${outcome.covering}"`);
    return;
  }
  storeSources();
  renderSourceList();
  if (outcome.removed.length > 0) {
    showNotify(
      'info',
      'Folders Merged',
      `Added "${chosen}"\nRemoved ${outcome.removed.length} subfolder(s) that were already covered.`,
    );
  }
}

// Start-up: the source list, Add Path, the mode select, Start Scan, the scanning screen.
export function initSources() {
  const select = byId('scan-mode-select');
  select.value = 'similar';
  select.addEventListener('change', updateThresholdVisibility);
  renderSourceList();
  byId('btn-browse').addEventListener('click', addPath);
  byId('btn-start-scan').addEventListener('click', () => startSystemScan(select.value));
  initScanningScreen();
  registerTabHook('dashboard', showDashboardScreen);
}

// Start-up: the similarity slider.
export function initSlider() {
  setThreshold(scanState.currentThreshold);
  byId('scan-similarity-slider').addEventListener('input', (event) => {
    setThreshold(Number.parseInt(event.target.value, 10), { store: true });
  });
}

// Hand-over of the Library Scan screen: the folders holding a library's photos become the
// sources, with that screen's mode and level; the user reviews them and presses Start Scan.
export async function onLibraryScanned(paths, count, kind, name, { mode = 'similar', threshold = 9 } = {}) {
  void count, name;
  scanState.scanSources = [];
  for (const folder of foldersOfPaths(paths)) addScanSource(folder);
  storeSources();
  scanState.scanTypeOverride = kind;
  byId('scan-mode-select').value = mode;
  setThreshold(threshold);
  renderSourceList();
  await switchTab('dashboard');
  const folders = scanState.scanSources.length;
  showNotify(
    'success',
    'Windows Photos',
    `Extracted ${formatGrouped(paths.length)} photos in ${folders} folder${folders === 1 ? '' : 's'}. ` +
      'Review the paths below and click Start Scan when ready.',
  );
}
