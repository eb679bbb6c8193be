// The road of one command answer from the backend into the page, on the heaviest answer the page
// asks for: a batch of 25 thumbnails (JSON arrays of byte numbers). Measures the round trip with
// the backend answering from its cache, the CPU time the window process and the web process spend
// per batch (steadier than wall time on a loaded machine), the same photos as 25 Base64 answers
// (`get_full_image`), and prints a digest of the value the page received, so that two builds can
// be shown to hand the page the same value.
// Usage: dbus-run-session -- node bench/page/transport-bench.mjs [RUNS]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { BINARY, startApp } from '../../tests/e2e/support/app.mjs';
import { cpuMs, isWebProcess, isWindowProcess, pidOf } from './app-processes.mjs';

const RUNS = Number(process.argv[2] ?? 20);
const mid = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

const app = await startApp('transport-bench');
const work = mkdtempSync(join(tmpdir(), 'dupliscope-transport-bench-'));
try {
  await app.browser.setTimeout({ script: 600000 });
  console.log(`load average at start: ${loadavg().map((x) => x.toFixed(1)).join(' ')}; ${RUNS} runs`);
  const paths = Array.from({ length: 25 }, (_, k) => join(work, `p${k}.jpg`));
  paths.forEach((path, k) => execFileSync('convert', ['-seed', String(k + 1), '-size', '300x225', 'plasma:', '-quality', '75', path]));
  const windowPid = pidOf(app.home, isWindowProcess);
  const webPid = pidOf(app.home, isWebProcess);

  // Runs `command` RUNS times in the page, one call after the other (all of `argsList` at once per
  // run); answers the round trips and the digest of the last answer.
  const measure = (command, argsList) =>
    app.browser.executeAsync(
      (cmd, list, runs, folder, done) => {
        const bridge = window.__DUPLISCOPE_BRIDGE__;
        (async () => {
          const trips = [];
          let reply;
          for (let i = 0; i < runs; i++) {
            const t = performance.now();
            reply = await Promise.all(list.map((args) => bridge.invoke(cmd, args)));
            trips.push(performance.now() - t);
          }
          // FNV-1a of the value's JSON text, without the temporary folder's name and with each
          // object's keys sorted: equal digests, equal values. The key order is reported apart.
          const sortKeys = (r) => (r && typeof r === 'object' ? Object.fromEntries(Object.entries(r).sort()) : r);
          const text = JSON.stringify(reply.map(sortKeys)).split(folder).join('');
          let h = 0x811c9dc5;
          for (let k = 0; k < text.length; k++) h = Math.imul(h ^ text.charCodeAt(k), 0x01000193) >>> 0;
          const objects = reply.filter((r) => r && typeof r === 'object');
          const arrays = objects.flatMap((r) => Object.values(r));
          done({
            trips,
            chars: text.length,
            digest: h.toString(16),
            keysInAnswerOrder: objects.every((r, k) => Object.keys(r).join('\n') === list[k].paths.join('\n')),
            bytes: arrays.reduce((n, a) => n + a.length, 0),
            plainArrays: arrays.every((a) => Array.isArray(a) && a.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)),
          });
        })().catch((e) => done({ error: String(e) }));
      },
      command,
      argsList,
      RUNS,
      work,
    );

  const cold = await app.call('get_thumbnails_batch', { paths });
  if (cold.error) throw new Error(cold.error);
  const before = [cpuMs(windowPid), cpuMs(webPid)];
  const batch = await measure('get_thumbnails_batch', [{ paths }]);
  const after = [cpuMs(windowPid), cpuMs(webPid)];
  if (batch.error) throw new Error(batch.error);
  console.log(
    `batch of 25: ${batch.bytes} bytes of JPEG, ${batch.chars} characters of JSON, plain arrays of numbers: ${batch.plainArrays}, value digest ${batch.digest}, keys in the answer's order: ${batch.keysInAnswerOrder}`,
  );
  console.log(
    `round trip (backend cache warm): median ${ms(mid(batch.trips))}, min ${ms(Math.min(...batch.trips))}, max ${ms(Math.max(...batch.trips))}; ` +
      `CPU per batch: window process ${ms((after[0] - before[0]) / RUNS)}, web process ${ms((after[1] - before[1]) / RUNS)}`,
  );
  const fulls = await measure('get_full_image', paths.map((path) => ({ path })));
  if (fulls.error) throw new Error(fulls.error);
  console.log(`same photos as 25 get_full_image (Base64) answers in parallel: median ${ms(mid(fulls.trips))}, digest ${fulls.digest}`);
  console.log(`load average at end: ${loadavg().map((x) => x.toFixed(1)).join(' ')}; binary ${BINARY}`);
  if (process.env.TRANSPORT_BENCH_LOG) console.log(readFileSync(app.log, 'utf8'));
} finally {
  await app.stop();
  rmSync(work, { recursive: true, force: true });
}
