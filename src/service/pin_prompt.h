// Console PIN prompt: reads one line from standard input without echo.
#pragma once

#include "secret_text.h"

// The longest PIN text returned, in characters.
inline constexpr std::size_t kPromptPinMaxLength = 31;

// Prints "请输入<label>PIN：" (firstPrompt non-zero) or "请再次输入<label>PIN："
// on standard output, reads one line of at most 31 characters from standard
// input with echo and canonical mode off, prints a line end, and restores
// the terminal. The line end is not part of the result; what is left of a
// longer line stays unread. When standard input is not a terminal the line
// is read the same way, with no terminal settings touched. Null at end of
// input before any character, on a read error, or when out of memory.
SecretText readPinFromTerminal(const char *label, int firstPrompt);
