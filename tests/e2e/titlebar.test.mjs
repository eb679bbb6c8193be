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

test('maximize toggles the window between the screen and its restored size', async () => {
  const maximized = await size();
  await app.screenshotBothThemes('maximized');
  await app.$('#titlebar-maximize').click();
  await app.browser.waitUntil(async () => (await size())[0] !== maximized[0], { timeout: 5000 });
  assert.deepEqual(await size(), [1200, 800], 'the restored size');
  await app.screenshotBothThemes('restored');
  await app.$('#titlebar-maximize').click();
  await app.browser.waitUntil(async () => (await size())[0] === maximized[0], { timeout: 5000 });
});

test('minimize hides the window; close ends the program', async () => {
  await app.$('#titlebar-minimize').click();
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
