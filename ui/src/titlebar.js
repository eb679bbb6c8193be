// The title bar of the borderless window: its buttons call the program's window commands; the
// logo area and the filler carry the shell's drag-region marker, which the shell handles itself.
import { callCommand, shellApi } from './client.js';

export function initTitlebar() {
  const bar = document.querySelector('.custom-titlebar');
  if (!bar) return;
  if (!shellApi()) {
    bar.style.display = 'none';
    return;
  }
  const buttons = [
    ['titlebar-minimize', 'window_minimize'],
    ['titlebar-maximize', 'window_toggle_maximize'],
    ['titlebar-close', 'window_close'],
  ].map(([id, command]) => [document.getElementById(id), command]);
  if (buttons.some(([el]) => !el)) return;
  try {
    for (const [el, command] of buttons) {
      el.addEventListener('click', (event) => {
        event.preventDefault();
        event.stopPropagation();
        callCommand(command).catch(() => {});
      });
    }
  } catch {
    bar.style.display = 'none';
  }
}
