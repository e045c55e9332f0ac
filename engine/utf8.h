// UTF-8 decoding and encoding done by the engine itself, for the names and
// texts that the POSIX platform layer (code page 936, letter case), the name
// order and pkgtool work on code point by code point. The Win32 platform
// converts through the system instead (win32_text.h).
#pragma once

#include <string>
#include <string_view>

namespace pkg {

// The code points of in. False on any malformed, overlong, surrogate or cut
// short sequence, and on a code point past U+10FFFF.
bool DecodeUtf8(std::string_view in, std::u32string& out);
// Appends c in one to four bytes. It is not checked: c must be a code point
// as DecodeUtf8 gives them, neither a surrogate nor past U+10FFFF.
void EncodeUtf8(char32_t c, std::string& out);

// Whether every byte of s is ASCII: such a text is the same in UTF-8, in
// code page 936 and, unit for unit, in UTF-16, so most names need no
// conversion.
bool IsAscii(std::string_view s);

}  // namespace pkg
