// The page's preferences in the web view's local storage: six keys, nothing else. Every read
// goes through `readStored`, which gives the key's default for an absent value, for stored JSON
// that does not parse, and for a value outside what the key allows.

export const STORAGE_KEYS = Object.freeze({
  sources: 'qh_sources',
  threshold: 'qh_threshold',
  theme: 'qh_theme',
  sortPreference: 'qh_sort_preference',
  thumbnailSize: 'qh_thumbnail_size',
  libraryPathOverrides: 'qh_library_path_overrides',
});

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// Per key: how the stored text becomes a value (undefined = absent) and how a value is stored.
const CODECS = {
  qh_sources: {
    fallback: () => [],
    decode: (text) => {
      const list = JSON.parse(text);
      return Array.isArray(list) ? list.filter((p) => typeof p === 'string') : undefined;
    },
    encode: (list) => JSON.stringify(list),
  },
  qh_threshold: {
    fallback: () => 9,
    decode: (text) => {
      const level = Number.parseInt(text, 10);
      return Number.isInteger(level) && level >= 1 && level <= 13 ? level : undefined;
    },
    encode: (level) => String(Math.trunc(level)),
  },
  qh_theme: {
    fallback: () => 'dark',
    decode: (text) => (text === 'light' || text === 'dark' ? text : undefined),
    encode: String,
  },
  qh_sort_preference: {
    fallback: () => 'default',
    decode: (text) => text,  // an unknown value is the Results view's to handle
    encode: String,
  },
  qh_thumbnail_size: {
    fallback: () => 144,
    decode: (text) => (['96', '120', '144', '300'].includes(text) ? Number(text) : undefined),
    encode: (size) => String(size),
  },
  qh_library_path_overrides: {
    fallback: () => ({}),
    decode: (text) => {
      const map = JSON.parse(text);
      return isPlainObject(map) ? map : undefined;
    },
    encode: (map) => JSON.stringify(map),
  },
};

function codec(key) {
  const c = CODECS[key];
  if (!c) throw new Error(`Not a preference key: ${key}`);
  return c;
}

// The raw stored text, or null when absent or when storage cannot be read.
export function readRaw(key) {
  codec(key);
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

// The key's value, or its default when it is absent or unreadable.
export function readStored(key) {
  const c = codec(key);
  const text = readRaw(key);
  if (text !== null) {
    try {
      const value = c.decode(text);
      if (value !== undefined) return value;
    } catch {
      // stored JSON that does not parse counts as absent
    }
  }
  return c.fallback();
}

export function writeStored(key, value) {
  const text = codec(key).encode(value);
  try {
    window.localStorage.setItem(key, text);
  } catch (error) {
    console.error('Could not store preference', key, error);
  }
}
