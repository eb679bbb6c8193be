// System Scan screen and both scan flows (pane `dashboard-view`, `consent-modal`).
// Filled by the System Scan screen's work; the shell calls what is exported here.
import { byId, setText } from '../components/dom.js';
import { registerTabHook } from '../shell/navigation.js';
import { STORAGE_KEYS, readStored, writeStored } from '../shell/storage.js';

// Page-wide scan state, read by other screens.
export const scanState = {
  scanSources: [],
  currentThreshold: 9,
  currentScanMode: 'similar',
  scanInProgress: false,
};

// When the script starts: the remembered sources and similarity level.
export function loadStoredState() {
  scanState.scanSources = readStored(STORAGE_KEYS.sources);
  scanState.currentThreshold = readStored(STORAGE_KEYS.threshold);
}

// Sets the similarity level and the slider that shows it; `store` also remembers it.
export function setThreshold(level, { store = false } = {}) {
  scanState.currentThreshold = level;
  if (store) writeStored(STORAGE_KEYS.threshold, level);
  const slider = byId('scan-similarity-slider');
  if (slider) slider.value = String(level);
  setText('threshold-value-display', level);
  byId('threshold-recommended')?.classList.toggle('hidden', level !== 9);
}

// The catalog scan flow, started by the Library Scan screen (published on window at start-up).
export async function startCatalogScan(libraryType, catalogPath, libraryName, mode, threshold) {
  void libraryType, catalogPath, libraryName, mode, threshold;
}

// Hand-over of the Library Scan screen: folders that become System Scan sources.
export async function onLibraryScanned(paths) {
  void paths;
}

// Start-up: the source list and scan controls.
export function initSources() {
  registerTabHook('dashboard', () => {
    // shows the scanning screen while a scan runs, the folder selection otherwise
  });
}

// Start-up: the similarity slider.
export function initSlider() {}
