// The page at the size of a 100,000-photo library, in the real window (WebKitWebDriver, as the
// journeys run): scans a photo tree through the page's bridge (scan_folders, then compute_hashes
// in the exact mode, or with --similar in the similar mode at level 9), timing each command; then
// opens Results with a click and times the groups' arrival and the first screen of thumbnails
// (once cold, twice more after going to System Scan and back); the groups command alone; the CPU
// time of the window and web processes over the cold opening and over 5 s left idle; and the peak resident memory of
// both processes in each phase (sampled) and over their lives (VmHWM).
// Each run starts a fresh program on fresh data folders. The tree is only read.
// Usage: dbus-run-session -- node bench/page/library-bench.mjs [TREE] [--similar]
import { existsSync } from 'node:fs';
import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { BINARY, startApp } from '../../tests/e2e/support/app.mjs';
import { cpuMs, isWebProcess, isWindowProcess, memoryKb, pidOf } from './app-processes.mjs';
import { openResultsTimed } from './results-opening.mjs';

const args = process.argv.slice(2);
const similar = args.includes('--similar');
const TREE = resolve(args.find((a) => !a.startsWith('--')) ?? 'build/bench-library-tree');
if (!existsSync(TREE)) throw new Error(`no photo tree at ${TREE} (bench/library/make-library-tree makes one)`);
const mode = similar ? 'similar' : 'exact';
const groupsCommand = similar ? ['get_similar_photos', { threshold: 9 }] : ['get_exact_duplicates', {}];

const s = (x) => `${(x / 1000).toFixed(2)} s`;
const mb = (kb) => `${Math.round(kb / 1024)} MB`;
const load = () => loadavg().map((x) => x.toFixed(1)).join(' ');

// Runs a command through the page's bridge, timed in the page; polled, so that a command of many
// minutes outlives no driver request. Answers { ms, value } or { ms, error }; an array answer
// comes back as its size only (groups, photos, characters of JSON).
async function timedCall(name, commandArgs) {
  await app.execute(
    (command, a) => {
      const call = { at: performance.now(), ms: null };
      window.__benchCall = call;
      const end = (key) => (v) => {
        call.ms = performance.now() - call.at;
        call[key] = v;
      };
      window.__DUPLISCOPE_BRIDGE__.invoke(command, a).then(end('value'), end('error'));
    },
    name,
    commandArgs,
  );
  for (;;) {
    const done = await app.execute(() => {
      const call = window.__benchCall;
      if (call.ms === null) return null;
      if (call.error !== undefined) return { ms: call.ms, error: String(call.error) };
      const v = call.value;
      if (!Array.isArray(v)) return { ms: call.ms, value: v };
      return { ms: call.ms, value: { groups: v.length, photos: v.reduce((n, g) => n + (g.photos?.length ?? 0), 0), jsonChars: JSON.stringify(v).length } };
    });
    if (done) {
      if (done.error) throw new Error(`${name}: ${done.error}`);
      return done;
    }
    await sleep(100);
  }
}

// Highest resident memory of each process per phase, sampled every 100 ms.
class MemoryWatch {
  constructor(pids) {
    this.pids = pids;
    this.phases = [];
    this.current = null;
    this.timer = setInterval(() => this.sample(), 100);
  }
  sample() {
    if (!this.current) return;
    for (const [name, pid] of Object.entries(this.pids)) {
      try {
        this.current.peak[name] = Math.max(this.current.peak[name] ?? 0, memoryKb(pid).rss);
      } catch {
        // the process is gone
      }
    }
  }
  phase(label) {
    this.sample();
    this.current = { label, peak: {} };
    this.phases.push(this.current);
    this.sample();
  }
  stop() {
    this.sample();
    clearInterval(this.timer);
  }
}

const app = await startApp('library-bench');
let watch;
try {
  console.log(`load average at start: ${load()}; ${mode} mode; tree ${TREE}`);
  const pids = { window: pidOf(app.home, isWindowProcess), web: pidOf(app.home, isWebProcess) };
  watch = new MemoryWatch(pids);

  watch.phase('scan_folders');
  const scanned = await timedCall('scan_folders', { folders: [TREE] });
  console.log(`scan_folders: ${s(scanned.ms)}; answer ${JSON.stringify(scanned.value)?.slice(0, 200)}`);
  watch.phase('compute_hashes');
  const hashed = await timedCall('compute_hashes', {
    similarityNeeded: similar,
    similarityThreshold: similar ? 9 : null,
    scanType: 'system_scan',
    scanMode: mode,
  });
  console.log(`compute_hashes (${mode}${similar ? ', level 9' : ''}): ${s(hashed.ms)}; answer ${JSON.stringify(hashed.value)?.slice(0, 200)}`);
  console.log(`load average after scanning: ${load()}`);

  watch.phase('open Results');
  const cpuBefore = [cpuMs(pids.window), cpuMs(pids.web)];
  const cold = await openResultsTimed(app);
  const cpuAfter = [cpuMs(pids.window), cpuMs(pids.web)];
  const opening = (o) =>
    `groups listed ${s(o.listedMs)}, first screen of thumbnails ${s(o.thumbnailsMs)} (${o.cards} cards); ` +
    `page marks: load start ${s(o.loadStartMs)}, groups answered ${s(o.answeredMs)}, drawn ${s(o.drawnMs)}`;
  console.log(`open Results, cold: ${opening(cold)}`);
  console.log(`  CPU over the cold opening: window process ${s(cpuAfter[0] - cpuBefore[0])}, web process ${s(cpuAfter[1] - cpuBefore[1])}`);
  for (let k = 1; k <= 2; k++) {
    await app.$('.nav-item[data-tab="dashboard"]').click();
    await sleep(1000);
    console.log(`open Results, again (${k}): ${opening(await openResultsTimed(app))}`);
  }

  // The window left alone on Results, once the staged thumbnail loads of the margin are done:
  // what the processes spend while nothing happens.
  await sleep(10000);
  const idle = [cpuMs(pids.window), cpuMs(pids.web)];
  await sleep(5000);
  console.log(`CPU over 5 s idle on Results: window process ${s(cpuMs(pids.window) - idle[0])}, web process ${s(cpuMs(pids.web) - idle[1])}`);

  watch.phase(`${groupsCommand[0]} alone`);
  await app.$('.nav-item[data-tab="dashboard"]').click();
  for (let k = 0; k < 2; k++) {
    const direct = await timedCall(...groupsCommand);
    console.log(`${groupsCommand[0]} alone through the bridge: ${s(direct.ms)}; ${JSON.stringify(direct.value)}`);
  }
  watch.stop();

  console.log('peak resident memory (sampled every 100 ms) per phase:');
  for (const { label, peak } of watch.phases) console.log(`  ${label}: window process ${mb(peak.window)}, web process ${mb(peak.web)}`);
  const end = Object.fromEntries(Object.entries(pids).map(([name, pid]) => [name, memoryKb(pid)]));
  console.log(`over the run (VmHWM): window process ${mb(end.window.peak)}, web process ${mb(end.web.peak)}; now (VmRSS) ${mb(end.window.rss)} / ${mb(end.web.rss)}`);
  console.log(`load average at end: ${load()}; binary ${BINARY}`);
} finally {
  watch?.stop();
  await app.stop();
}
