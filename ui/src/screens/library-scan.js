// Library Scan screen (pane `library-scan-view`). Reaches the rest of the page through the two
// published globals `window.startCatalogScan` and `window.showNotify` (when published).
import { registerTabHook } from '../shell/navigation.js';

// Start-up: `onLibraryScanned` turns the photo folders of a library into System Scan sources.
export function init({ onLibraryScanned }) {
  void onLibraryScanned;
  registerTabHook('library-scan', () => {
    // refreshLibraryCards(), not awaited
  });
}
