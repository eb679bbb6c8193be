// The page's script module. The screens are wired here as they are built.
import { initTitlebar } from './titlebar.js';

const LOADER_MS = 2000;

function start() {
  setTimeout(() => document.getElementById('app-loader')?.classList.add('app-loader--hidden'), LOADER_MS);
  try {
    initTitlebar();
  } catch (error) {
    console.error('Initialization failed:', error);
  }
}

document.addEventListener('DOMContentLoaded', start);
