/*
 * Treats the ANSI charset as UTF-8, so converting is copying and only the exact variant validates.
 */
#include "platform/code_page.h"

namespace nubrik::platform {
namespace {

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    unsigned minimum;
    unsigned value;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, minimum = 0x80, value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, minimum = 0x800, value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, minimum = 0x10000, value = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end fails here, which keeps text[i + k] in bounds.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // E2 82 AC gives 0x2, 0x82, then 0x20AC.
      value = (value << 6) | (next & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. Surrogates are no
    // characters either.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::string Utf8ToAnsi(std::string_view utf8) { return std::string(utf8); }

bool Utf8ToAnsiExact(std::string_view utf8, std::string* ansi) {
  // On failure `*ansi` keeps its old content.
  if (!IsValidUtf8(utf8)) return false;
  ansi->assign(utf8);
  return true;
}

std::string AnsiCharsetName() { return "utf-8"; }

}  // namespace nubrik::platform
