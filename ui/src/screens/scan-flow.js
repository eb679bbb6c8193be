// The two scan flows and the scanning screen they share (inside `dashboard-view`): the System
// Scan over the chosen folders (`scan_folders`, then `compute_hashes`) and the catalog scan that
// the Library Scan screen starts (`scan_catalog`, then `compute_hashes`). Both end on Results.
//
// Every listener is registered, and its registration awaited, before the command whose progress
// it shows is called, and removed as soon as that command has answered.
import { callCommand, listenEvent } from '../client.js';
import { byId, hide, setText, show } from '../components/dom.js';
import { formatElapsed, formatGrouped } from '../components/formatters.js';
import { lastComponent, sourcesLabel } from '../components/scan-paths.js';
import { catalogStartFailureText, scanStartFailureText } from '../components/scan-start-failures.js';
import { askConfirm } from '../shell/confirm.js';
import { switchTab } from '../shell/navigation.js';
import { showNotify } from '../shell/notify.js';
import * as results from './results.js';
import { scanState } from './scan-state.js';

const REDIRECT_DELAY_MS = 1000;
const CANCEL_RETURN_DELAY_MS = 800;
const ELAPSED_SEPARATOR = ' • ';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A command failure arrives as its text; the flows' own errors read "Error: …".
const failureText = (error) => (typeof error === 'string' ? error : String(error));

const isCancellation = (error) => scanState.cancelRequested || failureText(error).includes('CANCELLED');

function setScreenTexts({ status, progress, detail }) {
  if (status !== undefined) setText('scan-status', status);
  if (progress !== undefined) setText('scan-progress', progress);
  if (detail !== undefined) setText('scan-detail', detail);
}

// ---------- Elapsed ticker: appended to the progress line while the listing command runs ----------

let tickerTimer = null;

function startTicker() {
  stopTicker();
  const startedAt = Date.now();
  tickerTimer = setInterval(() => {
    const line = byId('scan-progress');
    const text = line.textContent;
    const at = text.indexOf(ELAPSED_SEPARATOR);
    const base = at >= 0 ? text.slice(0, at) : text;
    line.textContent = `${base}${ELAPSED_SEPARATOR}${formatElapsed(Date.now() - startedAt)} elapsed`;
  }, 1000);
}

function stopTicker() {
  if (tickerTimer !== null) clearInterval(tickerTimer);
  tickerTimer = null;
}

// ---------- Listening around one command ----------

async function unlisten(stops) {
  for (const stop of stops) {
    try {
      await stop();
    } catch (error) {
      console.error('Could not stop listening:', error);
    }
  }
}

// Subscribes every { event: handler } first, then runs the command; unsubscribes when it answers.
async function callListening(listeners, command, args) {
  const stops = [];
  try {
    for (const [event, handler] of Object.entries(listeners)) {
      stops.push(await listenEvent(event, (record) => handler(record?.payload ?? {})));
    }
    return await callCommand(command, args);
  } finally {
    await unlisten(stops);
  }
}

// ---------- The scanning screen ----------

function setModeLabel(mode) {
  setText('scan-mode', mode === 'similar' ? 'Mode: Similar' : 'Mode: Exact');
}

function armCancelButton() {
  const button = byId('btn-cancel-scan');
  button.disabled = false;
  button.textContent = 'Cancel Scan';
}

function showScanningScreen() {
  hide('selection-screen');
  show('scanning-screen');
  scanState.cancelRequested = false;
  scanState.scanInProgress = true;
}

function showSelectionScreen() {
  hide('scanning-screen');
  show('selection-screen');
}

// Cancel Scan asks the backend to stop; the running command then answers "CANCELLED".
async function requestCancel() {
  if (!scanState.scanInProgress) return;
  scanState.cancelRequested = true;
  const button = byId('btn-cancel-scan');
  button.disabled = true;
  button.textContent = 'Canceling...';
  setScreenTexts({ detail: 'Canceling scan...' });
  try {
    await callCommand('cancel_scan');
  } catch (error) {
    console.error('cancel_scan failed:', error);
  }
}

// The library loses the partial scan; the caller returns to its screen afterwards.
async function cancelCleanup() {
  stopTicker();
  scanState.scanInProgress = false;
  await callCommand('clear_database');
  results.resetResults?.();
  setScreenTexts({
    status: 'Scan canceled',
    progress: 'No changes were applied.',
    detail: 'You can start a new scan anytime.',
  });
  await sleep(CANCEL_RETURN_DELAY_MS);
}

// A running scan's command threw. A cancellation clears the partial scan and then leaves (a failing
// clear is shown as a failure to start) and answers true; any other error stops the scan and
// answers false, for the caller to show it.
async function endAfterError(error, { failedToStart, leave }) {
  if (isCancellation(error)) {
    try {
      await cancelCleanup();
    } catch (cleanupError) {
      await failedToStart(cleanupError);
      return true;
    }
    await leave();
    return true;
  }
  stopTicker();
  scanState.scanInProgress = false;
  return false;
}

async function finishOnResults() {
  byId('btn-cancel-scan').disabled = true; // the scan is done: nothing left to cancel
  await sleep(REDIRECT_DELAY_MS);
  hide('scanning-screen');
  await switchTab('results');
}

// Asks before a scan replaces stored results: "none" when there are none, else "yes" for
// "Yes, Start Fresh" and "no" for "No, Abort".
async function askConsent() {
  if (!(await callCommand('has_scan_results'))) return 'none';
  return (await askConfirm('consent-modal', 'btn-consent-yes', 'btn-consent-no')) ? 'yes' : 'no';
}

// ---------- System Scan flow ----------

const SIMILARITY_PHASES = {
  loading: { status: 'Finding similar photos...', progress: 'Loading photos...', detail: 'Preparing data for comparison.' },
  saving: { status: 'Saving results...', progress: 'Organizing into groups...', detail: 'Almost done...' },
  complete: { progress: 'Similarity analysis complete', detail: 'Ready to view results.' },
};

function onSimilarityProgress({ phase, percentage }) {
  if (phase === 'computing') {
    setScreenTexts({
      status: 'Finding similar photos...',
      progress: `Comparing photos: ${percentage}%`,
      detail: 'Detecting visual similarities...',
    });
  } else if (Object.hasOwn(SIMILARITY_PHASES, phase)) {
    setScreenTexts(SIMILARITY_PHASES[phase]);
  }
}

function onHashProgress({ processed, total, percentage }) {
  setScreenTexts({ progress: `${processed} / ${total} (${Math.round(Number(percentage) || 0)}%)` });
}

function onScanProgress({ current_folder: folder, folder_index: index, total_folders: total, images_found: found }) {
  const name = lastComponent(folder);
  setScreenTexts({ detail: total > 1 ? `Folder ${index}/${total} • Scanning: ${name}` : `Scanning: ${name}` });
  if (found > 0) setScreenTexts({ progress: `Found ${formatGrouped(found)} images` });
}

async function failedToStart(error) {
  stopTicker();
  scanState.scanInProgress = false;
  await showNotify('error', 'Scan Failed', scanStartFailureText(failureText(error)));
  showSelectionScreen();
  armCancelButton();
}

function cloudSkippedNotice(count) {
  if (!(count > 0)) return;
  const text =
    count === 1
      ? `${formatGrouped(count)} cloud-only file was skipped. Sync your cloud storage to include them.`
      : `${formatGrouped(count)} cloud-only files were skipped. Sync your cloud storage to include them.`;
  showNotify('info', 'Cloud Files Skipped', text);
}

// Start Scan: lists the sources' photos, fingerprints them and opens Results.
export async function startSystemScan(mode) {
  const sources = [...scanState.scanSources];
  if (sources.length === 0) {
    await showNotify(
      'info',
      'Select paths first',
      'Please add at least one folder to scan. Use "Add Folder" or "Browse" to choose directories.',
    );
    return;
  }
  if (scanState.scanInProgress) return; // one scan owns the scanning screen at a time
  scanState.currentScanMode = mode;
  try {
    const consent = await askConsent();
    if (consent === 'no') return;
    if (consent === 'yes') await callCommand('clear_database');
  } catch (error) {
    await failedToStart(error);
    return;
  }

  showScanningScreen();
  setText('scan-folders', sourcesLabel(sources));
  byId('scan-folders').title = sources.join('\n');
  setModeLabel(mode);
  armCancelButton();
  startTicker();
  setScreenTexts({
    status: 'Scanning folders...',
    progress: 'Finding images...',
    detail: 'Indexing files and collecting metadata.',
  });

  try {
    let listed;
    try {
      listed = await callListening({ 'scan-progress': onScanProgress }, 'scan_folders', { folders: sources });
    } finally {
      stopTicker();
    }
    setScreenTexts({
      status: 'Computing fingerprints...',
      progress: `Found ${formatGrouped(listed.images_found)} images`,
      detail: 'Analyzing image signatures.',
    });

    const similar = mode === 'similar';
    const listeners = { 'hash-progress': onHashProgress };
    if (similar) listeners['similarity-progress'] = onSimilarityProgress;
    await callListening(listeners, 'compute_hashes', {
      similarityNeeded: similar,
      similarityThreshold: similar ? scanState.currentThreshold : null,
      scanType: scanState.scanTypeOverride ?? 'system_scan',
      scanMode: mode,
    });

    setScreenTexts({ status: 'Complete!', progress: 'Redirecting...', detail: 'Preparing results view.' });
    scanState.scanInProgress = false;
    cloudSkippedNotice(listed.cloud_skipped);
    await finishOnResults();
  } catch (error) {
    if (await endAfterError(error, { failedToStart, leave: showSelectionScreen })) return;
    byId('btn-cancel-scan').disabled = true; // nothing left to cancel; the next scan arms it again
    setScreenTexts({ status: 'Scan Failed', progress: failureText(error), detail: 'An error occurred during scanning.' });
  }
}

// ---------- Catalog scan flow ----------

function onCatalogProgress({ phase, total, verified, missing, cloud_skipped: cloud }) {
  if (phase === 'reading') {
    setScreenTexts({ progress: 'Reading catalog database...' });
  } else if (phase === 'processing') {
    setScreenTexts({ status: 'Processing photos...', detail: 'Checking files and extracting metadata.' });
    if (total > 0) setScreenTexts({ progress: `Verifying ${formatGrouped(total)} photos...` });
  } else if (phase === 'saving') {
    const skipped = [];
    if (missing > 0) skipped.push(`${missing} missing`);
    if (cloud > 0) skipped.push(`${cloud} cloud-only`);
    setScreenTexts({
      progress: `Found ${formatGrouped(verified)} photos`,
      detail: skipped.length > 0 ? `Skipped: ${skipped.join(', ')}` : 'All files verified.',
    });
  }
}

function onCatalogSimilarityProgress({ phase, percentage }) {
  if (phase === 'loading') {
    setScreenTexts(SIMILARITY_PHASES.loading);
  } else if (phase === 'computing') {
    setScreenTexts({
      status: 'Finding similar photos...',
      progress: `Comparing photos: ${percentage}%`,
      detail: 'Comparing image fingerprints.',
    });
  } else if (phase === 'saving') {
    setScreenTexts({
      status: 'Organizing results...',
      progress: 'Grouping similar photos...',
      detail: 'Building similarity groups.',
    });
  }
}

// Shows the System Scan pane with its scanning screen without running the tab's own choice.
function showScanningPane() {
  for (const pane of document.querySelectorAll('.view-pane')) pane.classList.add('hidden');
  show('dashboard-view');
  for (const item of document.querySelectorAll('.nav-item')) {
    item.classList.toggle('active', item.dataset.tab === 'dashboard');
  }
  hide('action-toolbar');
  showScanningScreen();
}

async function returnToLibraryScan() {
  hide('scanning-screen');
  await switchTab('library-scan');
}

async function catalogFailedToStart(error) {
  stopTicker();
  scanState.scanInProgress = false;
  await showNotify('error', 'Scan Failed', catalogStartFailureText(failureText(error)));
  armCancelButton();
  await returnToLibraryScan();
}

// The Library Scan cards start this for a Lightroom catalog or cache folder.
export async function startCatalogScan(libraryType, catalogPath, libraryName, mode, threshold) {
  mode = mode ?? 'similar';
  threshold = threshold ?? 9;
  if (scanState.scanInProgress) {
    await switchTab('dashboard'); // the running scan stays the one shown
    return;
  }
  scanState.currentScanMode = mode;
  try {
    // No clearing here: the catalog import empties the scan data itself when it starts.
    if ((await askConsent()) === 'no') return;
  } catch (error) {
    await catalogFailedToStart(error);
    return;
  }

  showScanningPane();
  setText('scan-folders', `Scanning: ${libraryName}`);
  byId('scan-folders').title = String(catalogPath);
  setModeLabel(mode);
  armCancelButton();
  startTicker();
  setScreenTexts({
    status: 'Reading catalog...',
    progress: `Loading ${libraryName}...`,
    detail: 'Extracting photo information from catalog.',
  });

  try {
    let imported;
    try {
      imported = await callListening({ 'catalog-scan-progress': onCatalogProgress }, 'scan_catalog', {
        libraryType,
        catalogPath,
      });
    } finally {
      stopTicker();
    }
    if (!(imported.images_found > 0)) throw new Error('No locally available photos found in catalog.');
    setScreenTexts({
      status: 'Computing fingerprints...',
      progress: `Found ${formatGrouped(imported.images_found)} photos`,
      detail: 'Analyzing image signatures.',
    });

    const similar = mode === 'similar';
    await callListening(
      { 'hash-progress': onHashProgress, 'similarity-progress': onCatalogSimilarityProgress },
      'compute_hashes',
      {
        similarityNeeded: similar,
        similarityThreshold: similar ? threshold : null,
        scanType: libraryType,
        scanMode: mode,
      },
    );

    scanState.scanInProgress = false;
    setScreenTexts({
      status: 'Scan Complete!',
      progress: `Processed ${formatGrouped(imported.images_found)} photos from ${libraryName}`,
      detail: 'Redirecting to results...',
    });
    await finishOnResults();
  } catch (error) {
    if (await endAfterError(error, { failedToStart: catalogFailedToStart, leave: returnToLibraryScan })) return;
    const text = failureText(error);
    if (text.includes('No photos found')) {
      setScreenTexts({
        status: 'No Photos Found',
        progress: 'Library scan completed.',
        detail: 'No photos were found in this library.',
      });
      await showNotify(
        'info',
        'No Photos in This Library',
        'The library scan completed, but no photos were found. The library may be empty or the catalog may not list local files yet.',
      );
    } else {
      setScreenTexts({ status: 'Scan Failed', progress: text, detail: 'An error occurred during scanning.' });
      await showNotify('error', 'Scan Failed', text || 'Catalog scan failed. Please check that the library is accessible.');
    }
    await returnToLibraryScan();
  }
}

// Start-up: the scanning screen's one Cancel Scan button serves both flows.
export function initScanningScreen() {
  byId('btn-cancel-scan').addEventListener('click', requestCancel);
}

// The System Scan tab shows the running scan, or the folder selection when none runs.
export function showDashboardScreen() {
  if (scanState.scanInProgress) {
    hide('selection-screen');
    show('scanning-screen');
  } else {
    showSelectionScreen();
  }
}
