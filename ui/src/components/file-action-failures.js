// Reading the answer of a file action that partly failed: "Some files failed:" and one line
// "{path}: {error}" per file that stayed in place (library lines name no path).

const HEADING = 'Some files failed:';

// The sent paths that the error names, or null when the error is not a list of file failures (the
// call then did nothing). A path is named by a line that starts with it and ": "; of several sent
// paths that fit a line the longest wins.
export function failedPaths(errorText, sentPaths) {
  const text = String(errorText ?? '');
  if (!text.startsWith(HEADING)) return null;
  const failed = new Set();
  for (const line of text.slice(HEADING.length).split('\n')) {
    let named = null;
    for (const path of sentPaths) {
      if (line.startsWith(`${path}: `) && (!named || path.length > named.length)) named = path;
    }
    if (named) failed.add(named);
  }
  return failed;
}
