#include <windows.h>

#include <clocale>

#include "platform/text.h"

namespace nubrik::platform {

std::size_t CharLengthAt(std::string_view text, std::size_t position) {
  // A lead byte at the very end has no trail byte: it stands alone.
  if (position + 1 < text.size() && ::IsDBCSLeadByte(static_cast<BYTE>(text[position]))) return 2;
  return 1;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  // CompareStringA gives no weight to NUL and other control characters, so
  // "a\1b" and "a\2b" would be equal; control bytes must match exactly. They
  // are never the trail byte of a double-byte character, so the byte test is
  // exact.
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if ((x < 0x20 || x == 0x7F || y < 0x20 || y == 0x7F) && x != y) return false;
  }
  return ::CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(),
                          static_cast<int>(a.size()), b.data(),
                          static_cast<int>(b.size())) == CSTR_EQUAL;
}

std::string CaseFoldKey(std::string_view text) {
  // The comparison's own sort key: the system documents that two sort keys
  // compare as CompareStringA compares the texts under the same flags, so
  // texts it finds equal have equal keys, down to the characters that code
  // page 932 encodes twice (NEC and IBM extensions) and whatever else the
  // locale weighs alike.
  if (text.empty() || text.size() > 0x7FFFFFFF) return std::string();
  constexpr DWORD kFlags = LCMAP_SORTKEY | NORM_IGNORECASE;
  const int length = static_cast<int>(text.size());
  const int size = ::LCMapStringA(LOCALE_USER_DEFAULT, kFlags, text.data(), length, nullptr, 0);
  if (size <= 0) return std::string();
  std::string key(static_cast<std::size_t>(size), '\0');
  if (::LCMapStringA(LOCALE_USER_DEFAULT, kFlags, text.data(), length,
                     reinterpret_cast<LPSTR>(key.data()), size) != size) {
    return std::string();
  }
  return key;
}

// The C runtime follows the user's ANSI code page; comparisons above use the
// user locale directly.
void UseUserLocale() { std::setlocale(LC_CTYPE, ""); }

}  // namespace nubrik::platform
