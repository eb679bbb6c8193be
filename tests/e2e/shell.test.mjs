// The frame every screen stands on: start-up, the sidebar, the theme, the About box, the message
// box and the page's own context menu. One program start (and one restart for the theme).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp } from './support/app.mjs';

const TABS = ['dashboard', 'library-scan', 'results', 'empty-cleaner', 'settings'];

let app;
before(async () => {
  app = await startApp('shell');
});
after(async () => {
  await app?.stop();
});

const visiblePanes = () =>
  app.execute(() => [...document.querySelectorAll('.view-pane')].filter((p) => !p.classList.contains('hidden')).map((p) => p.id));
const activeEntries = () =>
  app.execute(() => [...document.querySelectorAll('.nav-item.active')].map((e) => e.dataset.tab));

test('start-up: the overlay hides, System Scan is the one active screen', async () => {
  const state = await app.execute(() => ({
    loader: document.getElementById('app-loader').className,
    title: document.title,
    version: document.getElementById('version-label').textContent,
    aboutVersion: document.getElementById('about-version').textContent,
    theme: document.documentElement.getAttribute('data-theme'),
    icon: document.getElementById('theme-switch-icon').textContent,
    globals: [typeof window.showNotify, typeof window.startCatalogScan],
    menu: document.getElementById('custom-context-menu')?.className,
    lastChild: document.body.lastElementChild.id,
  }));
  assert.match(state.loader, /\bapp-loader--hidden\b/);
  assert.equal(state.title, 'Dupliscope');
  assert.equal(state.version, 'v5.0');
  assert.equal(state.aboutVersion, 'Version 5.0');
  assert.equal(state.theme, null, 'dark theme without a stored choice');
  assert.equal(state.icon, '☀️');
  assert.deepEqual(state.globals, ['function', 'function']);
  assert.equal(state.lastChild, 'custom-context-menu');
  assert.equal(state.menu, 'context-menu glass-card hidden');
  assert.deepEqual(await visiblePanes(), ['dashboard-view']);
  assert.deepEqual(await activeEntries(), ['dashboard']);
  // Nothing covers the frame once the overlay is gone: a click reaches the sidebar.
  assert.equal(
    await app.execute(() => document.elementFromPoint(60, 120)?.closest('.sidebar') !== null),
    true,
  );
  await app.screenshotBothThemes('startup');
});

test('every sidebar entry shows its pane and only its pane', async () => {
  // The System Scan entry last and twice: clicking the active entry runs its handler again.
  for (const tab of [...TABS.slice(1), 'dashboard', 'dashboard']) {
    await app.$(`.nav-item[data-tab="${tab}"]`).click();
    assert.deepEqual(await visiblePanes(), [`${tab}-view`], tab);
    assert.deepEqual(await activeEntries(), [tab], tab);
    if (tab !== 'dashboard') await app.screenshotBothThemes(`tab-${tab}`);
  }
  // A screen reaches Results through its entry's id, as the scan flows do.
  await app.$('#nav-results').click();
  assert.deepEqual(await visiblePanes(), ['results-view']);
  await app.$('.nav-item[data-tab="dashboard"]').click();
});

test('About opens, Escape closes it, a second Escape does nothing', async () => {
  await app.$('#btn-about').click();
  assert.equal(await app.isShown('#about-modal'), true);
  const about = await app.execute(() => ({
    tagline: document.getElementById('about-tagline').textContent,
    links: [...document.querySelectorAll('#about-modal .about-link')].map((a) => [a.id, a.textContent]),
  }));
  assert.ok(about.tagline.length > 0);
  assert.deepEqual(about.links, [
    ['link-support', 'Support'],
    ['link-privacy', 'Privacy'],
    ['link-terms', 'Terms'],
    ['link-eula', 'EULA'],
  ]);
  await app.screenshotBothThemes('about');
  await app.browser.keys('Escape');
  assert.equal(await app.isShown('#about-modal'), false);
  await app.browser.keys('Escape');
  assert.equal(await app.isShown('#about-modal'), false);
  assert.deepEqual(await visiblePanes(), ['dashboard-view'], 'Escape changes nothing else');

  // The close button and a click beside the card close it too.
  await app.$('#btn-about').click();
  await app.$('#about-close').click();
  assert.equal(await app.isShown('#about-modal'), false);
  await app.$('#btn-about').click();
  await app.browser.action('pointer').move({ x: 20, y: 300 }).down().up().perform();
  assert.equal(await app.isShown('#about-modal'), false);
});

test('a message box shown twice shows the second text; one OK answers both; Escape leaves it open', async () => {
  await app.execute(() => {
    window.__answered = [];
    window.showNotify('success', 'First <b>title</b>', 'first text').then(() => window.__answered.push(1));
    window.showNotify('error', 'Second <b>title</b>', 'line one\nline two <i>x</i>').then(() => window.__answered.push(2));
  });
  assert.equal(await app.isShown('#notify-modal'), true);
  const box = await app.execute(() => ({
    icon: document.getElementById('notify-modal-icon').textContent,
    iconClass: document.getElementById('notify-modal-icon').className,
    title: document.getElementById('notify-modal-title').textContent,
    titleMarkup: document.getElementById('notify-modal-title').children.length,
    text: document.getElementById('notify-modal-text').textContent,
    textHeight: document.getElementById('notify-modal-text').getClientRects()[0].height,
  }));
  assert.equal(box.icon, '✕');
  assert.equal(box.iconClass, 'notify-modal-icon error');
  assert.equal(box.title, 'Second <b>title</b>', 'texts are shown as text, not markup');
  assert.equal(box.titleMarkup, 0);
  assert.equal(box.text, 'line one\nline two <i>x</i>');
  assert.ok(box.textHeight > 30, 'the line break shows as a second line');
  await app.screenshotBothThemes('notify');

  await app.browser.keys('Escape');
  assert.equal(await app.isShown('#notify-modal'), true, 'the message box has no way out but OK');
  await app.$('#btn-notify-ok').click();
  assert.equal(await app.isShown('#notify-modal'), false);
  assert.deepEqual((await app.execute(() => window.__answered)).sort(), [1, 2]);

  // Any other kind shows as info.
  await app.execute(() => {
    window.showNotify('warning', 'Heads up', 'text');
  });
  assert.equal(await app.execute(() => document.getElementById('notify-modal-icon').className), 'notify-modal-icon info');
  await app.$('#btn-notify-ok').click();
});

test("the page's context menu replaces the web view's", async () => {
  await app.execute(() => {
    window.__contextMenus = [];
    window.addEventListener('contextmenu', (e) => window.__contextMenus.push(e.defaultPrevented));
  });
  await app.$('#dashboard-view').click({ button: 'right' });
  await app.$('.sidebar').click({ button: 'right' });
  assert.deepEqual(await app.execute(() => window.__contextMenus), [true, true], 'the web view shows no menu');
  assert.equal(await app.isShown('#custom-context-menu'), false, 'only thumbnail cards open the page menu');

  const items = await app.execute(() =>
    [...document.getElementById('custom-context-menu').children].map((e) => [e.id, e.className, e.textContent]),
  );
  assert.deepEqual(items, [
    ['menu-open', 'menu-item', 'Open File'],
    ['menu-reveal', 'menu-item', 'Show in Folder'],
    ['menu-divider-delete', 'menu-divider', ''],
    ['menu-delete', 'menu-item', 'Move to Recycle Bin'],
  ]);

  // Opened where a card would open it: a title-bar click leaves it open, any other click closes it.
  const openMenu = () =>
    app.execute(() => {
      const menu = document.getElementById('custom-context-menu');
      menu.style.left = '420px';
      menu.style.top = '200px';
      menu.classList.remove('hidden');
    });
  await openMenu();
  await app.screenshotBothThemes('context-menu');
  await app.$('#titlebar-maximize').click();
  assert.equal(await app.isShown('#custom-context-menu'), true);
  await app.$('#menu-reveal').click();
  assert.equal(await app.isShown('#custom-context-menu'), false);
  await openMenu();
  await app.$('#dashboard-view').click();
  assert.equal(await app.isShown('#custom-context-menu'), false);
});

test('the theme switch changes data-theme and survives a restart', async () => {
  await app.$('#theme-switch').click();
  assert.equal(await app.theme(), 'light');
  assert.equal(await app.execute(() => localStorage.getItem('qh_theme')), 'light');
  assert.equal(await app.$('#theme-switch-icon').getText(), '🌙');

  await app.restart();
  assert.equal(await app.theme(), 'light');
  assert.equal(await app.$('#theme-switch-icon').getText(), '🌙');
  await app.screenshot('restart-light');

  await app.$('#theme-switch').click();
  assert.equal(await app.theme(), 'dark');
  assert.equal(await app.execute(() => document.documentElement.hasAttribute('data-theme')), false);
  assert.equal(await app.execute(() => localStorage.getItem('qh_theme')), 'dark');
});

test('under automation, native dialogs take the scripted answers one by one', async () => {
  assert.equal(await app.execute(() => navigator.webdriver), true);
  app.writeDialogAnswers(['/photos/one', ['/photos/a', '/photos/b'], null, ['/photos/c']]);
  const open = (options) => app.call('shell:dialog/open', { options });
  assert.deepEqual(await open({ directory: true }), { value: '/photos/one' });
  assert.deepEqual(await open({ directory: true, multiple: true }), { value: ['/photos/a', '/photos/b'] });
  assert.deepEqual(await open({ directory: true }), { value: null });
  assert.deepEqual(await open({ directory: true }), { value: '/photos/c' }, 'a single dialog takes the first path');
  assert.deepEqual(app.pendingDialogAnswers(), []);
  assert.deepEqual(await open({ directory: true }), { value: null }, 'no answer left: cancelled');
  await app.screenshot('after-dialogs');
});

test('a damaged library is set aside when the page starts, and the message box says where', async () => {
  await app.quit();
  const garbage = Buffer.alloc(8192, 'x');
  writeFileSync(join(app.dataFolder, 'library.db'), garbage);
  await app.launch();

  // The page's start-up reads the library (settings, scan state): the message box comes by itself.
  await app.browser.waitUntil(() => app.isShown('#notify-modal'), { timeout: 20000, timeoutMsg: 'no message box' });
  const text = await app.execute(() => ({
    title: document.getElementById('notify-modal-title').textContent,
    message: document.getElementById('notify-modal-text').textContent,
  }));
  assert.equal(text.title, 'Library set aside');
  const setAside = readdirSync(app.dataFolder).filter((name) => name.startsWith('library.db.damaged-'));
  assert.equal(setAside.length, 1);
  assert.ok(text.message.includes(join(app.dataFolder, setAside[0])), text.message);
  assert.match(text.message, /excluded folders and the history of your file actions were in the old library too/);
  assert.deepEqual(readFileSync(join(app.dataFolder, setAside[0])), garbage, 'the damaged file is kept as it was');
  await app.screenshot('library-set-aside');
  await app.$('#btn-notify-ok').click();

  // The fresh library answers, and the damage is not announced twice.
  assert.deepEqual(await app.call('get_photo_count'), { value: 0 });
  assert.equal(await app.isShown('#notify-modal'), false);
});
