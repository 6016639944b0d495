// SPDX-License-Identifier: MIT
// Console output and message boxes.
#pragma once
#include <cstdarg>

// Shared output text: each operation formats a line into it (replacing what was there) and prints it.
extern char* gOutStr;

// Formats into gOutStr; the text grows as needed.
void FormatOut(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void FormatOutV(const char* fmt, va_list ap);
// Formats into gOutStr and prints it.
void PrintFormatted(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes the text unchanged to standard output (as the argument of "%s": a % sign stays a % sign).
void PrintOut(const char* text);

// Shows a modal box captioned "FWTOOL". flags 1, 2, 16, 17 or 18; returns the button, 0 when no box.
int ShowMsgBox(const char* text, int flags);

// Formats the file-error text of a cause code (1..14) into gOutStr; other causes leave it unchanged.
void FileExcMsg(int cause);

void ResetConsoleState();
