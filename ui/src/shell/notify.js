// The page-wide message box. One shared box: a second call while it is open replaces its texts,
// and one press of OK closes it and resolves every pending call.
import { byId, show, hide } from '../components/dom.js';

const ICONS = { success: '✓', error: '✕', info: 'ℹ' };

// kind: "success", "error" or "info" (anything else shows as "info"). Resolves on OK.
export function showNotify(kind, title, message) {
  const modal = byId('notify-modal');
  const icon = byId('notify-modal-icon');
  const ok = byId('btn-notify-ok');
  const shown = Object.hasOwn(ICONS, kind) ? kind : 'info';
  icon.classList.remove('success', 'error', 'info');
  icon.classList.add(shown);
  icon.textContent = ICONS[shown];
  byId('notify-modal-title').textContent = title == null ? '' : String(title);
  byId('notify-modal-text').textContent = message == null ? '' : String(message);
  show(modal);
  return new Promise((resolve) => {
    const close = () => {
      hide(modal);
      ok.removeEventListener('click', close);
      resolve();
    };
    ok.addEventListener('click', close);
  });
}
