// Settings screen (pane `settings-view`; `clear-db-modal`, `clear-history-modal`, `update-modal`).
import { registerTabHook } from '../shell/navigation.js';

// Start-up: the Settings controls; starts loading the two exclusion lists in the background.
export function init() {
  registerTabHook('settings', async () => {
    // reload the action history (awaited)
  });
}
