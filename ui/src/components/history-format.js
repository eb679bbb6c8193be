// How one action-history entry reads in Settings. Pure: the page's tests call it directly.
import { scanModeLabel, scanTypeLabel } from './results-format.js';

const ICONS = { move: '📁', recycle: '♻️', delete: '🗑️' };
const DESTINATION_LIMIT = 30;

// The header's labels, plus the photo-library type that only the history can name.
const typeLabel = (text) => (String(text).toLowerCase() === 'photos_app' ? 'Photos.app' : scanTypeLabel(text));

export const historyIcon = (actionType) => ICONS[actionType] ?? '📄';

// A long destination keeps its end, where the folder's own name is.
export function shortDestination(destination) {
  if (destination == null) return 'folder';
  const text = String(destination);
  return text.length > DESTINATION_LIMIT ? `...${text.slice(-(DESTINATION_LIMIT - 3))}` : text;
}

// { text, destination, context }: the main line, the dimmed "→ {destination}" of a move (or null),
// and the dimmed " · {scan type} · {mode}" part (or null).
export function describeHistoryEntry(entry) {
  const n = entry.success_count;
  const noun = n === 1 ? 'file' : 'files';
  let text;
  let destination = null;
  switch (entry.action_type) {
    case 'move':
      text = `Moved ${n} ${noun}`;
      destination = `→ ${shortDestination(entry.destination)}`;
      break;
    case 'recycle':
      text = `Recycled ${n} ${noun}`;
      break;
    case 'delete':
      text = `Deleted ${n} ${noun} permanently`;
      break;
    default:
      text = `${entry.action_type} ${n} ${noun}`;
  }
  const labels = [];
  if (entry.scan_type != null) labels.push(typeLabel(entry.scan_type));
  if (entry.scan_mode != null) labels.push(scanModeLabel(entry.scan_mode));
  return { text, destination, context: labels.length ? ` · ${labels.join(' · ')}` : null };
}
