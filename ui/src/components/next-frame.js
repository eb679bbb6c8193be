// Runs `fn` once on the next animation frame, or after `fallbackMs` when no frame comes first:
// a window that is covered or starved of frames still gets its list drawn and measured.
export function nextFrame(fn, fallbackMs = 100) {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    fn();
  };
  const timer = setTimeout(run, fallbackMs);
  requestAnimationFrame(run);
}
