// The page's thumbnails: object URLs of the bytes the backend answered, by path, in insertion
// order. The list keeps at most 100 of them (those on a shown card exempt) and at most 30 that no
// shown card uses; every URL is revoked when its entry is dropped, so the bytes are freed.
import { sniffImageType } from './results-format.js';

export const CACHE_LIMIT = 100;
export const OFFSCREEN_LIMIT = 30;

export const thumbnails = {
  urls: new Map(), // path → object URL
  made: new Set(), // every URL made and not yet revoked
  wanted: new Set(), // paths of the cards shown in rendered slots
  inFlight: new Set(), // paths with an outstanding request
  generation: 0, // a request or reply of an older generation is dropped
  stats: { made: 0, revoked: 0 },
};

// Stores a path's bytes; re-storing a path keeps its place in the order. Returns the URL.
export function storeThumbnail(path, bytes) {
  const data = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
  const url = URL.createObjectURL(new Blob([data], { type: sniffImageType(data) }));
  thumbnails.made.add(url);
  thumbnails.stats.made++;
  const old = thumbnails.urls.get(path);
  if (old !== undefined) revoke(old);
  thumbnails.urls.set(path, url);
  return url;
}

function revoke(url) {
  if (thumbnails.made.delete(url)) {
    URL.revokeObjectURL(url);
    thumbnails.stats.revoked++;
  }
}

// Drops the oldest entries beyond the limit, never one whose card is shown.
export function trimCache() {
  let excess = thumbnails.urls.size - CACHE_LIMIT;
  if (excess <= 0) return;
  for (const [path, url] of thumbnails.urls) {
    if (excess <= 0) break;
    excess--;
    if (thumbnails.wanted.has(path)) continue;
    revoke(url);
    thumbnails.urls.delete(path);
  }
}

// Keeps at most OFFSCREEN_LIMIT entries that are neither shown nor awaited; the oldest go.
// Returns the dropped URLs, so the caller can clear images still pointing at them.
export function releaseOffscreen() {
  const idle = [];
  for (const [path, url] of thumbnails.urls) {
    if (!thumbnails.wanted.has(path) && !thumbnails.inFlight.has(path)) idle.push([path, url]);
  }
  const dropped = [];
  for (const [path, url] of idle.slice(0, Math.max(0, idle.length - OFFSCREEN_LIMIT))) {
    revoke(url);
    thumbnails.urls.delete(path);
    dropped.push(url);
  }
  return dropped;
}

// Revokes every URL made so far and forgets the cache and the shown paths.
export function releaseAll() {
  for (const url of [...thumbnails.made]) revoke(url);
  thumbnails.urls.clear();
  thumbnails.wanted = new Set();
}
