// Selection and file actions in the Results view: the footer `action-toolbar`, bulk selection
// (`bulk-select-modal`), the action and progress modals, and the items of the context menu.
// The marks live in the photos' `selected` fields of `resultGroups`; every change is mirrored into
// the library at once.
import { callCommand, listenEvent, openDialog } from '../client.js';
import { byId, hide, isShown, make, setText, show } from '../components/dom.js';
import { applyRuleLocally, largestPhoto } from '../components/selection-rules.js';
import { failedPaths } from '../components/file-action-failures.js';
import { askConfirm } from '../shell/confirm.js';
import { contextMenuTarget } from '../shell/context-menu.js';
import { showNotify } from '../shell/notify.js';
import {
  paintCardSelection,
  registerSelectionHooks,
  removeFromResults,
  renderGroups,
  renderedCards,
  resultsState,
  showCatalogNotice,
} from './results.js';

export const selectionState = {
  bulkMode: false,
};

const TOOLBAR_ACTIONS = ['btn-deselect-all', 'btn-move-selected', 'btn-recycle-selected', 'btn-delete-selected'];
const AUTO_SELECT_LABEL = 'Select All But One';

// ---------- counting and painting ----------

function* allPhotos() {
  for (const group of resultsState.resultGroups) yield* group.photos;
}

// The selected paths over the groups in order, within each group in photo order.
function selectedPaths() {
  const paths = [];
  for (const photo of allPhotos()) if (photo.selected) paths.push(photo.path);
  return paths;
}

// Recount, toolbar state and repaint of the rendered cards.
export function refreshSelection() {
  if (!byId('action-toolbar') || !byId('selection-count') || !isShown('results-view')) return;
  let n = 0;
  for (const photo of allPhotos()) if (photo.selected) n++;
  setText('selection-count', n);
  for (const id of TOOLBAR_ACTIONS) {
    const button = byId(id);
    if (button) button.disabled = n === 0;
  }
  for (const card of renderedCards()) paintCardSelection(card, !!resultsState.photoIndex.get(card._path)?.selected);
}

function setBulkMode(on) {
  selectionState.bulkMode = on;
  for (const button of document.querySelectorAll('#results-list .auto-select')) {
    button.disabled = on;
    button.classList.toggle('disabled', on);
    button.title = on ? 'Disabled after bulk selection' : '';
  }
}

// ---------- per photo and per group ----------

async function onCheckboxClick({ card, path, photo }) {
  if (selectionState.bulkMode || !photo) return;
  photo.selected = !photo.selected;
  try {
    await callCommand('toggle_selection', { path, selected: photo.selected });
  } catch {
    // The page keeps the flag; the next repaint shows it.
    return;
  }
  if (card._path === path) paintCardSelection(card, photo.selected);
  refreshSelection();
}

function setAutoSelectBusy(button, busy) {
  button.disabled = busy;
  const label = button.querySelector('.auto-select-label') ?? button;
  label.textContent = busy ? 'Selecting...' : AUTO_SELECT_LABEL;
}

async function onAutoSelectClick({ button, groupIndex }) {
  if (selectionState.bulkMode) return;
  setAutoSelectBusy(button, true);
  try {
    const group = resultsState.resultGroups[groupIndex];
    if (!group || group.photos.length < 2) return;
    const kept = largestPhoto(group.photos);
    const others = [];
    for (const photo of group.photos) {
      photo.selected = photo !== kept;
      if (photo !== kept) others.push(photo.path);
    }
    refreshSelection();
    renderGroups(true);
    if (button._groupIndex === groupIndex) button.disabled = true; // the refill enabled it again
    try {
      await callCommand('toggle_selection_batch', { paths: others, selected: true });
      await callCommand('toggle_selection', { path: kept.path, selected: false });
    } catch {
      // The page keeps its flags.
    }
  } finally {
    setAutoSelectBusy(button, false);
  }
}

// ---------- bulk selection ----------

function setBulkLoading(loading) {
  byId('bulk-select-loading')?.classList.toggle('hidden', !loading);
  byId('bulk-select-modal')?.classList.toggle('loading', loading);
}

async function applyBulkRule(rule) {
  if (byId('bulk-select-modal')?.classList.contains('loading')) return;
  setBulkLoading(true);
  try {
    await callCommand('apply_selection_rule', { groups: resultsState.resultGroups, rule });
    applyRuleLocally(resultsState.resultGroups, rule);
    setBulkMode(true);
    refreshSelection();
    hide('bulk-select-modal');
  } catch (error) {
    await showNotify('error', 'Selection Failed', `Failed to apply bulk selection rule: ${error}`);
  } finally {
    setBulkLoading(false);
  }
}

async function deselectAll() {
  try {
    await callCommand('clear_selections_in_db');
  } catch {
    return;
  }
  for (const photo of allPhotos()) photo.selected = false;
  setBulkMode(false);
  refreshSelection();
}

// ---------- confirmation ----------

const KINDS = {
  move: { icon: '📁', confirm: 'Choose Folder', danger: false },
  recycle: { icon: '♻️', confirm: 'Move to Recycle Bin', danger: false },
  delete: { icon: '⚠️', confirm: 'Delete Permanently', danger: true },
};

// Fills `action-modal` for an action on n photos and waits for the answer.
export function confirmAction(kind, n) {
  const many = n > 1;
  const phrase = many ? `${n} photos` : 'this photo';
  const spec = KINDS[kind];
  const text = byId('action-modal-text');
  setText('action-modal-icon', spec.icon);
  byId('action-modal-icon').classList.toggle('danger', spec.danger);
  const yes = byId('btn-action-yes');
  yes.textContent = spec.confirm;
  yes.classList.toggle('danger', spec.danger);
  if (kind === 'move') {
    setText('action-modal-title', `Move ${phrase}?`);
    text.replaceChildren('Selected photos will be moved to the folder you choose.');
  } else if (kind === 'recycle') {
    setText('action-modal-title', 'Move to Recycle Bin?');
    text.replaceChildren(
      many
        ? `${n} photos will be sent to Recycle Bin. You can restore them from there if needed.`
        : 'This photo will be sent to Recycle Bin. You can restore it from there if needed.',
    );
  } else {
    setText('action-modal-title', 'Permanently Delete?');
    text.replaceChildren(
      make('strong', { text: many ? `${n} photos` : 'This photo' }),
      ' will be permanently deleted from your disk. ',
      make('strong', { text: 'This cannot be undone.' }),
    );
  }
  return askConfirm('action-modal', 'btn-action-yes', 'btn-action-no');
}

// ---------- toolbar actions ----------

const ACTIONS = {
  recycle: { progress: 'Moving to Recycle Bin...', failTitle: 'Recycle Failed', failText: 'Failed to move files to Recycle Bin: ' },
  delete: { progress: 'Deleting...', failTitle: 'Delete Failed', failText: 'Failed to delete files: ' },
  move: { progress: 'Moving...', failTitle: 'Move Failed', failText: 'Failed to move files: ' },
};

function showProgress(title) {
  setText('progress-modal-title', title);
  setText('progress-count', '0 of 0');
  byId('progress-bar').style.width = '0%';
  setText('progress-filename', '');
  show('progress-modal');
}

function onProgress(record) {
  const progress = record?.payload ?? {};
  const processed = Number(progress.processed) || 0;
  const total = Number(progress.total) || 0;
  setText('progress-count', `${processed} of ${total}`);
  byId('progress-bar').style.width = `${total > 0 ? (processed / total) * 100 : 0}%`;
  setText('progress-filename', progress.current_file ?? '');
}

async function chooseTargetFolder() {
  try {
    const answer = await openDialog({ directory: true, multiple: false, title: 'Select Destination Folder' });
    return (Array.isArray(answer) ? answer[0] : answer) || null;
  } catch {
    return null;
  }
}

// Runs the command of an action; the file actions answer null or the text listing every failure.
function runCommand(kind, paths, targetDir) {
  if (kind === 'move') return callCommand('move_files', { paths, targetDir });
  return callCommand('delete_files', { paths, permanent: kind === 'delete' });
}

// After a partial failure the photos the backend handled leave the list; the failed ones stay
// with their selection, so that a retry acts only on them.
function removeHandled(paths, error) {
  const failed = failedPaths(String(error), paths);
  if (!failed) return;
  const handled = paths.filter((path) => !failed.has(path));
  if (handled.length) removeFromResults(handled);
}

async function runToolbarAction(kind) {
  const paths = selectedPaths();
  if (!paths.length) return;
  if (!(await confirmAction(kind, paths.length))) return;
  let targetDir = null;
  if (kind === 'move') {
    targetDir = await chooseTargetFolder();
    if (!targetDir) return;
  }
  const action = ACTIONS[kind];
  showProgress(action.progress);
  let unlisten = null;
  try {
    unlisten = await listenEvent('file-op-progress', onProgress);
    await runCommand(kind, paths, targetDir);
    setBulkMode(false);
    removeFromResults(paths);
    await showCatalogNotice();
  } catch (error) {
    removeHandled(paths, error);
    await showNotify('error', action.failTitle, `${action.failText}${error}`);
  } finally {
    if (unlisten) await unlisten().catch(() => {});
    hide('progress-modal');
  }
}

// ---------- context menu ----------

async function recycleFromMenu(path) {
  if (!path || !(await confirmAction('recycle', 1))) return;
  try {
    await runCommand('recycle', [path]);
    removeFromResults([path]);
    await showCatalogNotice();
  } catch (error) {
    await showNotify('error', ACTIONS.recycle.failTitle, `${ACTIONS.recycle.failText}${error}`);
  }
}

// ---------- start-up ----------

function onClick(id, handler) {
  byId(id)?.addEventListener('click', handler);
}

export function initToolbar() {
  registerSelectionHooks({
    refreshSelection,
    isBulkMode: () => selectionState.bulkMode,
    clearBulkMode: () => setBulkMode(false),
    onCheckboxClick,
    onAutoSelectClick,
  });
  onClick('btn-deselect-all', deselectAll);
  onClick('btn-move-selected', () => runToolbarAction('move'));
  onClick('btn-recycle-selected', () => runToolbarAction('recycle'));
  onClick('btn-delete-selected', () => runToolbarAction('delete'));
}

export function initContextMenuItems() {
  const withPath = (fn) => () => {
    const path = contextMenuTarget();
    if (path) fn(path);
  };
  onClick('menu-open', withPath((path) => callCommand('open_file', { path }).catch(() => {})));
  onClick('menu-reveal', withPath((path) => callCommand('reveal_in_explorer', { path }).catch(() => {})));
  onClick('menu-delete', withPath(recycleFromMenu));
}

export function initBulkSelection() {
  onClick('btn-auto-select', () => show('bulk-select-modal'));
  onClick('btn-bulk-cancel', () => {
    if (!byId('bulk-select-modal')?.classList.contains('loading')) hide('bulk-select-modal');
  });
  for (const option of document.querySelectorAll('#bulk-select-modal .bulk-option')) {
    option.addEventListener('click', () => applyBulkRule(option.dataset.rule));
  }
}
