// Update sequence of one rewritable drive, the current target gDevId, under either rule set.
#pragma once

// 0 updated; -1 stop the whole run; 1 this drive not updated; 7 the operator declined (Win32 rules);
// another value: the region check's result.
// The operator declined (the value of the box's No, kept so the run reads it as before).
constexpr int kRwDeclined = 7;
int UpdateDvdrw();
