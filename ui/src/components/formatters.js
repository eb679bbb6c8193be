// Number, size, count, date and path formatting shared by every screen. Pure functions: the
// page's tests call them directly.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

// 0 → "0 B"; 1536 → "1.5 KB"; 1048576 → "1 MB". Two decimals at most, trailing zeros dropped.
export function formatBytes(bytes) {
  const n = Number(bytes);
  if (!n || !Number.isFinite(n) || n <= 0) return '0 B';
  const e = Math.max(0, Math.min(Math.floor(Math.log(n) / Math.log(1024)), UNITS.length - 1));
  return `${parseFloat((n / 1024 ** e).toFixed(2))} ${UNITS[e]}`;
}

// The locale's digit grouping (1234567 → "1,234,567" in English).
export function formatGrouped(n) {
  return Number(n).toLocaleString();
}

// "{n} {noun}": the noun drops its final "s" when n is exactly 1. `grouped` writes n with the
// locale's digit grouping.
export function formatCount(n, pluralNoun, { grouped = false } = {}) {
  const noun = Number(n) === 1 && pluralNoun.endsWith('s') ? pluralNoun.slice(0, -1) : pluralNoun;
  return `${grouped ? formatGrouped(n) : n} ${noun}`;
}

// Elapsed time of a running task: "{m}m {s}s" from a minute on, else "{s}s".
export function formatElapsed(milliseconds) {
  const total = Math.floor(Math.max(0, milliseconds) / 1000);
  const m = Math.floor(total / 60);
  const s = total % 60;
  return m > 0 ? `${m}m ${s}s` : `${s}s`;
}

// Time of a past event in Unix seconds against `now` (milliseconds): "Just now", "{m}m ago",
// "{h}h ago", "{d}d ago", then the short local date ("Mar 5"). A future time reads "Just now".
export function formatRelativeTime(unixSeconds, now = Date.now()) {
  const minutes = Math.floor((now - unixSeconds * 1000) / 60000);
  if (minutes < 1) return 'Just now';
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days}d ago`;
  return new Date(unixSeconds * 1000).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

// Local date and time of a Unix time in the user's locale; `fallback` for null, undefined or 0.
export function formatDateTime(unixSeconds, fallback = 'N/A') {
  if (!unixSeconds) return fallback;
  return new Date(unixSeconds * 1000).toLocaleString();
}

// The last component of a path (split at "/" or "\"), else "Unknown".
export function fileName(path) {
  const parts = String(path ?? '').split(/[\\/]/);
  return parts[parts.length - 1] || 'Unknown';
}

// The text after the path's last "." upper-cased ("" when there is none).
export function fileExtension(path) {
  const text = String(path ?? '');
  const dot = text.lastIndexOf('.');
  return dot >= 0 ? text.slice(dot + 1).toUpperCase() : '';
}

// "{width} × {height}" when the width is known, else "Unknown".
export function formatDimensions(width, height, separator = ' × ') {
  return width > 0 ? `${width}${separator}${height}` : 'Unknown';
}
