#pragma once
// Thread-safety: libFuzzer calls the targets on one thread; these are called from it.

#include <string>
#include <string_view>

// Ends the fuzz run with a finding: "TARGET: WHAT: DETAIL" on standard error, then abort, so that
// libFuzzer saves the input that led here.
[[noreturn]] void fuzzFinding(const char* target, const char* what, std::string_view detail);

// A new scratch folder (with its trailing separator) named PREFIX-XXXXXX, on a memory file system
// where there is one: the log and the records write for every input.
std::string makeScratchFolder(const char* target, const char* prefix);
