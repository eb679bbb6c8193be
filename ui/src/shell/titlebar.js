// The title bar of the borderless window: its buttons call the program's window commands. The
// logo area and the filler carry the shell's drag-region marker, which the shell handles itself.
import { callCommand, shellApi } from '../client.js';
import { byId } from '../components/dom.js';

const BUTTONS = [
  ['titlebar-minimize', 'window_minimize'],
  ['titlebar-maximize', 'window_toggle_maximize'],
  ['titlebar-close', 'window_close'],
];

export function initTitlebar() {
  const bar = document.querySelector('.custom-titlebar');
  if (!bar) return;
  if (!shellApi()) {
    bar.style.display = 'none';
    return;
  }
  const buttons = BUTTONS.map(([id, command]) => [byId(id), command]);
  if (buttons.some(([el]) => !el)) return;
  try {
    for (const [el, command] of buttons) {
      el.addEventListener('click', (event) => {
        event.preventDefault();
        // Kept from the window-wide handlers: a title-bar click leaves an open context menu open.
        event.stopPropagation();
        callCommand(command).catch(() => {});
      });
    }
  } catch {
    bar.style.display = 'none';
  }
}
