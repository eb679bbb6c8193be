// Opening the Results view as a user does (a WebDriver click on its sidebar entry), timed in the
// page from the click: until the first group is on screen, and until every card inside the scroll
// area shows its decoded thumbnail, each followed by one more frame. The page's own marks
// (results:load-start, -groups-answered, -groups-shown) are given relative to the click too.
// The page is polled with short calls, so a load of any length stays within the driver's request
// timeout.
import { setTimeout as sleep } from 'node:timers/promises';

export async function openResultsTimed(app, { timeoutMs = 30 * 60 * 1000 } = {}) {
  await app.execute(() => {
    const state = { clickAt: null, listedAt: null, shownAt: null, cards: 0 };
    window.__resultsOpening = state;
    const entry = document.getElementById('nav-results');
    const visibleIn = (el, box) => {
      if (el.closest('.hidden')) return false;
      const r = el.getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom && r.left < box.right;
    };
    const check = () => {
      const box = document.getElementById('results-virtualizer').getBoundingClientRect();
      if (state.listedAt === null && state.listing === undefined) {
        if ([...document.querySelectorAll('.duplicate-group')].some((g) => visibleIn(g, box))) {
          state.listing = true;
          requestAnimationFrame(() => (state.listedAt = performance.now()));
        }
      }
      const cards = [...document.querySelectorAll('.thumbnail-card')].filter((card) => visibleIn(card, box));
      const ready =
        cards.length > 0 &&
        cards.every((c) => c.querySelector('.thumbnail').classList.contains('loaded') && c.querySelector('img').complete && c.querySelector('img').naturalWidth > 0);
      if (ready && state.listing) {
        state.cards = cards.length;
        requestAnimationFrame(() => requestAnimationFrame(() => (state.shownAt = performance.now())));
      } else setTimeout(check, 5);
    };
    // Capture phase: the time is taken before the view's own handler runs.
    const onClick = () => {
      state.clickAt = performance.now();
      entry.removeEventListener('click', onClick, true);
      setTimeout(check, 0);
    };
    entry.addEventListener('click', onClick, true);
  });
  await app.$('#nav-results').click();
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const result = await app.execute(() => {
      const s = window.__resultsOpening;
      if (s.shownAt === null || s.listedAt === null) return null;
      const since = (name) => {
        const entry = performance.getEntriesByName(name).filter((e) => e.startTime >= s.clickAt).at(0);
        return entry ? entry.startTime - s.clickAt : NaN;
      };
      return {
        listedMs: s.listedAt - s.clickAt,
        thumbnailsMs: s.shownAt - s.clickAt,
        cards: s.cards,
        loadStartMs: since('results:load-start'),
        answeredMs: since('results:groups-answered'),
        drawnMs: since('results:groups-shown'),
      };
    });
    if (result) return result;
    if (Date.now() > deadline) throw new Error('the Results view did not show its first screen of thumbnails');
    await sleep(100);
  }
}
