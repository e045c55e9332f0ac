#include "name_order.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <utility>

#include "utf8.h"

namespace pkg {
namespace {

struct UpperRow {
  char16_t unit;
  char16_t upper;
};

constexpr UpperRow kUpper[] = {
#include "name_upper_table.inc"
};

constexpr char16_t SearchUpper(char16_t unit) {
  const auto it = std::lower_bound(std::begin(kUpper), std::end(kUpper), unit,
                                   [](const UpperRow& r, char16_t u) { return r.unit < u; });
  return it != std::end(kUpper) && it->unit == unit ? it->upper : unit;
}

// ASCII's upper case, looked up once: names are mostly ASCII.
constexpr auto kAsciiUpper = [] {
  std::array<char16_t, 0x80> upper{};
  for (char16_t u = 0; u < upper.size(); ++u) upper[u] = SearchUpper(u);
  return upper;
}();

// A name as UTF-16 code units; false when it is not UTF-8.
bool ToUnits(std::string_view name, std::u16string& units) {
  if (IsAscii(name)) {
    units.assign(name.begin(), name.end());
    return true;
  }
  std::u32string code;
  if (!DecodeUtf8(name, code)) return false;
  units.clear();
  for (char32_t c : code) {
    if (c < 0x10000) {
      units.push_back(static_cast<char16_t>(c));
    } else {
      c -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  return true;
}

}  // namespace

char16_t UpperCodeUnit(char16_t unit) {
  return unit < kAsciiUpper.size() ? kAsciiUpper[unit] : SearchUpper(unit);
}

bool UpperCaseUnits(std::string_view name, std::u16string& upper) {
  if (!ToUnits(name, upper)) return false;
  for (char16_t& u : upper) u = UpperCodeUnit(u);
  return true;
}

namespace {

char16_t UnitOf(char ascii) {
  return static_cast<unsigned char>(ascii);
}
char16_t UnitOf(char16_t unit) {
  return unit;
}

// The order of NameBefore over two names' code units: UTF-16 ones, or the
// bytes of ASCII names, each of which is one unit.
template <class Units>
bool UnitsBefore(const Units& a, const Units& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = UpperCodeUnit(UnitOf(a[i])), y = UpperCodeUnit(UnitOf(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace

bool NameBefore(std::string_view a, std::string_view b) {
  // ASCII names are compared without converting them.
  if (IsAscii(a) && IsAscii(b)) return UnitsBefore(a, b);
  std::u16string ua, ub;
  const bool okA = ToUnits(a, ua), okB = ToUnits(b, ub);
  if (!okA || !okB) return okA != okB ? okA : a < b;
  return UnitsBefore(ua, ub);
}

void SortByName(std::vector<DirEntry>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& x, const DirEntry& y) { return NameBefore(x.name, y.name); });
}

}  // namespace pkg
