// A damaged library file is set aside by the backend and a fresh library started in its place;
// the user learns of it here, whichever command met it.
import { listenEvent } from '../client.js';
import { showNotify } from './notify.js';

export function initLibraryNotice() {
  // Registered before any screen calls a command, so the first command's event is heard.
  listenEvent('library-set-aside', (record) => {
    showNotify('error', 'Library set aside', record?.payload?.message ?? '');
  }).catch((error) => console.error('library notice:', error));
}
