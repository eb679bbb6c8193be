// Page-wide scan state, one instance for the life of the page. The System Scan screen owns it;
// the scan flows, the Library Scan hand-over and the Results view read and set it.
export const scanState = {
  scanSources: [], // the System Scan's folders, in the order they were added
  currentThreshold: 9, // similarity level 1..13 sent by the System Scan flow
  currentScanMode: 'similar', // mode of the scan being started: "similar" or "exact"
  scanTypeOverride: null, // scan type sent instead of "system_scan" (a library kind after a hand-over)
  scanInProgress: false, // a flow owns the scanning screen
  cancelRequested: false, // Cancel Scan was pressed in the running flow
};
