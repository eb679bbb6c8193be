// Reading the answer of a file action that partly failed: "Some files failed:" and one line
// "{path}: {error}" per file that stayed in place (library lines name no path). A file name may
// itself hold a line break, so the text is never split into lines: each sent path is looked for
// as a whole, followed by ": ", where a line begins.

const HEADING = 'Some files failed:';

// Every place in `text` where a line begins with `path` and ": ".
function* namings(text, path) {
  const needle = `\n${path}: `;
  for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1)) yield at + 1;
}

// The sent paths that the error names, or null when the error is not a list of file failures (the
// call then did nothing). Where several sent paths fit at one place the longest wins, and a
// naming that begins inside an earlier named path is part of that name, not a line of its own.
export function failedPaths(errorText, sentPaths) {
  const text = String(errorText ?? '');
  if (!text.startsWith(HEADING)) return null;
  const found = [];
  for (const path of new Set(sentPaths)) for (const at of namings(text, path)) found.push({ at, path });
  found.sort((a, b) => a.at - b.at || b.path.length - a.path.length);

  const failed = new Set();
  let claimedUpTo = 0;
  for (const { at, path } of found) {
    if (at < claimedUpTo) continue;
    failed.add(path);
    claimedUpTo = at + path.length + 2;
  }
  return failed;
}
