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

// The C runtime follows the user's ANSI code page; comparisons above use the
// user locale directly.
void UseUserLocale() { std::setlocale(LC_CTYPE, ""); }

}  // namespace nubrik::platform
