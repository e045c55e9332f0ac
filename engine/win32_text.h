// Text and paths at the Win32 boundary, shared by the platform layer, the
// window and the console tools: UTF-8 inside, UTF-16 at the system calls, and
// code page 936 (named explicitly, whatever the system's ANSI code page) for
// archive names and the window's settings file.
#pragma once

#include <string>
#include <string_view>

namespace pkg::win32 {

// Lenient conversions, for text that is shown or handed to the system: a
// malformed sequence becomes a replacement character (U+FFFD from UTF-8).
std::wstring Utf8ToWide(std::string_view utf8);
// An unpaired surrogate becomes U+FFFD, which has no code page 936 form, so a
// name holding one is refused rather than stored wrongly.
std::string WideToUtf8(std::wstring_view wide);
std::wstring Cp936ToWide(std::string_view cp936);
// A character that code page 936 lacks becomes "?" (or its nearest form), as
// the system's ANSI profile functions would store it on a Chinese system.
std::string WideToCp936(std::wstring_view wide);

// Strict conversions, for archive names: false on a malformed sequence, or
// on a character that code page 936 lacks (no nearest form is taken).
bool TryUtf8ToWide(std::string_view utf8, std::wstring& wide);
bool TryCp936ToWide(std::string_view cp936, std::wstring& wide);
bool TryWideToCp936(std::wstring_view wide, std::string& cp936);

// The form every file call takes: a full path with the \\?\ prefix, so paths
// past MAX_PATH work, after the system has resolved relative parts, forward
// slashes and doubled backslashes the way the plain API would.
std::wstring LongPath(const std::string& path);
// The system's own words for an error code, without the closing full stop.
std::string SystemErrorText(unsigned long code);

}  // namespace pkg::win32
