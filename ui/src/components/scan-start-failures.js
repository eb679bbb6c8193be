// The message box text when a scan could not start. A library found damaged while other tasks
// still use it is set aside only once they end, and the command that met it answers so with "try
// again": permissions or the catalog are not the cause, so no advice about them is added.

const AWAITING_SET_ASIDE = 'The library was found damaged and is set aside';

const awaitsSetAside = (text) => text.startsWith(AWAITING_SET_ASIDE);

export function scanStartFailureText(failure) {
  const text = String(failure);
  if (awaitsSetAside(text)) return `Unable to start scan: ${text}`;
  return `Unable to start scan: ${text}. Please check database permissions or restart the application.`;
}

export function catalogStartFailureText(failure) {
  const text = String(failure);
  if (awaitsSetAside(text)) return `Unable to start catalog scan: ${text}`;
  return `Unable to start catalog scan: ${text}. Please check that the catalog is accessible.`;
}
