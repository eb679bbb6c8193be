// The scan screens' pure rules, run in Node: folder covering and merging, labels, the folders of a
// library's photos, shortened paths, library cards, the extraction failure notices and the texts of
// a scan that cannot start.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as p from '../../ui/src/components/scan-paths.js';
import { catalogStartFailureText, scanStartFailureText } from '../../ui/src/components/scan-start-failures.js';

test('a folder covered by a source is refused; sources inside a new folder give way to it', () => {
  const cases = [
    // [sources before, folder added, outcome, sources after]
    [['/photos'], '/photos/2023/', { added: false, covering: '/photos' }, ['/photos']],
    [['/photos'], '/photos/', { added: false, covering: '/photos' }, ['/photos']],
    [['/photos'], '/photos2', { added: true, removed: [] }, ['/photos', '/photos2']],
    [['/x/photos'], '/x/Photos', { added: true, removed: [] }, ['/x/photos', '/x/Photos']],
    [['/p/A', '/q', '/p/B'], '/p', { added: true, removed: ['/p/A', '/p/B'] }, ['/q', '/p']],
    [['/home/me'], '/', { added: true, removed: ['/home/me'] }, ['/']],
    [['/'], '/home', { added: false, covering: '/' }, ['/']],
    [['/a', '/b'], '/b/c', { added: false, covering: '/b' }, ['/a', '/b']],
  ];
  for (const [before, folder, outcome, after] of cases) {
    const sources = [...before];
    assert.deepEqual(p.addSource(sources, folder), outcome, `${before} + ${folder}`);
    assert.deepEqual(sources, after, `${before} + ${folder}`);
  }
});

test('labels and names of the scanning screen', () => {
  assert.equal(p.sourcesLabel(['/d/Photos', '/']), 'Scanning: Photos, /');
  assert.equal(p.sourcesLabel(['/d/A', '/d/B', '/d/C']), 'Scanning: A + 2 more');
  assert.equal(p.sourcesLabel(['/d/A/']), 'Scanning: /d/A/');
  assert.equal(p.lastComponent('/d/e/f'), 'f');
});

test('the folders of extracted photo paths, once each, in order', () => {
  assert.deepEqual(p.foldersOfPaths(['/Pics/a.jpg', '/Pics/b.jpg', '/Pics/Sub/c.jpg', '/top.jpg', 'bare.jpg']), [
    '/Pics',
    '/Pics/Sub',
  ]);
});

test('long paths keep their last three parts', () => {
  assert.equal(p.shortenPath('/home/me/Pictures/Lightroom/Main.lrcat'), '.../Pictures/Lightroom/Main.lrcat');
  assert.equal(p.shortenPath('/Main.lrcat'), '/Main.lrcat');
  assert.equal(p.shortenPath('/a/Main.lrcat'), '/a/Main.lrcat');
});

test('library cards: overrides win, a card with a path is ready, missing entries take their label', async () => {
  globalThis.window = {};
  const { libraryCards, extractionFailureNotice } = await import('../../ui/src/screens/library-scan.js');
  const cards = libraryCards(
    [
      { library_type: 'lightroom_cc', name: 'Adobe Lightroom CC', path: '/l/Adobe/Lightroom CC', detected: false },
      { library_type: 'windows_photos', name: 'Windows Photos', path: '', detected: true },
    ],
    { windows_photos: '/custom/photos' },
  );
  assert.deepEqual(
    cards.map((c) => [c.library_type, c.name, c.path, c.detected, c.isOverridden]),
    [
      ['lightroom_classic', 'Adobe Lightroom Classic', '', false, false],
      ['lightroom_cc', 'Adobe Lightroom CC', '/l/Adobe/Lightroom CC', true, false],
      ['windows_photos', 'Windows Photos', '/custom/photos', true, true],
    ],
  );

  const failed = (text) => ['error', 'Scan Failed', text];
  const notices = [
    ['Windows Photos database is empty (4KB). Database: x', ['info', 'No Photos in This Library', /^Windows 11 Photos app stores photos in OneDrive cloud/]],
    ['x: database is locked', failed('The library database is locked. Please close the application (Lightroom, Photos) and try again.')],
    ['Database is locked. Please close the application and try again.', failed('Failed to scan library: Database is locked. Please close the application and try again.')],
    ['Windows Photos database not found. Searched: a, b', failed('Library database not found. The library may have been moved or deleted.')],
    ['no such table: Folder', failed('Unable to read library format. The database structure may be incompatible.')],
  ];
  for (const [failure, [kind, title, text]] of notices) {
    const got = extractionFailureNotice(failure);
    assert.deepEqual(got.slice(0, 2), [kind, title], failure);
    if (text instanceof RegExp) assert.match(got[2], text, failure);
    else assert.equal(got[2], text, failure);
  }
});

test('a scan that cannot start: advice only where it can be the cause', () => {
  const waiting = 'The library was found damaged and is set aside as soon as the tasks still using it end; try again.';
  const cases = [
    // [failure, System Scan text, catalog scan text]
    [
      'database is locked',
      'Unable to start scan: database is locked. Please check database permissions or restart the application.',
      'Unable to start catalog scan: database is locked. Please check that the catalog is accessible.',
    ],
    [waiting, `Unable to start scan: ${waiting}`, `Unable to start catalog scan: ${waiting}`],
  ];
  for (const [failure, scan, catalog] of cases) {
    assert.equal(scanStartFailureText(failure), scan);
    assert.equal(catalogStartFailureText(failure), catalog);
  }
});
