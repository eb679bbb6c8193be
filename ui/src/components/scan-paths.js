// Folder and path rules of the two scan screens. Pure functions: the page's unit tests call them
// directly.
//
// Paths here are the native paths of the machine the program runs on: "/" is the only separator,
// and names are case-sensitive (/x/photos and /x/Photos are two folders), exactly as the backend
// de-duplicates the folders it is given.

const SEPARATOR = '/';

// The text a folder is compared by: one trailing separator dropped (not from the root itself).
export function sourceCompareKey(path) {
  const text = String(path);
  return text.length > 1 && text.endsWith(SEPARATOR) ? text.slice(0, -1) : text;
}

// True when `folder` is `other` or lies inside it.
export function isSameOrInside(folder, other) {
  const a = sourceCompareKey(folder);
  const b = sourceCompareKey(other);
  if (a === b) return true;
  const prefix = b.endsWith(SEPARATOR) ? b : b + SEPARATOR;
  return a.startsWith(prefix);
}

// Adds `folder` to `sources` (changed in place) unless a source already covers it; sources inside
// the new folder give way to it. Answers { added, removed } or { added: false, covering }.
export function addSource(sources, folder) {
  const covering = sources.find((source) => isSameOrInside(folder, source));
  if (covering !== undefined) return { added: false, covering };
  const removed = [];
  for (let i = sources.length - 1; i >= 0; i--) {
    if (isSameOrInside(sources[i], folder)) removed.unshift(...sources.splice(i, 1));
  }
  sources.push(folder);
  return { added: true, removed };
}

// The last component of a path; the whole path when that is empty ("/" or "/photos/").
export function lastComponent(path) {
  const text = String(path);
  const parts = text.split(SEPARATOR);
  return parts[parts.length - 1] || text;
}

// The scanning screen's folder label: two names at most, else the first and how many more.
export function sourcesLabel(sources) {
  const names = sources.map(lastComponent);
  if (names.length <= 2) return `Scanning: ${names.join(', ')}`;
  return `Scanning: ${names[0]} + ${names.length - 1} more`;
}

// The folders holding the given files, once each, in order of first appearance. A path whose only
// separator is its first character, or that has none, gives no folder.
export function foldersOfPaths(paths) {
  const folders = [];
  const seen = new Set();
  for (const path of paths) {
    const at = String(path).lastIndexOf(SEPARATOR);
    if (at <= 0) continue;
    const folder = String(path).slice(0, at);
    if (!seen.has(folder)) {
      seen.add(folder);
      folders.push(folder);
    }
  }
  return folders;
}

// A long path cut to its last three parts for a narrow line: ".../Pictures/Lightroom/Main.lrcat".
export function shortenPath(path) {
  const parts = String(path).split(SEPARATOR);
  return parts.length <= 3 ? String(path) : `.../${parts.slice(-3).join('/')}`;
}
