// Well-formed UTF-8, one character at a time.
//
// utf8Length answers the length of the character that starts at a byte of
// a text when that character is well-formed UTF-8: the shortest form, no
// surrogate (U+D800..U+DFFF), at most U+10FFFF, all of it inside the text;
// 0 when it is not. Text that comes from outside (a log line, a configured
// address) is read with it: the log writes such text into its file as
// UTF-8 whatever its bytes, and the service address is told as text a
// terminal shows.
//
// Threads: any; no state.
#ifndef PLATFORM_UTF8_H
#define PLATFORM_UTF8_H

#include <cstddef>
#include <string_view>

namespace platform {

// The length (1 to 4) of the well-formed character at text[i] (i inside
// the text), or 0.
std::size_t utf8Length(std::string_view text, std::size_t i);

}  // namespace platform

#endif
