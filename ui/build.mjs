// Builds the page into one folder whose files become the program's embedded asset table:
// /index.html, the bundled script and style sheet, the logo and the web fonts, under the
// fixed names the markup and the style sheet refer to.
// Usage: node build.mjs --out DIR [--modules NODE_MODULES_DIR]
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { faces, subsetRanges } from './fonts.mjs';

const here = dirname(fileURLToPath(import.meta.url));

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const out = resolve(option('--out', join(here, 'dist')));
const modules = resolve(option('--modules', join(here, 'node_modules')));
const assets = join(out, 'assets');
// esbuild is loaded from the given node_modules, which the build keeps in its own folder.
const { build } = (await import(pathToFileURL(join(modules, 'esbuild/lib/main.js')).href)).default;

const names = {
  script: 'index-g1xGSvxD.js',
  styles: 'index-6id12LH0.css',
  logo: 'logo-Bfx1S72p.png',
};

function fontFile(family, subset, weight, tag, ext) {
  return `${family.toLowerCase()}-${subset}-${weight}-normal-${tag}.${ext}`;
}

function fontFaces() {
  return faces
    .map(([family, weight, subset, tag2, tag1]) =>
      [
        '@font-face{',
        `font-family:${family};font-style:normal;font-display:swap;font-weight:${weight};`,
        `src:url(/assets/${fontFile(family, subset, weight, tag2, 'woff2')}) format("woff2"),`,
        `url(/assets/${fontFile(family, subset, weight, tag1, 'woff')}) format("woff");`,
        `unicode-range:${subsetRanges[subset]}}`,
      ].join(''),
    )
    .join('\n');
}

rmSync(out, { recursive: true, force: true });
mkdirSync(assets, { recursive: true });

await build({
  entryPoints: [join(here, 'src/main.js')],
  outfile: join(assets, names.script),
  bundle: true,
  format: 'esm',
  minify: true,
  target: 'es2022',
  legalComments: 'none',
  logLevel: 'warning',
});

const css = await build({
  entryPoints: [join(here, 'styles/index.css')],
  bundle: true,
  minify: true,
  write: false,
  external: ['/assets/*'],
  logLevel: 'warning',
});
writeFileSync(join(assets, names.styles), fontFaces() + '\n' + css.outputFiles[0].text);

for (const [family, weight, subset, tag2, tag1] of faces) {
  const from = join(modules, '@fontsource', family.toLowerCase(), 'files');
  for (const [tag, ext] of [
    [tag2, 'woff2'],
    [tag1, 'woff'],
  ]) {
    const source = join(from, `${family.toLowerCase()}-${subset}-${weight}-normal.${ext}`);
    copyFileSync(source, join(assets, fontFile(family, subset, weight, tag, ext)));
  }
}

copyFileSync(join(here, 'public/logo.png'), join(assets, names.logo));
writeFileSync(join(out, 'index.html'), readFileSync(join(here, 'index.html')));
