// The order in which the page starts. Screens are wired by the steps of `wireScreens`, in this
// order; an exception stops the remaining steps, and what was wired before keeps working.
import * as dashboard from '../screens/dashboard.js';
import * as emptyCleaner from '../screens/empty-cleaner.js';
import * as libraryScan from '../screens/library-scan.js';
import * as results from '../screens/results.js';
import * as selection from '../screens/selection.js';
import * as settings from '../screens/settings.js';
import { initBrand } from './about.js';
import { initContextMenu } from './context-menu.js';
import { initLibraryNotice } from './library-notice.js';
import { initNavigation } from './navigation.js';
import { showNotify } from './notify.js';
import { scheduleOverlayHide } from './overlay.js';
import { applyStoredTheme, initThemeSwitch } from './theme.js';
import { initTitlebar } from './titlebar.js';

// The two functions the page publishes on its global object.
function publish(name, fn) {
  Object.defineProperty(window, name, { value: fn, writable: false, configurable: false });
}

function wireScreens() {
  initLibraryNotice();
  initTitlebar();
  initBrand();
  initThemeSwitch();
  initNavigation();
  dashboard.initSources();
  settings.init();
  dashboard.initSlider();
  selection.initToolbar();
  initContextMenu();
  selection.initContextMenuItems();
  results.initLightbox();
  results.initList();
  selection.initBulkSelection();
  emptyCleaner.init();
  results.initSortAndSize();
  libraryScan.init({ onLibraryScanned: dashboard.onLibraryScanned });
  publish('showNotify', showNotify);
}

function onContentLoaded() {
  scheduleOverlayHide();
  try {
    wireScreens();
  } catch (error) {
    console.error('Initialization failed:', error);
  }
}

// Runs when the module is evaluated: the markup is parsed, the content-loaded event not yet fired.
export function start() {
  dashboard.loadStoredState();
  applyStoredTheme();
  document.addEventListener('DOMContentLoaded', onContentLoaded);
  publish('startCatalogScan', dashboard.startCatalogScan);
  results.startThumbnailReleaseTimer();
}
