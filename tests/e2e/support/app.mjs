// Starts the real program through WebKitWebDriver and drives it with webdriverio (classic
// WebDriver). Each test file gets its own X display, its own D-Bus session (when none is given),
// its own XDG folders and its own driver; one program runs at a time per file.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, openSync, closeSync, readFileSync, readlinkSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { remote } from 'webdriverio';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
const buildDir = resolve(process.env.DUPLISCOPE_BUILD_DIR ?? join(repo, 'build/default'));
export const BINARY = resolve(process.env.DUPLISCOPE_BINARY ?? join(buildDir, 'src/dupliscope'));
export const SCREENSHOTS = join(buildDir, 'tests/e2e/screenshots');

async function waitFor(what, check, timeoutMs = 10000, everyMs = 50) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(everyMs);
  }
}

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

// An Xvfb server on a free display number; resolves with the process and the display name.
function startXvfb() {
  return new Promise((resolveDisplay, reject) => {
    const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1400x900x24', '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
      detached: true,
    });
    let text = '';
    proc.on('error', reject);
    proc.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (!text.endsWith('\n')) return;
      proc.stdio[3].destroy();
      resolveDisplay({ proc, name: `:${text.trim()}` });
    });
    proc.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
}

function stop(proc) {
  if (!proc || proc.exitCode !== null || proc.signalCode !== null) return Promise.resolve();
  return new Promise((done) => {
    const timer = setTimeout(() => {
      try {
        process.kill(-proc.pid, 'SIGKILL');
      } catch {}
    }, 5000);
    proc.once('exit', () => {
      clearTimeout(timer);
      done();
    });
    try {
      process.kill(-proc.pid, 'SIGTERM'); // the process group this helper started
    } catch {
      done();
    }
  });
}

// The web engine's helper processes; its network process writes local storage and outlives the
// program until it has (the driver kills the program when the session ends).
const ENGINE_HELPER = /\/WebKit(Network|Web|GPU)Process$/;

// The program's processes and its engine's in the driver's process group (the driver starts it).
function programPids(groupId) {
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const exe = readlinkSync(`/proc/${entry}/exe`);
      if (exe !== BINARY && !ENGINE_HELPER.test(exe)) continue;
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[2]) === groupId) pids.push(Number(entry));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return pids;
}

export class App {
  // name: names the temp folder and the screenshots; windowManager: run openbox on the display
  // (maximize and minimize only work with one).
  constructor(name, { windowManager = false } = {}) {
    this.name = name;
    this.windowManager = windowManager;
    this.home = mkdtempSync(join(tmpdir(), `dupliscope-e2e-${name}-`));
    this.answersFile = join(this.home, 'dialog-answers.json');
    writeFileSync(this.answersFile, '[]');
    this.browser = null;
  }

  get env() {
    return {
      ...process.env,
      DISPLAY: this.display.name,
      HOME: this.home,
      XDG_DATA_HOME: join(this.home, 'data'),
      XDG_CACHE_HOME: join(this.home, 'cache'),
      XDG_CONFIG_HOME: join(this.home, 'config'),
      NO_AT_BRIDGE: '1',
      // Xvfb has no GPU: behind the web engine's GPU painting threads sits Mesa's software GL, which
      // has crashed a web process under load (a segfault in swrast_dri.so). The engine's CPU
      // painting is its own road for such displays.
      WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1',
      DUPLISCOPE_TEST_DIALOG_ANSWERS: this.answersFile,
    };
  }

  // The data folder of the program in this test's XDG folders.
  get dataFolder() {
    return join(this.home, 'data', 'com.tarnwick.dupliscope');
  }

  async start() {
    if (!existsSync(BINARY)) throw new Error(`build the program first: ${BINARY} is missing`);
    this.display = await startXvfb();
    if (this.windowManager) {
      this.wm = spawn('openbox', ['--sm-disable'], { env: this.env, stdio: 'ignore', detached: true });
      await sleep(300);
    }
    this.port = await freePort();
    const driver = ['WebKitWebDriver', `--port=${this.port}`, '--host=127.0.0.1'];
    // Without a session bus GLib may start one that outlives the program: give the driver its own.
    const command = process.env.DBUS_SESSION_BUS_ADDRESS ? driver : ['dbus-run-session', '--', ...driver];
    // The driver's and the program's output, for reading after a failure.
    this.log = join(this.home, 'driver.log');
    const log = openSync(this.log, 'w');
    this.driver = spawn(command[0], command.slice(1), { env: this.env, stdio: ['ignore', log, log], detached: true });
    closeSync(log);
    await waitFor('the driver', async () => {
      try {
        return (await fetch(`http://127.0.0.1:${this.port}/status`)).ok;
      } catch {
        return false;
      }
    });
    await this.launch();
    return this;
  }

  // Starts the program in a new session and waits until the start-up overlay is gone.
  async launch() {
    this.browser = await remote({
      hostname: '127.0.0.1',
      port: this.port,
      path: '/',
      logLevel: 'warn',
      connectionRetryCount: 0,
      connectionRetryTimeout: 30000,
      capabilities: {
        'webkitgtk:browserOptions': { binary: BINARY, args: ['--automation'] },
        'wdio:enforceWebDriverClassic': true,
      },
    });
    await this.waitUntilReady();
  }

  async waitUntilReady() {
    await this.browser.waitUntil(
      () =>
        this.browser.execute(() => {
          const loader = document.getElementById('app-loader');
          return !!loader && getComputedStyle(loader).visibility === 'hidden' && typeof window.showNotify === 'function';
        }),
      // Generous: on a loaded machine (CI runs the files in parallel) a start can take many seconds.
      { timeout: 45000, timeoutMsg: 'the start-up overlay did not hide' },
    );
  }

  // Ends the session, which closes the window and ends the program; waits until it and its web
  // engine have exited, so the next start finds the page's storage written and free.
  async quit() {
    if (!this.browser) return;
    try {
      await this.browser.deleteSession();
    } finally {
      this.browser = null;
    }
    await this.waitForExit();
  }

  async waitForExit(timeoutMs = 30000) {
    await waitFor('the program to exit', () => programPids(this.driver.pid).length === 0, timeoutMs);
  }

  async restart() {
    await this.quit();
    await this.launch();
  }

  async stop() {
    try {
      await this.quit();
    } catch {}
    await stop(this.driver);
    await stop(this.wm);
    await stop(this.display?.proc);
    rmSync(this.home, { recursive: true, force: true });
  }

  $(selector) {
    return this.browser.$(selector);
  }

  execute(fn, ...args) {
    return this.browser.execute(fn, ...args);
  }

  // Calls a program command through the page's bridge; resolves { value } or { error }.
  call(name, args = {}) {
    return this.browser.executeAsync(
      (command, commandArgs, done) => {
        window.__DUPLISCOPE_BRIDGE__.invoke(command, commandArgs).then(
          (value) => done({ value }),
          (error) => done({ error: String(error) }),
        );
      },
      name,
      args,
    );
  }

  // Queues answers for the next native dialogs: each null, a path, or a list of paths.
  writeDialogAnswers(answers) {
    writeFileSync(this.answersFile, JSON.stringify(answers));
  }

  pendingDialogAnswers() {
    return JSON.parse(readFileSync(this.answersFile, 'utf8'));
  }

  async isShown(selector) {
    return this.execute((s) => {
      const el = document.querySelector(s);
      return !!el && !el.classList.contains('hidden') && getComputedStyle(el).display !== 'none';
    }, selector);
  }

  theme() {
    return this.execute(() => document.documentElement.getAttribute('data-theme') ?? 'dark');
  }

  // Shows the page in a theme without touching the stored choice (for screenshots).
  async showTheme(theme) {
    await this.execute((t) => {
      if (t === 'light') document.documentElement.setAttribute('data-theme', 'light');
      else document.documentElement.removeAttribute('data-theme');
      const icon = document.getElementById('theme-switch-icon');
      if (icon) icon.textContent = t === 'light' ? '🌙' : '☀️';
    }, theme);
    await this.settle();
  }

  // Waits until no CSS transition runs (colour changes of a theme switch, hover effects).
  async settle() {
    await this.browser.waitUntil(
      () =>
        this.execute(() =>
          document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState !== 'running'),
        ),
      { timeout: 5000, interval: 30, timeoutMsg: 'transitions did not settle' },
    );
    // ... and the settled state has been painted.
    await this.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
  }

  async screenshot(name) {
    mkdirSync(SCREENSHOTS, { recursive: true });
    const file = join(SCREENSHOTS, `${this.name}-${name}.png`);
    await this.browser.saveScreenshot(file);
    return file;
  }

  // One screenshot per theme (name-dark.png, name-light.png); the page's theme is put back.
  async screenshotBothThemes(name) {
    const was = await this.theme();
    const files = [];
    for (const theme of ['dark', 'light']) {
      await this.showTheme(theme);
      files.push(await this.screenshot(`${name}-${theme}`));
    }
    await this.showTheme(was);
    return files;
  }
}

// Starts the program for one test file; the caller stops it in its `after` hook.
export async function startApp(name, options) {
  const app = new App(name, options);
  try {
    await app.start();
  } catch (error) {
    await app.stop();
    throw error;
  }
  return app;
}
