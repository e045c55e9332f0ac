/*
 * Converts text and paths between narrow strings and the UTF-16 of Windows calls. Every conversion
 * goes through ToWide or FromWide, and the flags and the usedDefault pointer passed to them decide
 * whether bad text is replaced or refused. LongPath and SystemErrorText build on the lenient UTF-8
 * pair.
 */
#include "win32_text.h"

#include <windows.h>

#include <cstdio>

namespace pkg::win32 {

namespace {

constexpr UINT kCodePage936 = 936;

// flags: MB_ERR_INVALID_CHARS makes a malformed sequence fail the conversion.
bool ToWide(UINT codePage, DWORD flags, std::string_view s, std::wstring& w) {
  w.clear();
  // Zero length must be caught first: the system call treats it as an error, while an empty text
  // is a valid conversion.
  if (s.empty()) return true;
  const int n =
      MultiByteToWideChar(codePage, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return false;
  w.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(codePage, flags, s.data(), static_cast<int>(s.size()), w.data(), n);
  return true;
}

// usedDefault, when given (never for UTF-8), makes a character without a form
// in codePage fail the conversion.
bool FromWide(UINT codePage, DWORD flags, std::wstring_view w, std::string& s, BOOL* usedDefault) {
  s.clear();
  if (w.empty()) return true;
  const int n = WideCharToMultiByte(codePage, flags, w.data(), static_cast<int>(w.size()), nullptr,
                                    0, nullptr, usedDefault);
  if (n <= 0 || (usedDefault && *usedDefault)) return false;
  s.resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(codePage, flags, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      usedDefault);
  return !(usedDefault && *usedDefault);
}

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) {
  std::wstring w;
  // The result is ignored: should the conversion fail, w is left empty.
  ToWide(CP_UTF8, 0, utf8, w);
  return w;
}

std::string WideToUtf8(std::wstring_view wide) {
  std::string s;
  FromWide(CP_UTF8, 0, wide, s, nullptr);
  return s;
}

std::wstring Cp936ToWide(std::string_view cp936) {
  std::wstring w;
  ToWide(kCodePage936, 0, cp936, w);
  return w;
}

std::string WideToCp936(std::wstring_view wide) {
  std::string s;
  FromWide(kCodePage936, 0, wide, s, nullptr);
  return s;
}

bool TryUtf8ToWide(std::string_view utf8, std::wstring& wide) {
  return ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, wide);
}

bool TryCp936ToWide(std::string_view cp936, std::wstring& wide) {
  return ToWide(kCodePage936, MB_ERR_INVALID_CHARS, cp936, wide);
}

bool TryWideToCp936(std::wstring_view wide, std::string& cp936) {
  BOOL usedDefault = FALSE;
  // Without WC_NO_BEST_FIT_CHARS a lookalike character could be stored without usedDefault being
  // set, and a name would silently change.
  return FromWide(kCodePage936, WC_NO_BEST_FIT_CHARS, wide, cp936, &usedDefault);
}

std::wstring LongPath(const std::string& path) {
  const std::wstring w = Utf8ToWide(path);
  if (w.empty()) return w;
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  // The size query counts the terminating null and the second call's result does not, so this cuts
  // the null off: C:\a needs 5, then gives 4.
  full.resize(n);
  // These prefixes also begin with two backslashes, so they are tested before the UNC case, which
  // turns \\server\share into \\?\UNC\server\share.
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string SystemErrorText(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring w = n && text ? std::wstring(text, n) : std::wstring();
  // FormatMessageW allocated this buffer, so it is freed here, once w holds its own copy.
  if (text) LocalFree(text);
  while (!w.empty() &&
         (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' || w.back() == L'.'))
    w.pop_back();
  if (w.empty()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "system error %lu", code);
    return buf;
  }
  return WideToUtf8(w);
}

}  // namespace pkg::win32
