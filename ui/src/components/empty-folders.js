// Pure helpers of the Empty Folders screen; the page's tests call them directly.

const ERROR_LIMIT = 800;

// Number of components of a folder path, split at every "/" and "\".
export const pathDepth = (folder) => String(folder).split(/[\\/]/).length;

// The found list with the folders of a follow-up scan that are new to it appended, ordered
// deepest first (equal depths keep their order); `added` counts the new folders.
export function mergeDeepestFirst(found, answer) {
  const known = new Set(found);
  const merged = [...found];
  let added = 0;
  for (const folder of answer) {
    if (known.has(folder)) continue;
    known.add(folder);
    merged.push(folder);
    added++;
  }
  const ordered = merged.map((folder, position) => ({ folder, position, depth: pathDepth(folder) }));
  ordered.sort((a, b) => b.depth - a.depth || a.position - b.position);
  return { merged: ordered.map((o) => o.folder), added };
}

// A very long error (one line per folder) is cut so that the notice stays readable.
export function truncateError(text) {
  if (text.length <= ERROR_LIMIT) return text;
  return `${text.slice(0, ERROR_LIMIT)}\n… (truncated; see console for full details)`;
}
