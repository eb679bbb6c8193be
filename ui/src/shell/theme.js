// Dark (the default) and light themes. The stored choice is the state; the system's colour
// scheme is not followed.
import { byId } from '../components/dom.js';
import { STORAGE_KEYS, readRaw, readStored, writeStored } from './storage.js';

export function applyTheme(theme) {
  const root = document.documentElement;
  if (theme === 'light') root.setAttribute('data-theme', 'light');
  else root.removeAttribute('data-theme');
  const icon = byId('theme-switch-icon');
  if (icon) icon.textContent = theme === 'light' ? '🌙' : '☀️';
}

export function applyStoredTheme() {
  applyTheme(readStored(STORAGE_KEYS.theme));
}

export function initThemeSwitch() {
  byId('theme-switch').addEventListener('click', () => {
    // The raw stored text decides: "dark" (or none) turns light, anything else is replaced by "dark".
    const next = (readRaw(STORAGE_KEYS.theme) ?? 'dark') === 'dark' ? 'light' : 'dark';
    writeStored(STORAGE_KEYS.theme, next);
    applyStoredTheme();
  });
}
