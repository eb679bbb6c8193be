// Page-wide scan state, one instance for the life of the page. The System Scan screen owns it;
// the scan flows, the Library Scan hand-over and the Results view read and set it. It lives apart
// from the screens so that each of them can import it without importing another screen.
import { byId, setText } from '../components/dom.js';
import { STORAGE_KEYS, writeStored } from '../shell/storage.js';

export const scanState = {
  scanSources: [], // the System Scan's folders, in the order they were added
  currentThreshold: 9, // similarity level 1..13 sent by the System Scan flow
  currentScanMode: 'similar', // mode of the scan being started: "similar" or "exact"
  scanTypeOverride: null, // scan type sent instead of "system_scan" (a library kind after a hand-over)
  scanInProgress: false, // a flow owns the scanning screen
  cancelRequested: false, // Cancel Scan was pressed in the running flow
};

const RECOMMENDED_THRESHOLD = 9;

// Sets the similarity level and the System Scan's slider, number and tag that show it; `store`
// also remembers it.
export function setThreshold(level, { store = false } = {}) {
  scanState.currentThreshold = level;
  if (store) writeStored(STORAGE_KEYS.threshold, level);
  const slider = byId('scan-similarity-slider');
  if (slider) slider.value = String(level);
  setText('threshold-value-display', level);
  byId('threshold-recommended')?.classList.toggle('hidden', level !== RECOMMENDED_THRESHOLD);
}
