// Library Scan: the cards on a machine without the libraries' usual places, a Lightroom Classic
// catalog chosen as a custom path and scanned through the catalog flow (the catalog file stays
// byte for byte as it was), and the Windows Photos hand-over from a LOCALAPPDATA folder to the
// System Scan.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startApp } from './support/app.mjs';
import { DUPLICATES, makeDuplicatesFolder, makePhoto } from './fixtures/scan-images.mjs';
import { makeLightroomCatalog, makeWindowsPhotosData } from './fixtures/scan-catalogs.mjs';
import {
  activeTab,
  closeNotice,
  recordScanScreen,
  scanLog,
  sourceRows,
  storedGroups,
  waitForNotice,
  waitUntil,
} from './fixtures/scan-page.mjs';

// The program reads the libraries' usual places from these variables; it inherits this
// process's environment through the driver.
const fixtures = mkdtempSync(join(tmpdir(), 'dupliscope-e2e-libraries-'));
const localAppData = join(fixtures, 'LocalAppData');
for (const name of ['APPDATA', 'USERPROFILE']) delete process.env[name];
process.env.LOCALAPPDATA = localAppData;

let app;
before(async () => {
  mkdirSync(localAppData, { recursive: true });
  app = await startApp('scan-library');
});
after(async () => {
  await app?.stop();
  rmSync(fixtures, { recursive: true, force: true });
});

const cards = () =>
  app.execute(() =>
    [...document.querySelectorAll('#libraries-grid .library-card')].map((card) => ({
      kind: card.dataset.libraryType,
      state: card.classList.contains('detected') ? 'detected' : 'not-detected',
      name: card.querySelector('.library-name').textContent,
      path: card.querySelector('.library-path')?.textContent ?? null,
      title: card.querySelector('.library-path')?.title ?? null,
      badge: card.querySelector('.status-badge').textContent,
      button: card.querySelector('.library-scan-btn').textContent,
      enabled: !card.querySelector('.library-scan-btn').disabled,
      reset: card.querySelector('.library-reset-btn')?.textContent ?? null,
    })),
  );

async function openLibraryScan() {
  await app.$('.nav-item[data-tab="library-scan"]').click();
  await waitUntil(app, 'the library cards', async () => (await cards()).length === 3);
}

const card = async (kind) => (await cards()).find((c) => c.kind === kind);
const digest = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

test('the cards before any library is set up', async () => {
  const placeholder = await app.execute(() => document.getElementById('libraries-grid').textContent.trim());
  assert.equal(placeholder, 'Detecting libraries...');
  await openLibraryScan();
  const shown = await cards();
  assert.deepEqual(
    shown.map((c) => [c.kind, c.state, c.name, c.badge, c.button, c.enabled]),
    [
      ['lightroom_classic', 'not-detected', 'Adobe Lightroom Classic', 'Not installed', 'Not Available', false],
      ['lightroom_cc', 'detected', 'Adobe Lightroom CC', 'Ready to scan', 'Scan Library', true],
      ['windows_photos', 'detected', 'Windows Photos', 'Ready to scan', 'Scan Library', true],
    ],
  );
  assert.equal(shown[1].title, join(localAppData, 'Adobe', 'Lightroom CC'));
  assert.equal(shown[1].path, '.../LocalAppData/Adobe/Lightroom CC');
  await app.screenshotBothThemes('cards');

  await app.$('#btn-library-help').click();
  const help = await waitForNotice(app, 'Post-move catalog tips');
  assert.match(help.text, /^Lightroom Classic:\nGo to Library → Find Missing Photos/);
  assert.match(help.text, /\n\nLightroom CC:\nUse Find Missing Photos or sync/);
  await closeNotice(app);
});

test('a Lightroom Classic catalog picked as a custom path is scanned through the catalog flow', async () => {
  const root = join(fixtures, 'Lightroom Photos');
  makeDuplicatesFolder(join(root, '2024'));
  const listed = readdirSync(join(root, '2024'), { recursive: true })
    .filter((name) => /\.(jpg|png|heic)$/.test(name))
    .map((name) => join(root, '2024', name));
  const catalog = makeLightroomCatalog(join(fixtures, 'Catalogs', 'Main.lrcat'), root, [
    ...listed,
    join(root, '2024', 'deleted since.jpg'),
  ]);
  const before = digest(catalog);
  const catalogFolder = readdirSync(join(fixtures, 'Catalogs')).sort();

  app.writeDialogAnswers([catalog]);
  await app.$('#btn-add-lrcat').click();
  const updated = await waitForNotice(app, 'Path updated');
  assert.equal(updated.text, '"Adobe Lightroom Classic" will use the selected path. Scan works as before.');
  await closeNotice(app);
  await waitUntil(app, 'the custom card', async () => (await card('lightroom_classic'))?.state === 'detected');
  const custom = await card('lightroom_classic');
  assert.equal(custom.name, 'Adobe Lightroom Classic (custom path)');
  assert.equal(custom.path, `.../${catalog.split('/').slice(-3).join('/')}`);
  assert.equal(custom.reset, 'Reset to default');
  assert.deepEqual(JSON.parse(await app.execute(() => localStorage.getItem('qh_library_path_overrides'))), {
    lightroom_classic: catalog,
  });
  await app.screenshotBothThemes('custom-catalog');

  // Exact mode from this screen's own select.
  await app.$('#library-scan-mode-select').selectByAttribute('value', 'exact');
  assert.equal(await app.isShown('#library-scan-threshold-control'), false);
  await recordScanScreen(app);
  await app.execute(() => document.querySelector('.library-card[data-library-type="lightroom_classic"] .library-scan-btn').click());
  await waitUntil(app, 'the Results view', async () => (await activeTab(app)) === 'results', 60000);

  const log = await scanLog(app);
  const has = (line) => log.some((l) => l.join('|') === line.join('|'));
  assert.ok(log.some(([s, p]) => s === 'Reading catalog...' && p.startsWith('Loading Adobe Lightroom Classic...')), JSON.stringify(log));
  assert.ok(log.some(([s, p]) => s === 'Processing photos...' && p === `Verifying ${DUPLICATES.photos + 1} photos...`), JSON.stringify(log));
  assert.ok(log.some(([, p, d]) => p === `Found ${DUPLICATES.photos} photos` && d === 'Skipped: 1 missing'), JSON.stringify(log));
  assert.ok(has(['Scan Complete!', `Processed ${DUPLICATES.photos} photos from Adobe Lightroom Classic`, 'Redirecting to results...']), JSON.stringify(log));

  const metadata = (await app.call('get_scan_metadata')).value;
  assert.deepEqual([metadata.scan_type, metadata.scan_mode], ['lightroom_classic', 'exact']);
  assert.deepEqual(await storedGroups(app), { exact: DUPLICATES.exactGroups, similar: 0 });
  assert.equal(digest(catalog), before, 'the catalog is unchanged');
  assert.deepEqual(readdirSync(join(fixtures, 'Catalogs')).sort(), catalogFolder, 'no side files next to it');

  // Reset to default: the card is not installed again.
  await openLibraryScan();
  await app.execute(() => document.querySelector('.library-card[data-library-type="lightroom_classic"] .library-reset-btn').click());
  const reset = await waitForNotice(app, 'Reset to default');
  assert.equal(reset.text, '"Adobe Lightroom Classic" will use the default location again.');
  await closeNotice(app);
  await waitUntil(app, 'the default card', async () => (await card('lightroom_classic'))?.state === 'not-detected');
});

test('Windows Photos: the folders of its photos and this screen\'s settings go to the System Scan', async () => {
  const pictures = join(fixtures, 'Pictures');
  for (const [i, file] of ['a.jpg', 'b.jpg', 'Sub/c.jpg', 'Other/d.jpg'].entries()) {
    mkdirSync(join(pictures, file, '..'), { recursive: true });
    makePhoto(join(pictures, file), 300 + i);
  }
  makeWindowsPhotosData(localAppData, [pictures, join(fixtures, 'Not There')]);

  // The hand-over sets the level without storing it: whatever was stored stays.
  const storedBefore = await app.execute(() => localStorage.getItem('qh_threshold'));
  await openLibraryScan();
  await app.$('#library-scan-mode-select').selectByAttribute('value', 'similar');
  await app.execute(() => {
    const s = document.getElementById('library-scan-threshold-slider');
    s.value = '4';
    s.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.equal(await app.$('#library-threshold-value-display').getText(), '4');
  await app.execute(() => document.querySelector('.library-card[data-library-type="windows_photos"] .library-scan-btn').click());

  const handed = await waitForNotice(app, 'Windows Photos');
  assert.equal(handed.kind, 'success');
  assert.equal(handed.text, 'Extracted 4 photos in 1 folder. Review the paths below and click Start Scan when ready.');
  assert.equal(await activeTab(app), 'dashboard');
  await app.screenshotBothThemes('handed-over');
  await closeNotice(app);

  assert.deepEqual(await sourceRows(app), [pictures]);
  const settings = await app.execute(() => ({
    mode: document.getElementById('scan-mode-select').value,
    slider: document.getElementById('scan-similarity-slider').value,
    number: document.getElementById('threshold-value-display').textContent,
    stored: localStorage.getItem('qh_threshold'),
  }));
  assert.deepEqual(settings, { mode: 'similar', slider: '4', number: '4', stored: storedBefore });

  // Start Scan sends the library kind as the scan type.
  await app.$('#btn-start-scan').click();
  await waitUntil(app, 'the consent question', () => app.isShown('#consent-modal'));
  await app.$('#btn-consent-yes').click();
  await waitUntil(app, 'the Results view', async () => (await activeTab(app)) === 'results', 60000);
  const metadata = (await app.call('get_scan_metadata')).value;
  assert.deepEqual([metadata.scan_type, metadata.scan_mode], ['windows_photos', 'similar']);
  assert.equal((await app.call('get_photo_count')).value, 4);
});
