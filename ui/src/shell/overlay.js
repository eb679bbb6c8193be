// The start-up overlay hides a fixed time after the document has loaded, whatever start-up does.
export const LOADER_MS = 2000;

export function scheduleOverlayHide() {
  setTimeout(() => document.getElementById('app-loader')?.classList.add('app-loader--hidden'), LOADER_MS);
}
