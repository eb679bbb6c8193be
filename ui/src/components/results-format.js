// Pure helpers of the Results view: header texts, counts, recoverable bytes, the group sorts and
// the image-type sniffing of thumbnail bytes. No DOM here, so the page's tests run them in Node.

// Scan time of the header: "Today, 09:05" on the current local day, else "Mar 5, 09:05".
export function formatScanTime(unixSeconds, now = new Date()) {
  if (!unixSeconds) return '—';
  const when = new Date(unixSeconds * 1000);
  const time = when.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  const sameDay =
    when.getFullYear() === now.getFullYear() && when.getMonth() === now.getMonth() && when.getDate() === now.getDate();
  if (sameDay) return `Today, ${time}`;
  return `${when.toLocaleDateString(undefined, { month: 'short', day: 'numeric' })}, ${time}`;
}

const SCAN_TYPES = {
  system_scan: 'System Scan',
  lightroom_classic: 'Lightroom Classic',
  lightroom_cc: 'Lightroom CC',
  windows_photos: 'Windows Photos',
};
const SCAN_MODES = { exact: 'Exact', similar: 'Similar' };

function label(table, text) {
  if (text == null || text === '') return '—';
  return table[String(text).toLowerCase()] ?? String(text);
}

export const scanTypeLabel = (text) => label(SCAN_TYPES, text);
export const scanModeLabel = (text) => label(SCAN_MODES, text);

// Statistics counts: grouped below 10,000, then "12.3k" and "1.3M".
export function formatCompactCount(n) {
  const value = Number(n);
  const short = (x) => x.toFixed(1).replace(/\.0$/, '');
  if (value < 10_000) return value.toLocaleString();
  if (value < 1_000_000) return `${short(value / 1000)}k`;
  return `${short(value / 1_000_000)}M`;
}

// Bytes freed by keeping only the group's largest file.
export function recoverableBytes(group) {
  const photos = group?.photos ?? [];
  if (photos.length < 2) return 0;
  let total = 0;
  let largest = 0;
  for (const photo of photos) {
    const size = Number(photo.size) || 0;
    total += size;
    if (size > largest) largest = size;
  }
  return total - largest;
}

export const SORT_KEYS = ['default', 'wasted', 'count'];

// Sorts `groups` in place by a preference; Array.prototype.sort is stable, so equal groups keep
// their current order. An unknown preference leaves the order alone.
export function sortGroups(groups, preference, deliveryPositions) {
  if (preference === 'default') groups.sort((a, b) => deliveryPositions.get(a) - deliveryPositions.get(b));
  else if (preference === 'wasted') groups.sort((a, b) => b._wastedCache - a._wastedCache);
  else if (preference === 'count') groups.sort((a, b) => b.photos.length - a.photos.length);
  return groups;
}

// The image type of thumbnail bytes, from their first bytes; JPEG when nothing else matches.
export function sniffImageType(bytes) {
  const b = bytes;
  if (b.length < 4 || (b[0] === 0xff && b[1] === 0xd8)) return 'image/jpeg';
  if (b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) return 'image/png';
  if (b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46) return 'image/gif';
  if (
    b.length > 12 &&
    String.fromCharCode(b[0], b[1], b[2], b[3]) === 'RIFF' &&
    String.fromCharCode(b[8], b[9], b[10], b[11]) === 'WEBP'
  )
    return 'image/webp';
  return 'image/jpeg';
}

// A card's name line: longer than 18 characters shows its first 15 and "…".
export function shortName(name) {
  return name.length > 18 ? `${name.slice(0, 15)}…` : name;
}

// The photo's name, else the path's last component (split at "\" or "/"), else "Unknown".
export function photoName(photo) {
  if (photo?.name) return photo.name;
  const parts = String(photo?.path ?? '').split(/[\\/]/);
  return parts[parts.length - 1] || 'Unknown';
}

const RAW_EXTENSIONS = new Set(['ARW', 'CR2', 'CR3', 'NEF', 'DNG', 'ORF', 'RW2', 'PEF', 'SRW', 'RAW']);
export const isRawExtension = (ext) => RAW_EXTENSIONS.has(ext);
