#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "platform/text.h"

namespace nubrik::platform {

std::size_t CharLengthAt(std::string_view, std::size_t) {
  // UTF-8 and the other POSIX encodings never put "/" inside a multibyte
  // character, so a byte scan is exact.
  return 1;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  std::mbstate_t stateA{};
  std::mbstate_t stateB{};
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    wchar_t wideA = 0;
    wchar_t wideB = 0;
    std::size_t lengthA = std::mbrtowc(&wideA, a.data() + i, a.size() - i, &stateA);
    std::size_t lengthB = std::mbrtowc(&wideB, b.data() + j, b.size() - j, &stateB);
    bool validA =
        lengthA != static_cast<std::size_t>(-1) && lengthA != static_cast<std::size_t>(-2);
    bool validB =
        lengthB != static_cast<std::size_t>(-1) && lengthB != static_cast<std::size_t>(-2);
    if (!validA || !validB) {
      // Bytes that are no character of the locale compare as they are.
      if (a[i] != b[j]) return false;
      stateA = std::mbstate_t{};
      stateB = std::mbstate_t{};
      ++i;
      ++j;
      continue;
    }
    if (lengthA == 0) lengthA = 1;  // an embedded NUL
    if (lengthB == 0) lengthB = 1;
    if (std::towlower(static_cast<wint_t>(wideA)) != std::towlower(static_cast<wint_t>(wideB))) {
      return false;
    }
    i += lengthA;
    j += lengthB;
  }
  return i == a.size() && j == b.size();
}

std::string CaseFoldKey(std::string_view text) {
  // The text is decoded as EqualIgnoringCase decodes it, and each step gives
  // one token: a character's lower case, or a byte that is no character. When
  // two texts compare equal their steps pair up one to one with equal tokens
  // (in UTF-8 and single-byte encodings a byte that starts a character in one
  // text and is compared as a bare byte against the other can never lead to
  // equality), so the token sequences are equal. The tokens are written
  // prefix-free: ASCII as itself, other characters as 0xFE and four bytes,
  // bare bytes as 0xFF and the byte.
  std::string key;
  key.reserve(text.size());
  std::mbstate_t state{};
  std::size_t i = 0;
  while (i < text.size()) {
    wchar_t wide = 0;
    std::size_t length = std::mbrtowc(&wide, text.data() + i, text.size() - i, &state);
    if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
      key += '\xFF';
      key += text[i];
      state = std::mbstate_t{};
      ++i;
      continue;
    }
    if (length == 0) length = 1;  // an embedded NUL
    const auto folded = static_cast<std::uint32_t>(std::towlower(static_cast<wint_t>(wide)));
    if (folded < 0x80) {
      key += static_cast<char>(folded);
    } else {
      key += '\xFE';
      for (int shift = 24; shift >= 0; shift -= 8) key += static_cast<char>(folded >> shift);
    }
    i += length;
  }
  return key;
}

// POSIX systems take and give file names in UTF-8 (the locale's encoding is
// assumed to be it), so the names are already in the form browsers send.
std::string AnsiToUtf8(std::string_view text) { return std::string(text); }

// Only the character classes: numbers keep their "." whatever the locale.
void UseUserLocale() { std::setlocale(LC_CTYPE, ""); }

}  // namespace nubrik::platform
