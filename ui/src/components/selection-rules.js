// The bulk selection rules: which photo of a group is kept and which are marked. The backend
// marks the same photos in the library; both must agree photo for photo, so every key is compared
// as an exact unsigned integer (BigInt) and every sort is stable.

export const BULK_RULES = ['keep-oldest', 'keep-newest', 'keep-largest', 'keep-highest-res', 'keep-lowest-res'];

const U64_MAX = (1n << 64n) - 1n;

const big = (value) => BigInt(Math.trunc(Number(value) || 0));

// When the photo was taken, else when its file was created; null when neither is known. A date of
// 0 is a date.
function photoDate(photo) {
  if (photo.date_taken != null) return big(photo.date_taken);
  if (photo.date_created != null) return big(photo.date_created);
  return null;
}

const pixels = (photo) => big(photo.width) * big(photo.height);

// rule → [key of a photo, descending?]. Undated photos come last under both date rules.
const RULES = {
  'keep-oldest': [(p) => photoDate(p) ?? U64_MAX, false],
  'keep-newest': [(p) => photoDate(p) ?? 0n, true],
  'keep-largest': [(p) => big(p.size), true],
  'keep-smallest': [(p) => big(p.size), false],
  'keep-highest-res': [pixels, true],
  'keep-lowest-res': [pixels, false],
};

// A copy of `photos` ordered by the rule, the photo to keep first. Equal keys keep their order;
// an unknown rule leaves the order as given.
export function orderByRule(photos, rule) {
  const copy = [...photos];
  const entry = Object.hasOwn(RULES, rule) ? RULES[rule] : null;
  if (!entry) return copy;
  const [key, descending] = entry;
  const keyed = copy.map((photo, position) => ({ photo, position, key: key(photo) }));
  keyed.sort((a, b) => {
    if (a.key !== b.key) return (a.key < b.key) !== descending ? -1 : 1;
    return a.position - b.position;
  });
  return keyed.map((k) => k.photo);
}

// The photos the rule marks, group by group: every photo of a group of two or more but the kept one.
export function photosToMark(groups, rule) {
  const marked = [];
  for (const group of groups) {
    if (!group.photos || group.photos.length < 2) continue;
    marked.push(...orderByRule(group.photos, rule).slice(1));
  }
  return marked;
}

// Sets every photo's `selected` as the rule decides (everything else unmarked); answers how many
// were marked.
export function applyRuleLocally(groups, rule) {
  for (const group of groups) for (const photo of group.photos ?? []) photo.selected = false;
  const marked = photosToMark(groups, rule);
  for (const photo of marked) photo.selected = true;
  return marked.length;
}

// The photo that "Select All But One" keeps: the largest file, the first of equal largest.
export function largestPhoto(photos) {
  let kept = null;
  for (const photo of photos) if (!kept || big(photo.size) > big(kept.size)) kept = photo;
  return kept;
}
