// The page's own context menu, built at start-up; the web view's menu is suppressed (about.js).
// What its items do belongs to the Results screen, which opens it from a thumbnail card:
//   card.addEventListener('contextmenu', (e) => showContextMenu(e.clientX, e.clientY, path));
//   byId('menu-open').addEventListener('click', () => open(contextMenuTarget()));
import { make } from '../components/dom.js';

let menu = null;
let target = null;

export function initContextMenu() {
  menu = make(
    'div',
    { id: 'custom-context-menu', className: 'context-menu glass-card hidden' },
    make('div', { id: 'menu-open', className: 'menu-item', text: 'Open File' }),
    make('div', { id: 'menu-reveal', className: 'menu-item', text: 'Show in Folder' }),
    make('div', { id: 'menu-divider-delete', className: 'menu-divider' }),
    make('div', { id: 'menu-delete', className: 'menu-item', text: 'Move to Recycle Bin' }),
  );
  document.body.append(menu);
  // Any click closes it, one on an item included (the item's own handler still runs).
  window.addEventListener('click', hideContextMenu);
}

// Places the menu's top-left corner at window coordinates (x, y) and remembers `path`.
export function showContextMenu(x, y, path) {
  if (!menu) return;
  target = path;
  menu.style.left = `${x}px`;
  menu.style.top = `${y}px`;
  menu.classList.remove('hidden');
}

export function hideContextMenu() {
  menu?.classList.add('hidden');
}

// The path the menu was last shown for.
export function contextMenuTarget() {
  return target;
}
