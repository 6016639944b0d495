// Update sequence of one rewritable drive, the current target gDevId, under either rule set.
#pragma once

// The operator declined (the value of the box's No).
constexpr int kRwDeclined = 7;

// 0 updated; -1 stop the whole run; 1 this drive not updated; kRwDeclined the operator declined (Win32
// rules); another value: the region check's result.
int UpdateDvdrw();
