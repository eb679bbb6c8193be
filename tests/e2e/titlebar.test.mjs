// The title bar's buttons reach the window commands. Maximize and minimize need a window
// manager, so this file runs one on its display.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startApp } from './support/app.mjs';

let app;
before(async () => {
  app = await startApp('titlebar', { windowManager: true });
});
after(async () => {
  await app?.stop();
});

const size = () => app.execute(() => [window.innerWidth, window.innerHeight]);

const fillsScreen = () => app.execute(() => window.innerWidth === screen.width && window.innerHeight === screen.height);

test('maximize toggles the window between the screen and its restored size', async () => {
  // The window opens maximized once the window manager has placed it.
  await app.browser.waitUntil(fillsScreen, { timeout: 10000, timeoutMsg: 'the window did not open maximized' });
  await app.screenshotBothThemes('maximized');
  await app.$('#titlebar-maximize').click();
  await app.browser.waitUntil(async () => !(await fillsScreen()), { timeout: 10000, timeoutMsg: 'not restored' });
  assert.deepEqual(await size(), [1200, 800], 'the restored size');
  await app.screenshotBothThemes('restored');
  await app.$('#titlebar-maximize').click();
  await app.browser.waitUntil(fillsScreen, { timeout: 10000, timeoutMsg: 'not maximized again' });
});

test('minimize hides the window; close ends the program', async () => {
  // The button's own handler, clicked from the page: a driver click waits for the page to paint
  // again after the click, which a window that was just minimized may never do.
  await app.execute(() => {
    setTimeout(() => document.getElementById('titlebar-minimize').click(), 50);
  });
  await app.browser.waitUntil(() => app.execute(() => document.visibilityState === 'hidden'), {
    timeout: 5000,
    timeoutMsg: 'the window was not minimized',
  });
  // The close button's handler, as a click on it runs it; the script answers before the window goes.
  await app.execute(() => {
    setTimeout(() => document.getElementById('titlebar-close').click(), 100);
  });
  await app.waitForExit();
  app.browser = null; // the session ended with its window
});
