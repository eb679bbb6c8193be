// Settings screen (pane `settings-view`; `clear-db-modal`, `clear-history-modal`, `update-modal`):
// the scan exclusions, the action history, the update check and clearing the scan data.
import { callCommand, openDialog, openExternalUrl } from '../client.js';
import { byId, make } from '../components/dom.js';
import { formatRelativeTime } from '../components/formatters.js';
import { describeHistoryEntry, historyIcon } from '../components/history-format.js';
import { askConfirm } from '../shell/confirm.js';
import { registerTabHook } from '../shell/navigation.js';
import { showNotify } from '../shell/notify.js';
import { resetResults } from './results.js';

const HISTORY_LIMIT = 50;

const state = {
  defaultExclusions: [],
  exclusions: [],
  loadFailed: false,
};

// ---------- exclusions ----------

function note(text) {
  return make('div', { className: 'settings-list-note', text });
}

function drawExclusions() {
  const list = byId('exclusions-list');
  if (!list) return;
  if (state.loadFailed) {
    list.replaceChildren(note('Failed to load exclusions.'));
    return;
  }
  if (!state.exclusions.length) {
    list.replaceChildren(note('No exclusions configured.'));
    return;
  }
  list.replaceChildren(
    ...state.exclusions.map((text, position) => {
      const isDefault = state.defaultExclusions.includes(text);
      const remove = make('button', { type: 'button', className: 'btn-remove exclusion-remove', title: 'Remove', text: '✕' });
      remove.addEventListener('click', () => removeExclusion(position));
      return make(
        'div',
        { className: `list-row exclusion-item${isDefault ? ' default' : ''}` },
        make('span', { className: 'exclusion-path', text, title: text }),
        isDefault ? make('span', { className: 'exclusion-tag', text: 'Default' }) : null,
        remove,
      );
    }),
  );
}

// Saves run one after another, each with the list as it was when changed, so that the stored list
// is always the last one shown. The list is redrawn at once and again once saved.
let savesDone = Promise.resolve();

function saveExclusions() {
  state.loadFailed = false;
  drawExclusions();
  const paths = [...state.exclusions];
  savesDone = savesDone.then(async () => {
    try {
      await callCommand('set_excluded_paths', { paths });
    } catch (error) {
      await showNotify('error', 'Settings Error', `Failed to save exclusions: ${error}. Changes may not persist after restart.`);
    }
    drawExclusions();
  });
  return savesDone;
}

async function loadExclusions() {
  try {
    state.defaultExclusions = await callCommand('get_default_exclusions');
    state.exclusions = await callCommand('get_excluded_paths');
  } catch {
    state.loadFailed = true;
  }
  drawExclusions();
}

async function addExclusion() {
  let chosen;
  try {
    chosen = await openDialog({ directory: true, multiple: false, title: 'Select folder to exclude' });
  } catch (error) {
    console.error('Folder dialog failed:', error);
    return;
  }
  const folder = Array.isArray(chosen) ? chosen[0] : chosen;
  if (!folder || state.exclusions.includes(folder)) return;
  state.exclusions.push(folder);
  await saveExclusions();
}

function removeExclusion(position) {
  state.exclusions.splice(position, 1);
  return saveExclusions();
}

function resetExclusions() {
  state.exclusions = [...state.defaultExclusions];
  return saveExclusions();
}

// ---------- action history ----------

function historyRow(entry) {
  const { text, destination, context } = describeHistoryEntry(entry);
  const description = make('div', { className: 'history-description' }, make('span', { text }));
  if (destination) description.append(make('span', { className: 'history-dim history-destination', text: ` ${destination}` }));
  if (context) description.append(make('span', { className: 'history-dim history-context', text: context }));
  const meta = make('div', { className: 'history-meta' }, make('span', { className: 'history-time', text: formatRelativeTime(entry.timestamp) }));
  if (entry.failed_count > 0) meta.append(make('span', { className: 'history-failed', text: `${entry.failed_count} failed` }));
  const remove = make('button', { type: 'button', className: 'btn-remove history-remove', title: 'Delete entry', text: '✕' });
  const row = make(
    'div',
    { className: 'history-item', dataset: { id: String(entry.id) } },
    make('div', { className: 'history-icon', text: historyIcon(entry.action_type) }),
    make('div', { className: 'history-body' }, description, meta),
    remove,
  );
  remove.addEventListener('click', () => deleteHistoryEntry(entry.id, row));
  return row;
}

async function deleteHistoryEntry(id, row) {
  try {
    await callCommand('delete_action_history_item', { id });
  } catch (error) {
    console.error('Failed to delete history entry:', error);
    return;
  }
  row.remove();
  const list = byId('history-list');
  if (list && !list.querySelector('.history-item')) list.replaceChildren(note('No actions logged yet.'));
}

export async function reloadHistory() {
  const list = byId('history-list');
  if (!list) return;
  let entries;
  try {
    entries = await callCommand('get_action_history', { limit: HISTORY_LIMIT });
  } catch {
    list.replaceChildren(note('Failed to load history.'));
    return;
  }
  if (!Array.isArray(entries) || !entries.length) {
    list.replaceChildren(note('No actions logged yet.'));
    return;
  }
  list.replaceChildren(...entries.map(historyRow));
}

async function clearHistory() {
  if (!(await askConfirm('clear-history-modal', 'btn-confirm-clear-history', 'btn-cancel-clear-history'))) return;
  try {
    await callCommand('clear_action_history');
  } catch (error) {
    console.error('Failed to clear history:', error);
  }
  await reloadHistory();
}

// ---------- update check ----------

async function checkForUpdates() {
  const button = byId('btn-check-updates');
  button.disabled = true;
  button.textContent = 'Checking...';
  try {
    const info = await callCommand('check_for_updates');
    if (info?.update_available) {
      const line = byId('update-version-info');
      line.replaceChildren('Current: ', make('strong', { text: info.current_version }), ' → Latest: ', make('strong', { text: info.latest_version }));
      if (await askConfirm('update-modal', 'btn-update-download', 'btn-update-later')) {
        await openExternalUrl(info.download_url).catch((error) => console.error('Failed to open the download page:', error));
      }
    } else {
      showNotify('success', 'Up to Date', `You're running the latest version (${info?.current_version}).`);
    }
  } catch (error) {
    const text = typeof error === 'string' ? error : error?.message || 'Please check your internet connection.';
    showNotify('error', 'Update Check Failed', text);
  } finally {
    button.disabled = false;
    button.textContent = 'Check for updates';
  }
}

// ---------- clear scan data ----------

async function clearScanData() {
  if (!(await askConfirm('clear-db-modal', 'btn-confirm-clear-db', 'btn-cancel-clear-db'))) return;
  try {
    await callCommand('clear_database');
  } catch (error) {
    showNotify('error', 'Error', `Failed to clear scan data: ${error}`);
    return;
  }
  resetResults();
  showNotify('success', 'Data Cleared', 'Scan data has been cleared successfully.');
}

// ---------- start-up ----------

// Start-up: the Settings controls; starts loading the two exclusion lists in the background.
export function init() {
  byId('btn-add-exclusion')?.addEventListener('click', addExclusion);
  byId('btn-reset-exclusions')?.addEventListener('click', resetExclusions);
  byId('btn-clear-history')?.addEventListener('click', clearHistory);
  byId('btn-check-updates')?.addEventListener('click', checkForUpdates);
  byId('btn-clear-db')?.addEventListener('click', clearScanData);
  loadExclusions();
  registerTabHook('settings', () => reloadHistory());
}
