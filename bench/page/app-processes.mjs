// The processes of one program started by the journeys' harness (the window process and its web
// process), found by the harness's own HOME, and what /proc says of their memory and CPU time.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { BINARY } from '../../tests/e2e/support/app.mjs';

const TICK_MS = 1000 / Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

export const isWindowProcess = (exe) => exe === BINARY;
export const isWebProcess = (exe) => exe.endsWith('WebKitWebProcess');

// The pid of this app's process whose executable matches `isExe`.
export function pidOf(home, isExe) {
  for (const pid of readdirSync('/proc').filter((e) => /^\d+$/.test(e))) {
    try {
      if (!isExe(readlinkSync(`/proc/${pid}/exe`))) continue;
      if (readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) return Number(pid);
    } catch {
      // gone, or not ours
    }
  }
  throw new Error('process not found');
}

// Resident memory now and its peak over the process's life, in kB.
export function memoryKb(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(status)[1]);
  return { rss: field('VmRSS'), peak: field('VmHWM') };
}

// User + system CPU time of a process, in ms.
export function cpuMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) * TICK_MS;
}
