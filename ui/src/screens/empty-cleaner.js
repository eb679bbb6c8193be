// Empty Folders screen (pane `empty-cleaner-view`; `delete-empty-modal`, `rescan-empty-modal`):
// choose root folders, list the folders below them that hold nothing at all, delete the chosen
// ones and offer a follow-up scan for parents that became empty. The state lives as long as the
// page.
import { callCommand, openDialog } from '../client.js';
import { byId, hide, make, setText, show } from '../components/dom.js';
import { mergeDeepestFirst, truncateError } from '../components/empty-folders.js';
import { askConfirm } from '../shell/confirm.js';
import { registerTabHook } from '../shell/navigation.js';
import { showNotify } from '../shell/notify.js';

const state = {
  roots: [],
  found: [],
  selected: new Set(), // in the order selected
  cancelled: false,
};

const SCREENS = ['empty-cleaner-selection', 'empty-cleaner-loading', 'empty-cleaner-results'];

const plural = (n, one, many) => (n === 1 ? one : many);

// ---------- screens ----------

function showScreen(id) {
  for (const screen of SCREENS) (screen === id ? show : hide)(screen);
  if (id === 'empty-cleaner-selection') updateViewResults();
}

function showLoading(title, text, cancellable) {
  setText('empty-loading-title', title);
  setText('empty-loading-text', text);
  byId('btn-cancel-empty-scan')?.classList.toggle('hidden', !cancellable);
  showScreen('empty-cleaner-loading');
}

const showResultsOrSelection = () => showScreen(state.found.length ? 'empty-cleaner-results' : 'empty-cleaner-selection');

function updateViewResults() {
  byId('btn-view-empty-results')?.classList.toggle('hidden', !state.found.length);
}

// ---------- roots ----------

function drawRoots() {
  const list = byId('empty-source-list');
  if (!list) return;
  list.replaceChildren(
    ...state.roots.map((root) => {
      const remove = make('button', { type: 'button', className: 'btn-remove source-remove', title: 'Remove', text: '✕' });
      remove.addEventListener('click', () => {
        state.roots = state.roots.filter((r) => r !== root);
        drawRoots();
      });
      return make('div', { className: 'list-row source-row' }, make('span', { className: 'source-path', text: root, title: root }), remove);
    }),
  );
  const none = !state.roots.length;
  byId('empty-source-list-container')?.classList.toggle('hidden', none);
  byId('btn-scan-empty')?.classList.toggle('hidden', none);
  updateViewResults();
}

async function addRoots() {
  let chosen;
  try {
    chosen = await openDialog({ directory: true, multiple: true, title: 'Select folders to scan for empty directories' });
  } catch {
    return;
  }
  if (!chosen) return;
  for (const folder of Array.isArray(chosen) ? chosen : [chosen]) {
    if (folder && !state.roots.includes(folder)) state.roots.push(folder);
  }
  drawRoots();
}

// ---------- the found list ----------

function updateFooter() {
  const k = state.selected.size;
  setText('empty-selected-count', `${k} selected`);
  const button = byId('btn-delete-empty');
  if (!button) return;
  button.disabled = k === 0;
  button.textContent = k > 0 ? `Delete Selected (${k})` : 'Delete Selected';
}

function folderRow(folder) {
  const selected = state.selected.has(folder);
  const checkbox = make('input', { type: 'checkbox', className: 'empty-folder-check', checked: selected, tabIndex: -1 });
  const row = make(
    'div',
    { className: `empty-folder-item${selected ? ' selected' : ''}` },
    checkbox,
    make('span', { className: 'empty-folder-path', text: folder, title: folder }),
  );
  row.addEventListener('click', (event) => {
    if (event.target !== checkbox) checkbox.checked = !checkbox.checked;
    if (checkbox.checked) state.selected.add(folder);
    else state.selected.delete(folder);
    row.classList.toggle('selected', checkbox.checked);
    updateFooter();
  });
  return row;
}

function drawFound() {
  const n = state.found.length;
  setText('empty-results-title', `Found ${n} empty ${plural(n, 'folder', 'folders')}`);
  byId('empty-folder-list')?.replaceChildren(...state.found.map(folderRow));
  updateFooter();
}

function toggleSelectAll() {
  const button = byId('btn-empty-select-all');
  const all = state.found.length > 0 && state.found.every((folder) => state.selected.has(folder));
  if (all) {
    state.selected.clear();
    button.textContent = 'Select All';
  } else {
    for (const folder of state.found) state.selected.add(folder);
    button.textContent = 'Deselect All';
  }
  drawFound();
}

// ---------- scanning ----------

async function scan() {
  if (!state.roots.length) return;
  state.cancelled = false;
  showLoading('Scanning for empty folders...', 'This may take a moment for large directory trees.', true);
  let answer;
  try {
    answer = await callCommand('scan_empty_folders', { paths: state.roots });
  } catch (error) {
    showScreen('empty-cleaner-selection');
    if (!state.cancelled) showNotify('error', 'Scan Failed', `Failed to scan for empty folders: ${error}`);
    return;
  }
  if (state.cancelled) {
    state.found = [];
    showScreen('empty-cleaner-selection');
    return;
  }
  state.found = Array.isArray(answer) ? answer : [];
  state.selected.clear();
  if (!state.found.length) {
    showScreen('empty-cleaner-selection');
    showNotify('info', 'Scan Complete', 'No empty folders found in the selected paths.');
    return;
  }
  showScreen('empty-cleaner-results');
  drawFound();
}

function cancelScan() {
  state.cancelled = true;
  showResultsOrSelection();
}

// ---------- deleting ----------

async function showFailure(error) {
  console.error('Failed to delete folders:', error);
  showScreen('empty-cleaner-results');
  await showNotify('error', 'Delete Failed', `Failed to delete folders: ${truncateError(String(error))}`);
  drawFound();
}

// The follow-up scan for parents that became empty.
async function rescan() {
  state.cancelled = false;
  showLoading('Checking for empty parents...', 'Scanning for newly empty folders.', true);
  const wasEmpty = !state.found.length;
  let answer;
  try {
    answer = await callCommand('scan_empty_folders', { paths: state.roots });
  } catch (error) {
    await showFailure(error);
    return;
  }
  const folders = Array.isArray(answer) ? answer : [];
  if (wasEmpty) {
    if (state.cancelled) {
      showScreen('empty-cleaner-selection');
      return;
    }
    if (!folders.length) {
      showScreen('empty-cleaner-selection');
      showNotify('success', 'All Clean', 'No more empty folders found.');
      return;
    }
    state.found = folders;
    showScreen('empty-cleaner-results');
    await showNotify('info', 'Found Empty Folders', `Found ${folders.length} newly empty ${plural(folders.length, 'folder', 'folders')}.`);
    drawFound();
    return;
  }
  if (state.cancelled) {
    showScreen('empty-cleaner-results');
    drawFound();
    return;
  }
  const { merged, added } = mergeDeepestFirst(state.found, folders);
  state.found = merged;
  showScreen('empty-cleaner-results');
  if (added) await showNotify('info', 'Found Empty Folders', `Found ${added} newly empty parent ${plural(added, 'folder', 'folders')}.`);
  else await showNotify('info', 'No New Folders', 'No newly empty parent folders found.');
  drawFound();
}

async function deleteSelected() {
  const k = state.selected.size;
  if (!k) return;
  setText('delete-empty-title', `Delete ${k} empty ${plural(k, 'folder', 'folders')}?`);
  setText('delete-empty-text', `${k} ${plural(k, 'folder', 'folders')} will be permanently deleted. This cannot be undone.`);
  if (!(await askConfirm('delete-empty-modal', 'btn-confirm-delete-empty', 'btn-cancel-delete-empty'))) return;

  const chosen = [...state.selected];
  showLoading('Deleting folders...', 'Removing selected empty folders.', false);
  let removed;
  try {
    removed = await callCommand('delete_empty_folders', { paths: chosen });
  } catch (error) {
    await showFailure(error);
    return;
  }
  const gone = new Set(chosen);
  state.found = state.found.filter((folder) => !gone.has(folder));
  state.selected.clear();
  hide('empty-cleaner-loading');
  await showNotify('success', 'Folders Deleted', `Successfully deleted ${removed} ${plural(removed, 'folder', 'folders')}.`);

  if (await askConfirm('rescan-empty-modal', 'btn-rescan-yes', 'btn-rescan-no')) {
    await rescan();
    return;
  }
  showResultsOrSelection();
  if (state.found.length) drawFound();
}

// ---------- start-up ----------

function clearAndStartOver() {
  state.found = [];
  state.selected.clear();
  state.roots = [];
  drawRoots();
  showScreen('empty-cleaner-selection');
}

export function init() {
  const onClick = (id, handler) => byId(id)?.addEventListener('click', handler);
  onClick('btn-empty-browse', addRoots);
  onClick('btn-scan-empty', scan);
  onClick('btn-cancel-empty-scan', cancelScan);
  onClick('btn-view-empty-results', () => {
    showScreen('empty-cleaner-results');
    drawFound();
  });
  onClick('btn-empty-back', () => showScreen('empty-cleaner-selection'));
  onClick('btn-empty-clear', clearAndStartOver);
  onClick('btn-empty-select-all', toggleSelectAll);
  onClick('btn-delete-empty', deleteSelected);
  registerTabHook('empty-cleaner', () => {
    hide('empty-cleaner-loading');
    showResultsOrSelection();
  });
}
