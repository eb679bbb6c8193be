// A real X pointer on the test's display (xdotool), for what WebDriver's synthetic input cannot
// show: WebKitWebDriver delivers a right button's release as a left click, so a menu opened by its
// right click closes at once. Here the X server sends the events, as for the user's mouse.
import { execFileSync } from 'node:child_process';

const BUTTONS = { left: 1, right: 3 };

function xdotool(app, args) {
  return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: app.display.name }, encoding: 'utf8' }).trim();
}

// The program's top-level window (the borderless window's page starts at its origin).
async function windowId(app) {
  let id = '';
  await app.browser.waitUntil(
    () => {
      try {
        id = xdotool(app, ['search', '--onlyvisible', '--name', '^Dupliscope$']).split('\n')[0];
      } catch {
        id = ''; // xdotool answers 1 while nothing matches
      }
      return id !== '';
    },
    { timeout: 10000, timeoutMsg: 'the program window is not on the display' },
  );
  return id;
}

// Moves the pointer to the centre of the element that `selector` names and waits until the page
// sees it hovered.
export async function pointAt(app, selector) {
  const centre = await app.execute((s) => {
    const el = document.querySelector(s);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: (r.left + r.width / 2) * devicePixelRatio, y: (r.top + r.height / 2) * devicePixelRatio };
  }, selector);
  if (!centre) throw new Error(`nothing to point at: ${selector}`);
  const win = await windowId(app);
  xdotool(app, ['mousemove', '--window', win, String(Math.round(centre.x)), String(Math.round(centre.y))]);
  await app.browser.waitUntil(() => app.execute((s) => !!document.querySelector(s)?.matches(':hover'), selector), {
    timeout: 10000,
    timeoutMsg: `the pointer never reached ${selector}`,
  });
}

// Presses and releases a button where the pointer is.
export function clickButton(app, button = 'left') {
  xdotool(app, ['click', String(BUTTONS[button])]);
}
