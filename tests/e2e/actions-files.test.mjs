// File actions from the Results view on real folders, each checked on disk file by file: recycling
// into the test's own trash, a permanent delete with one file that cannot be removed, and a move
// into a folder that already holds a file of the same name. One program start.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { basename, join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  clickCheckbox,
  closeNotice,
  makeExactGroups,
  openResults,
  selectionCount,
  shownCards,
  trashContents,
  trashedFile,
  waitForCount,
  waitForNotice,
} from './fixtures/actions-library.mjs';
import { scanThroughBridge } from './fixtures/results-library.mjs';
import { startApp } from './support/app.mjs';

let app;
before(async () => {
  app = await startApp('actions');
});
after(async () => {
  await app?.stop();
});

const snapshot = (paths) => new Map(paths.map((p) => [p, readFileSync(p)]));

function assertUntouched(before) {
  for (const [path, bytes] of before) {
    assert.ok(existsSync(path), `${path} is still there`);
    assert.ok(readFileSync(path).equals(bytes), `${path} is unchanged`);
  }
}

const toolbarState = () =>
  app.execute(() =>
    Object.fromEntries(
      ['btn-auto-select', 'btn-deselect-all', 'btn-move-selected', 'btn-recycle-selected', 'btn-delete-selected'].map((id) => [id, document.getElementById(id).disabled]),
    ),
  );

const modalTexts = (id) =>
  app.execute((modal) => {
    const el = document.getElementById(modal);
    return { title: el.querySelector('h3').textContent, text: el.querySelector('p').textContent, html: el.querySelector('p').innerHTML, yes: el.querySelector('.btn-primary').textContent };
  }, id);

// Makes `folder` immutable so nothing in it can be removed; skips the test where that cannot be done.
function makeImmutable(t, folder) {
  try {
    execFileSync('chattr', ['+i', folder], { stdio: 'ignore' });
    return true;
  } catch {
    t.skip('cannot make a folder immutable here (needs root and a file system with the attribute)');
    return false;
  }
}

async function waitShown(selector, shown = true) {
  await app.browser.waitUntil(async () => (await app.isShown(selector)) === shown, { timeout: 20000, timeoutMsg: `${selector} never ${shown ? 'showed' : 'hid'}` });
}

// The history pane's rows once its first row is the action just done (`first`, the start of its
// text): the rows an earlier visit rendered stay in the pane until it has loaded again.
async function historyRows(first) {
  await app.$('.nav-item[data-tab="settings"]').click();
  await app.browser.waitUntil(
    () =>
      app.execute(
        (start) => document.querySelector('#history-list .history-item .history-description')?.textContent.startsWith(start) ?? false,
        first,
      ),
    { timeout: 10000, timeoutMsg: `no history row starting "${first}"` },
  );
  return app.execute(() =>
    [...document.querySelectorAll('#history-list .history-item')].map((row) => ({
      text: row.querySelector('.history-description').textContent,
      failed: row.querySelector('.history-failed')?.textContent ?? null,
      time: row.querySelector('.history-time').textContent,
    })),
  );
}

test('select all but one in every group and recycle: exactly the spares go to the test trash', async () => {
  const folder = join(app.home, 'recycle');
  const groups = makeExactGroups(folder, [
    ['g0-a.jpg', 'g0-b.jpg', 'g0-c.jpg'],
    ['g1-a.jpg', 'sub/g1-b.jpg'],
    ['g2-a.jpg', 'g2-b.jpg'],
    ['g3-a.jpg', 'g3-b.jpg'],
  ]);
  await scanThroughBridge(app, folder, { similar: false });
  await openResults(app, 4);

  assert.equal(await selectionCount(app), '0');
  assert.deepEqual(await toolbarState(), {
    'btn-auto-select': false,
    'btn-deselect-all': true,
    'btn-move-selected': true,
    'btn-recycle-selected': true,
    'btn-delete-selected': true,
  });
  await app.screenshotBothThemes('toolbar-empty');

  // One photo straight from its card's menu first.
  const single = groups[0][2];
  await app.execute((p) => {
    const card = [...document.querySelectorAll('#results-list .thumbnail-card')].find((c) => c.title.includes(`\nLocation: ${p}`));
    const box = card.getBoundingClientRect();
    card.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 20 }));
  }, single);
  await waitShown('#custom-context-menu');
  await app.screenshotBothThemes('context-menu');
  await app.$('#menu-delete').click();
  await waitShown('#action-modal');
  assert.deepEqual(await modalTexts('action-modal'), {
    title: 'Move to Recycle Bin?',
    text: 'This photo will be sent to Recycle Bin. You can restore it from there if needed.',
    html: 'This photo will be sent to Recycle Bin. You can restore it from there if needed.',
    yes: 'Move to Recycle Bin',
  });
  assert.equal(await app.isShown('#custom-context-menu'), false, 'the click on the item closed the menu');
  await app.$('#btn-action-yes').click();
  await app.browser.waitUntil(async () => (await shownCards(app)).flat().every((c) => c.path !== single), { timeout: 20000, timeoutMsg: 'the recycled photo stayed listed' });
  assert.deepEqual(trashContents(app), { 'g0-c.jpg': single });
  assert.equal(existsSync(single), false);

  // "Select All But One" in every group.
  const all = groups.flat().filter((p) => p !== single);
  const before = snapshot(all);
  await app.execute(() => {
    for (const button of document.querySelectorAll('#results-list .duplicate-group:not(.hidden) .auto-select')) button.click();
  });
  await waitForCount(app, 4);
  const shown = await shownCards(app);
  for (const group of shown) assert.equal(group.filter((c) => !c.selected).length, 1, 'one photo of each group is kept');
  const spares = shown.flat().filter((c) => c.selected).map((c) => c.path);
  const kept = shown.flat().filter((c) => !c.selected).map((c) => c.path);
  assert.equal((await toolbarState())['btn-recycle-selected'], false);
  await app.screenshotBothThemes('toolbar-selected');

  await app.$('#btn-recycle-selected').click();
  await waitShown('#action-modal');
  assert.deepEqual(await modalTexts('action-modal'), {
    title: 'Move to Recycle Bin?',
    text: '4 photos will be sent to Recycle Bin. You can restore them from there if needed.',
    html: '4 photos will be sent to Recycle Bin. You can restore them from there if needed.',
    yes: 'Move to Recycle Bin',
  });
  await app.screenshotBothThemes('recycle-modal');
  await app.$('#btn-action-yes').click();
  await app.browser.waitUntil(() => app.execute(() => document.querySelector('.empty-results-message h3')?.textContent === 'All duplicates handled!'), {
    timeout: 20000,
    timeoutMsg: 'the list did not empty',
  });
  assert.equal(await selectionCount(app), '0');
  assert.equal(await app.isShown('#progress-modal'), false);

  // On disk: every spare is in the trash with its .trashinfo, every kept file is untouched.
  const expected = { 'g0-c.jpg': single };
  for (const path of spares) expected[basename(path)] = path;
  assert.deepEqual(trashContents(app), expected);
  for (const path of spares) {
    assert.equal(existsSync(path), false, `${path} left its folder`);
    assert.ok(readFileSync(trashedFile(app, basename(path))).equals(before.get(path)), `${path} is whole in the trash`);
  }
  assertUntouched(new Map(kept.map((p) => [p, before.get(p)])));
  assert.equal((await app.call('get_photo_count')).value, kept.length);

  const history = await historyRows('Recycled 4 files');
  assert.deepEqual(history.slice(0, 2), [
    { text: 'Recycled 4 files · System Scan · Exact', failed: null, time: 'Just now' },
    { text: 'Recycled 1 file · System Scan · Exact', failed: null, time: 'Just now' },
  ]);
  await app.screenshotBothThemes('settings-history');
});

test('a permanent delete with one undeletable file names it and keeps only it listed', async (t) => {
  const folder = join(app.home, 'delete');
  const groups = makeExactGroups(folder, [
    ['d0-a.jpg', 'd0-b.jpg', 'd0-c.jpg'],
    ['locked/d1-a.jpg', 'd1-b.jpg'],
    ['d2-a.jpg', 'd2-b.jpg'],
  ]);
  const locked = join(folder, 'locked');
  if (!makeImmutable(t, locked)) return;
  try {
    await scanThroughBridge(app, folder, { similar: false });
    await openResults(app, 3);
    const picked = [groups[0][0], groups[0][1], groups[1][0], groups[2][0]];
    const before = snapshot(groups.flat());
    for (const path of picked) await clickCheckbox(app, path);
    await waitForCount(app, 4);

    await app.$('#btn-delete-selected').click();
    await waitShown('#action-modal');
    assert.deepEqual(await modalTexts('action-modal'), {
      title: 'Permanently Delete?',
      text: '4 photos will be permanently deleted from your disk. This cannot be undone.',
      html: '<strong>4 photos</strong> will be permanently deleted from your disk. <strong>This cannot be undone.</strong>',
      yes: 'Delete Permanently',
    });
    assert.ok(await app.execute(() => document.getElementById('btn-action-yes').classList.contains('danger')));
    await app.screenshotBothThemes('delete-modal');
    await app.$('#btn-action-yes').click();

    const notice = await waitForNotice(app);
    assert.equal(notice.kind, 'error');
    assert.equal(notice.title, 'Delete Failed');
    assert.equal(notice.text, `Failed to delete files: Some files failed:\n${groups[1][0]}: Operation not permitted (os error 1)`);
    await app.screenshotBothThemes('delete-failed');
    await closeNotice(app);
    await waitShown('#progress-modal', false);

    // On disk: the three others are gone for good, the locked one and every unpicked file stay.
    for (const path of [groups[0][0], groups[0][1], groups[2][0]]) assert.equal(existsSync(path), false, `${path} was deleted`);
    assertUntouched(new Map([...before].filter(([p]) => !picked.includes(p) || p === groups[1][0])));
    assert.equal(Object.keys(trashContents(app)).some((n) => n.startsWith('d')), false);

    // The failed photo stays listed and selected; the handled ones left the list.
    const shown = await shownCards(app);
    assert.equal(shown.length, 1, 'only the group of the failed photo is left');
    assert.deepEqual(
      new Map(shown[0].map((c) => [c.path, c.selected])),
      new Map([
        [groups[1][0], true],
        [groups[1][1], false],
      ]),
    );
    assert.equal(await selectionCount(app), '1');

    const history = await historyRows('Deleted 3 files permanently');
    assert.deepEqual(history[0], { text: 'Deleted 3 files permanently · System Scan · Exact', failed: '1 failed', time: 'Just now' });
  } finally {
    execFileSync('chattr', ['-i', locked], { stdio: 'ignore' });
  }
});

test('a refused recycle of a file whose name holds a line break keeps it listed and selected; the handled ones leave', async (t) => {
  const folder = join(app.home, 'line-break');
  const groups = makeExactGroups(folder, [
    ['locked/line\nbreak.jpg', 'n-b.jpg', 'n-c.jpg'],
    ['h-a.jpg', 'h-b.jpg'],
  ]);
  const [refused, handledToo, spare] = groups[0];
  const locked = join(folder, 'locked');
  if (!makeImmutable(t, locked)) return;
  try {
    await scanThroughBridge(app, folder, { similar: false });
    await openResults(app, 2);
    // Cards by their path itself: the tooltip's lines cannot name a path that holds a line break.
    const cards = () =>
      app.execute(() =>
        [...document.querySelectorAll('#results-list .duplicate-group:not(.hidden)')].map((slot) =>
          [...slot.querySelectorAll('.thumbnail-card:not(.hidden)')].map((c) => [c._path, c.querySelector('.thumbnail-checkbox').classList.contains('checked')]),
        ),
      );
    const picked = [refused, handledToo, groups[1][0]];
    for (const path of picked) {
      await app.execute((p) => [...document.querySelectorAll('#results-list .thumbnail-card')].find((c) => c._path === p).querySelector('.thumbnail-checkbox').click(), path);
    }
    await waitForCount(app, 3);
    const before = snapshot(groups.flat());

    await app.$('#btn-recycle-selected').click();
    await waitShown('#action-modal');
    await app.$('#btn-action-yes').click();
    const notice = await waitForNotice(app);
    assert.equal(notice.title, 'Recycle Failed');
    assert.ok(
      notice.text.startsWith(`Failed to move files to Recycle Bin: Some files failed:\n${refused}: `),
      `the notice names the whole path: ${JSON.stringify(notice.text)}`,
    );
    for (const path of [handledToo, groups[1][0]]) assert.equal(notice.text.includes(path), false, `${path} did not fail`);
    await app.screenshotBothThemes('line-break-failed');
    await closeNotice(app);
    await waitShown('#progress-modal', false);

    // On disk: the refused file stayed whole, the two others went to the trash.
    assertUntouched(new Map([...before].filter(([p]) => p === refused || p === spare || p === groups[1][1])));
    const trash = trashContents(app);
    assert.equal(trash['n-b.jpg'], handledToo);
    assert.equal(trash['h-a.jpg'], groups[1][0]);
    assert.equal(Object.values(trash).includes(refused), false);
    assert.equal(existsSync(handledToo), false);
    assert.equal(existsSync(groups[1][0]), false);

    // The list: the refused photo stays, still selected, beside its unselected partner; the
    // second group lost a photo and, left with one, went.
    const shown = await cards();
    assert.equal(shown.length, 1, 'one group is left');
    assert.deepEqual(new Map(shown[0]), new Map([[refused, true], [spare, false]]));
    assert.equal(await selectionCount(app), '1');
    await app.screenshotBothThemes('line-break-listed');
  } finally {
    execFileSync('chattr', ['-i', locked], { stdio: 'ignore' });
  }
});

test('a move into a folder with a same-named file takes the next free name', async () => {
  const folder = join(app.home, 'move');
  const groups = makeExactGroups(folder, [['one/m.jpg', 'two/m.jpg'], ['n-a.jpg', 'n-b.jpg']]);
  const target = join(app.home, 'moved');
  mkdirSync(target, { recursive: true });
  writeFileSync(join(target, 'm.jpg'), 'already here');
  const before = snapshot(groups.flat());
  await scanThroughBridge(app, folder, { similar: false });
  await openResults(app, 2);
  const moving = groups[0][0];
  await clickCheckbox(app, moving);
  await waitForCount(app, 1);

  // Confirmed, then the folder dialog cancelled: nothing happens.
  app.writeDialogAnswers([null]);
  await app.$('#btn-move-selected').click();
  await waitShown('#action-modal');
  assert.deepEqual(await modalTexts('action-modal'), {
    title: 'Move this photo?',
    text: 'Selected photos will be moved to the folder you choose.',
    html: 'Selected photos will be moved to the folder you choose.',
    yes: 'Choose Folder',
  });
  await app.screenshotBothThemes('move-modal');
  await app.$('#btn-action-yes').click();
  await app.browser.waitUntil(async () => app.pendingDialogAnswers().length === 0, { timeout: 5000 });
  await waitShown('#action-modal', false);
  assert.equal(await app.isShown('#progress-modal'), false);
  assert.ok(existsSync(moving));
  assert.equal(await selectionCount(app), '1');

  app.writeDialogAnswers([target]);
  await app.$('#btn-move-selected').click();
  await waitShown('#action-modal');
  await app.$('#btn-action-yes').click();
  await app.browser.waitUntil(async () => (await shownCards(app)).length === 1, { timeout: 20000, timeoutMsg: 'the moved group stayed listed' });

  assert.equal(readFileSync(join(target, 'm.jpg'), 'utf8'), 'already here', 'nothing was overwritten');
  assert.ok(readFileSync(join(target, 'm_1.jpg')).equals(before.get(moving)), 'the moved file took the next free name');
  assert.equal(existsSync(moving), false);
  assertUntouched(new Map([...before].filter(([p]) => p !== moving)));
  assert.equal(await selectionCount(app), '0');

  const history = await historyRows('Moved 1 file');
  const shortTarget = target.length > 30 ? `...${target.slice(-27)}` : target;
  assert.equal(history[0].text, `Moved 1 file → ${shortTarget} · System Scan · Exact`);
});

test('the progress modal in both themes', async () => {
  await app.$('#nav-results').click();
  await app.execute(() => {
    document.getElementById('progress-modal-title').textContent = 'Moving to Recycle Bin...';
    document.getElementById('progress-count').textContent = '120 of 300';
    document.getElementById('progress-bar').style.width = '40%';
    document.getElementById('progress-filename').textContent = 'Processing 120 files...';
    document.getElementById('progress-modal').classList.remove('hidden');
  });
  await app.screenshotBothThemes('progress-modal');
  await app.execute(() => document.getElementById('progress-modal').classList.add('hidden'));
});
