// Empty Folders screen (pane `empty-cleaner-view`; `delete-empty-modal`, `rescan-empty-modal`).
import { registerTabHook } from '../shell/navigation.js';

export function init() {
  registerTabHook('empty-cleaner', () => {
    // hide the loading screen; show the results screen when the last scan left folders, else selection
  });
}
