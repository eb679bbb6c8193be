// The full-size preview over the whole window: one group's photos, stepped through with the
// buttons or the arrow keys. Only the answer for the photo shown when it arrives is used.
import { callCommand } from '../client.js';
import { byId, hide, isShown, setText, show } from './dom.js';
import { fileExtension, formatBytes, formatDimensions } from './formatters.js';
import { photoName } from './results-format.js';

// An empty image, so the previous photo never shows under the next one's name.
const BLANK = 'data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==';

const state = { group: null, index: 0, request: 0 };

const overlay = () => byId('preview-lightbox');
const image = () => byId('lightbox-image');

// Opens the preview on `path` within `group`; the first photo when the path is not in it.
export function openLightbox(group, path) {
  if (!group) return;
  state.group = group;
  state.index = Math.max(0, group.photos.findIndex((p) => p.path === path));
  show(overlay());
  showCurrent();
}

export function closeLightbox() {
  hide(overlay());
  state.group = null;
  state.index = 0;
  state.request++;
  const img = image();
  if (img) img.src = BLANK;
}

export const lightboxState = state;

function step(by) {
  if (!state.group) return;
  const next = state.index + by;
  if (next < 0 || next >= state.group.photos.length) return;
  state.index = next;
  showCurrent();
}

async function showCurrent() {
  const photos = state.group.photos;
  const photo = photos[state.index];
  byId('lightbox-prev').disabled = state.index === 0;
  byId('lightbox-next').disabled = state.index === photos.length - 1;
  setText('lightbox-filename', photoName(photo));
  setText('lightbox-meta', `${fileExtension(photo.path)} • ${formatDimensions(photo.width, photo.height)} • ${formatBytes(photo.size)}`);
  setText('lightbox-path', photo.path);

  const img = image();
  img.classList.remove('visible');
  img.src = BLANK;
  const request = ++state.request;
  let base64;
  try {
    base64 = await callCommand('get_full_image', { path: photo.path });
  } catch {
    return; // the image area stays empty; the texts still show
  }
  if (request !== state.request) return; // the user moved on or closed the preview
  img.onload = () => {
    if (request === state.request) img.classList.add('visible');
  };
  img.src = `data:image/jpeg;base64,${base64}`;
}

// Start-up: the buttons, the keys and the click on the overlay's own background.
export function initLightboxControls() {
  const box = overlay();
  if (!box) return;
  byId('lightbox-close').addEventListener('click', closeLightbox);
  byId('lightbox-prev').addEventListener('click', () => step(-1));
  byId('lightbox-next').addEventListener('click', () => step(1));
  box.addEventListener('click', (event) => {
    if (event.target === box) closeLightbox();
  });
  document.addEventListener('keydown', (event) => {
    if (!isShown(box)) return;
    if (event.key === 'Escape') closeLightbox();
    else if (event.key === 'ArrowLeft') step(-1);
    else if (event.key === 'ArrowRight') step(1);
    else return;
    event.preventDefault();
  });
}
