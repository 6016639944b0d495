// Update sequence of one rewritable drive, the current target gDevId.
#pragma once

// 0 updated; -1 stop the whole run; 1 this drive not updated; 7 the operator declined;
// another value: the region check's result.
int UpdateDvdrw();
// The sequence under the real-mode rules: 0 updated, -1 stop the whole run, 1 this drive not updated,
// or the region check's result.
int UpdateDvdrwRealMode();
