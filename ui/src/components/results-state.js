// State of the Results view shared by its modules and by the selection screen, and the hooks
// through which the selection screen takes part in the list (see "Results seams" in ui/README.md).

export const resultsState = {
  resultGroups: [], // DuplicateGroup objects in the current sort, each with `_wastedCache`
  photoIndex: new Map(), // path → the photo object inside resultGroups
  deliveryPositions: new Map(), // group object → its position in the last load's answer
  displaySize: 144, // side of a photo frame in pixels
};

const noop = () => {};

export const selectionHooks = {
  refreshSelection: noop, // recount, toolbar state and repaint of the rendered cards
  isBulkMode: () => false, // while true the per-group "Select All But One" buttons are disabled
  clearBulkMode: noop, // every opening of the view ends bulk mode
  onCheckboxClick: noop, // ({ event, card, path, photo, groupIndex }) after the default is suppressed
  onAutoSelectClick: noop, // ({ event, button, groupIndex, group })
};

// The selection screen hands in its functions; missing ones keep their defaults.
export function registerSelectionHooks(hooks) {
  for (const [name, fn] of Object.entries(hooks)) {
    if (!(name in selectionHooks)) throw new Error(`Unknown selection hook: ${name}`);
    if (typeof fn === 'function') selectionHooks[name] = fn;
  }
}
