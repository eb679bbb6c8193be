// The sidebar and `switchTab`. Screens do their per-tab work through hooks registered here:
//   registerTabHook('settings', async () => reloadHistory());   // runs when Settings is chosen
//   registerTabHook('*', (tab) => { if (tab !== 'results') releaseThumbnails(); });  // every tab
// Hooks run in registration order ('*' hooks first) and are awaited one after another. The
// handler runs again when the active entry is clicked again.
import { byId } from '../components/dom.js';

const hooks = new Map(); // tab → [hook]

export function registerTabHook(tab, hook) {
  if (!hooks.has(tab)) hooks.set(tab, []);
  hooks.get(tab).push(hook);
}

// The entry of a tab; Results is also found by its id.
const entryFor = (tab) =>
  (tab === 'results' ? document.getElementById('nav-results') : null) ??
  document.querySelector(`.nav-item[data-tab="${CSS.escape(tab)}"]`);

// The tab whose entry carries `active`.
export function activeTab() {
  return document.querySelector('.nav-item.active')?.dataset.tab ?? null;
}

// The navigation the latest click started, for `switchTab` to wait on.
let lastNavigation = Promise.resolve();

// Chooses a screen by clicking its sidebar entry, so that every window-wide click handler runs
// as for the user's own click (an open context menu closes). Resolves when its hooks are done.
export async function switchTab(tab) {
  const entry = tab ? entryFor(tab) : null;
  if (!entry) return;
  lastNavigation = Promise.resolve();
  entry.click();
  await lastNavigation;
}

async function runNavigation(entry) {
  const tab = entry.dataset.tab;
  for (const item of document.querySelectorAll('.nav-item')) item.classList.toggle('active', item === entry);
  for (const pane of document.querySelectorAll('.view-pane')) pane.classList.add('hidden');
  const pane = byId(`${tab}-view`);
  if (pane) pane.classList.remove('hidden');
  else console.error('Target view not found:', tab);

  // The results footer belongs to the Results screen only.
  byId('action-toolbar')?.classList.toggle('hidden', tab !== 'results');

  for (const hook of [...(hooks.get('*') ?? []), ...(hooks.get(tab) ?? [])]) {
    try {
      await hook(tab);
    } catch (error) {
      console.error(`Navigation to ${tab} failed:`, error);
    }
  }
}

export function initNavigation() {
  for (const entry of document.querySelectorAll('.nav-item')) {
    entry.addEventListener('click', () => {
      if (entry.classList.contains('disabled') || !entry.dataset.tab) return;
      lastNavigation = runNavigation(entry);
    });
  }
}
