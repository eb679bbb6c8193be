// The Results view with 5,000 groups in the real window (WebKitWebDriver, as the journeys run):
// time to the first screen of thumbnails, frame times while scrolling, the thumbnail transport
// (bytes per batch of 25, the page's time per answer, the alternatives) and the web process's
// memory after scrolling through every group twice.
// Usage: dbus-run-session -- node bench/page/results-bench.mjs [PAIRS]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir, loadavg } from 'node:os';
import { join } from 'node:path';
import { makeExactPairs, scanThroughBridge } from '../../tests/e2e/fixtures/results-library.mjs';
import { BINARY, startApp } from '../../tests/e2e/support/app.mjs';
import { isWebProcess, memoryKb, pidOf } from './app-processes.mjs';
import { openResultsTimed } from './results-opening.mjs';

const PAIRS = Number(process.argv[2] ?? 5000);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const ms = (x) => `${x.toFixed(1)} ms`;

const webProcessRssKb = (home) => memoryKb(pidOf(home, isWebProcess)).rss;

const app = await startApp('results-bench');
const work = mkdtempSync(join(tmpdir(), 'dupliscope-results-bench-'));
try {
  await app.browser.setTimeout({ script: 600000 });
  console.log(`load average at start: ${loadavg().map((x) => x.toFixed(1)).join(' ')}; ${PAIRS} exact pairs`);
  makeExactPairs(join(work, 'library'), PAIRS);
  const magick = (...a) => execFileSync('convert', a);
  // 25 thumbnail-sized photos of real content for the transport comparison.
  for (let k = 0; k < 25; k++) magick('-seed', String(k + 1), '-size', '300x225', 'plasma:', '-quality', '75', join(work, `p${k}.jpg`));
  await scanThroughBridge(app, join(work, 'library'), { similar: false });

  // 1. Opening Results to the first screen of thumbnails (cold backend cache, then warm).
  const opens = [];
  for (let run = 0; run < 3; run++) {
    if (run) await app.$('.nav-item[data-tab="dashboard"]').click();
    opens.push(await openResultsTimed(app));
  }
  const marks = { answeredMs: opens[0].answeredMs - opens[0].loadStartMs, groupsShownMs: opens[0].drawnMs - opens[0].loadStartMs };
  console.log(`open -> first screen of thumbnails: cold ${ms(opens[0].thumbnailsMs)}, warm ${ms(opens[1].thumbnailsMs)} / ${ms(opens[2].thumbnailsMs)} (${opens[0].cards} cards); load-start -> groups answered ${ms(marks.answeredMs)} -> drawn ${ms(marks.groupsShownMs)}`);
  const direct = [];
  for (let i = 0; i < 3; i++) {
    const t = Date.now();
    await app.call('get_exact_duplicates', {});
    direct.push(Date.now() - t);
  }
  console.log(`get_exact_duplicates alone through the bridge (${PAIRS} groups): ${direct.join(' / ')} ms`);

  // 2. Frame times while scrolling: a wheel-like 40 px per frame, then a fling of 400 px per frame
  // (240 frames or 8 s, whichever ends first).
  const scrollFrames = async (pxPerFrame, frames) =>
    app.browser.executeAsync(
      (step, count, done) => {
        const v = document.getElementById('results-virtualizer');
        performance.clearMeasures('results:render');
        const deltas = [];
        let last = performance.now();
        const started = last;
        let n = 0;
        const frame = (t) => {
          deltas.push(t - last);
          last = t;
          v.scrollTop += step;
          if (++n < count && t - started < 8000) requestAnimationFrame(frame);
          else
            done(
              JSON.stringify({
                deltas: deltas.slice(1).map((d) => Math.round(d * 10) / 10),
                renders: performance.getEntriesByName('results:render').map((e) => Math.round(e.duration * 10) / 10),
              }),
            );
        };
        requestAnimationFrame((t) => {
          last = t;
          requestAnimationFrame(frame);
        });
      },
      pxPerFrame,
      frames,
    );
  for (const [label, step] of [
    ['wheel 40 px/frame', 40],
    ['fling 400 px/frame', 400],
  ]) {
    await app.execute(() => (document.getElementById('results-virtualizer').scrollTop = 0));
    await new Promise((r) => setTimeout(r, 1000));
    const { deltas, renders } = JSON.parse(await scrollFrames(step, 240));
    console.log(
      `${label}: frame median ${ms(median(deltas))}, p95 ${ms(pct(deltas, 0.95))}, max ${ms(Math.max(...deltas))}, ` +
        `${deltas.filter((d) => d > 50).length}/${deltas.length} frames over 50 ms; renderGroups median ${ms(median(renders))}, p95 ${ms(pct(renders, 0.95))} (${renders.length} renders)`,
    );
  }

  // 3. Transport of a batch of 25: bytes, round trip, and the page's own time per answer.
  const plasma = Array.from({ length: 25 }, (_, k) => join(work, `p${k}.jpg`));
  const transport = await app.browser.executeAsync((paths, done) => {
    const bridge = window.__DUPLISCOPE_BRIDGE__;
    (async () => {
      const out = {};
      let t = performance.now();
      const cold = await bridge.invoke('get_thumbnails_batch', { paths });
      out.coldMs = performance.now() - t;
      const trips = [];
      const toUrls = [];
      let reply;
      for (let i = 0; i < 10; i++) {
        t = performance.now();
        reply = await bridge.invoke('get_thumbnails_batch', { paths });
        trips.push(performance.now() - t);
        t = performance.now();
        const urls = Object.values(reply).map((a) => URL.createObjectURL(new Blob([Uint8Array.from(a)], { type: 'image/jpeg' })));
        toUrls.push(performance.now() - t);
        urls.forEach((u) => URL.revokeObjectURL(u));
      }
      const arrays = Object.values(reply);
      out.bytes = arrays.reduce((n, a) => n + a.length, 0);
      out.jsonChars = JSON.stringify(reply).length;
      out.warmTrips = trips.sort((a, b) => a - b);
      out.toUrls = toUrls.sort((a, b) => a - b);
      // Alternatives, in the page: the same bytes as JSON text of numbers and as Base64 text.
      const json = JSON.stringify(reply);
      const b64 = arrays.map((a) => btoa(String.fromCharCode(...a)));
      const parse = [];
      const decode64 = [];
      for (let i = 0; i < 10; i++) {
        t = performance.now();
        const parsed = JSON.parse(json);
        Object.values(parsed).forEach((a) => Uint8Array.from(a));
        parse.push(performance.now() - t);
        t = performance.now();
        b64.forEach((s) => {
          const bin = atob(s);
          const u = new Uint8Array(bin.length);
          for (let k = 0; k < bin.length; k++) u[k] = bin.charCodeAt(k);
        });
        decode64.push(performance.now() - t);
      }
      out.b64Chars = b64.reduce((n, s) => n + s.length, 0);
      out.parse = parse.sort((a, b) => a - b);
      out.decode64 = decode64.sort((a, b) => a - b);
      // The Base64 road that exists today: 25 full-image answers of the same photos, in parallel.
      const fulls = [];
      for (let i = 0; i < 5; i++) {
        t = performance.now();
        await Promise.all(paths.map((path) => bridge.invoke('get_full_image', { path })));
        fulls.push(performance.now() - t);
      }
      out.fulls = fulls.sort((a, b) => a - b);
      done(out);
    })().catch((e) => done({ error: String(e) }));
  }, plasma);
  if (transport.error) throw new Error(transport.error);
  const mid = (xs) => xs[Math.floor(xs.length / 2)];
  console.log(
    `batch of 25 (300 px JPEGs): ${transport.bytes} bytes of JPEG = ${transport.jsonChars} characters of JSON (${(transport.jsonChars / transport.bytes).toFixed(2)} per byte); ` +
      `round trip cold ${ms(transport.coldMs)}, warm median ${ms(mid(transport.warmTrips))}; page: arrays to object URLs ${ms(mid(transport.toUrls))}`,
  );
  console.log(
    `in the page, same bytes: JSON text of numbers parsed + Uint8Array ${ms(mid(transport.parse))}; Base64 (${transport.b64Chars} chars) decoded ${ms(mid(transport.decode64))}; ` +
      `25 get_full_image (Base64) answers in parallel ${ms(mid(transport.fulls))}`,
  );
  const pageDecode = await app.execute(() => performance.getEntriesByName('results:thumbnail-decode').map((e) => e.duration));
  const pageTrip = await app.execute(() => performance.getEntriesByName('results:thumbnail-batch').map((e) => e.duration));
  console.log(`list batches so far: ${pageTrip.length}, round trip median ${ms(median(pageTrip))}; page decode per answer median ${ms(median(pageDecode))}, p95 ${ms(pct(pageDecode, 0.95))}`);

  // 4. Memory after scrolling through every group twice, stopping so that thumbnails load.
  const rssOpen = webProcessRssKb(app.home);
  for (let pass = 0; pass < 2; pass++) {
    const total = await app.execute(() => document.getElementById('results-virtualizer').scrollHeight);
    for (let k = 0; k <= 50; k++) {
      await app.execute((y) => (document.getElementById('results-virtualizer').scrollTop = y), Math.round((k / 50) * total));
      await new Promise((r) => setTimeout(r, 400));
    }
    await app.execute(() => (document.getElementById('results-virtualizer').scrollTop = 0));
  }
  await new Promise((r) => setTimeout(r, 6000)); // one upkeep round
  const live = await app.execute(() => new Set([...document.querySelectorAll('#results-list img')].map((i) => i.getAttribute('src')).filter((s) => s?.startsWith('blob:'))).size);
  const rssAfter = webProcessRssKb(app.home);
  await app.$('.nav-item[data-tab="dashboard"]').click();
  await new Promise((r) => setTimeout(r, 3000));
  const rssLeft = webProcessRssKb(app.home);
  console.log(
    `web process RSS: ${(rssOpen / 1024).toFixed(0)} MB with Results open, ${(rssAfter / 1024).toFixed(0)} MB after scrolling ${PAIRS} groups twice ` +
      `(${live} thumbnail URLs on cards), ${(rssLeft / 1024).toFixed(0)} MB after leaving the view`,
  );
  console.log(`load average at end: ${loadavg().map((x) => x.toFixed(1)).join(' ')}; binary ${BINARY}`);
} finally {
  await app.stop();
  rmSync(work, { recursive: true, force: true });
}
