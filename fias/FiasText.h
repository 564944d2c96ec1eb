#pragma once
// Thread-safety: any thread (pure functions).

#include <string>
#include <string_view>

// A record's bytes on the wire (the site's code page: GBK, or UTF-8) as UTF-8 text. Bytes that
// are not valid in the code page become "?", so that nothing undecodable reaches the records.
std::string fiasDecode(std::string_view bytes, bool utf8);
// UTF-8 text as bytes in the site's code page; a character GBK lacks becomes "?".
std::string fiasEncode(std::string_view text, bool utf8);
// At most `count` characters of UTF-8 text (CT holds at most 40).
std::string firstCharacters(std::string_view text, std::size_t count);
