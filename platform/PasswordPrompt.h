#pragma once
// Thread-safety: the main thread (it changes the terminal's settings while it reads).

#include <optional>
#include <string>

// Reads one line from standard input. On a terminal, `prompt` goes to standard error and the
// typed characters are not echoed (the terminal's settings are restored afterwards, also when
// reading fails). Nothing when the input has ended before a line began.
std::optional<std::string> readPasswordLine(const std::string& prompt);

// Whether standard input is a terminal.
bool inputIsTerminal();
