// Message catalogue: the one place where a message id becomes text.
#pragma once

// Shows message id: flags 0 console only; 1 OK/Cancel box; 2 Yes/No box (returns 6 or 7);
// 16, 17, 18 console plus an OK box with error, information or warning icon. Returns the answer,
// 0 when no box could be shown. Under the real-mode rules every call only prints and returns 0.
int ShowMsgId(int id, int flags);

// Told of every message id just before it is shown (with its flags); null when nobody listens. Builds that
// name drives or count questions set it; what is shown does not change.
using MessageObserver = void (*)(int id, int flags);
void SetMessageObserver(MessageObserver observer);

// The unformatted text of message id in the Win32 catalogue (English or code page 932 Japanese).
const char* MessageText(int id, bool japanese);

// Final progress lines of the rewritable transfer in code page 932.
const char* JaProgressComplete();
const char* JaProgressReflash();
