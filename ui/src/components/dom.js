// Small DOM helpers shared by the shell and the screens. Texts from the file system, the library
// or the user always go in through textContent, never as markup.

export const byId = (id) => document.getElementById(id);

// An element given as itself or by its id.
export const element = (target) => (typeof target === 'string' ? byId(target) : target);

export function show(target) {
  element(target)?.classList.remove('hidden');
}

export function hide(target) {
  element(target)?.classList.add('hidden');
}

export function isShown(target) {
  const el = element(target);
  return !!el && !el.classList.contains('hidden');
}

export function setText(target, text) {
  const el = element(target);
  if (el) el.textContent = text == null ? '' : String(text);
}

// Builds an element: make('div', { className: 'row', text: path, title: path, dataset: { path } }, child...).
// `text` is set as plain text; children are elements or texts (texts become text nodes).
export function make(tag, props = {}, ...children) {
  const el = document.createElement(tag);
  const { text, dataset, attrs, ...rest } = props;
  Object.assign(el, rest);
  if (dataset) Object.assign(el.dataset, dataset);
  if (attrs) for (const [name, value] of Object.entries(attrs)) el.setAttribute(name, value);
  if (text != null) el.textContent = String(text);
  for (const child of children) {
    if (child == null) continue;
    el.append(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return el;
}
