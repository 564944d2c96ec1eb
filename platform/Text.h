#pragma once
// Thread-safety: any thread.

#include <string_view>

// Equal regardless of ASCII letter case (INI names, XML attribute names, "True"); other bytes,
// Chinese text included, must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// The value of one hexadecimal digit ('0'-'9', 'a'-'f', 'A'-'F'); -1 for any other character.
int hexDigitValue(char c);
