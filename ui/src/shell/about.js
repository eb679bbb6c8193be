// The brand texts of the frame and the About box. Escape closes the About box, and nothing else.
import { openExternalUrl } from '../client.js';
import { byId, show, hide, isShown, setText } from '../components/dom.js';
import { PRODUCT_NAME, TAGLINE, VERSION_TEXT, WEB_PAGES } from './brand.js';

const LINKS = [
  ['link-support', 'SUPPORT'],
  ['link-privacy', 'PRIVACY'],
  ['link-terms', 'TERMS'],
  ['link-eula', 'EULA'],
];

export function initBrand() {
  document.title = PRODUCT_NAME;
  setText('version-label', `v${VERSION_TEXT}`);
  initAbout();
  // The web view's own context menu never shows; the page has its own.
  window.addEventListener('contextmenu', (event) => event.preventDefault());
}

function initAbout() {
  const modal = byId('about-modal');
  setText('about-tagline', TAGLINE);
  setText('about-version', `Version ${VERSION_TEXT}`);
  for (const [id, page] of LINKS) {
    byId(id).addEventListener('click', (event) => {
      event.preventDefault();
      openExternalUrl(WEB_PAGES[page]).catch(() => {});
    });
  }
  byId('btn-about').addEventListener('click', () => show(modal));
  byId('about-close').addEventListener('click', () => hide(modal));
  modal.addEventListener('click', (event) => {
    if (event.target === modal) hide(modal);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && isShown(modal)) hide(modal);
  });
}
