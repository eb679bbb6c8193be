// Selection and file actions in the Results view: the footer `action-toolbar`, bulk selection
// (`bulk-select-modal`), the action and progress modals, and the items of the context menu.

export const selectionState = {
  bulkMode: false,
};

// Start-up steps, in their order: the toolbar, the context menu's items, bulk selection.
export function initToolbar() {}

export function initContextMenuItems() {}

export function initBulkSelection() {}
