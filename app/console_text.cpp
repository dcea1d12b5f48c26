/*
 * Copies text for a terminal byte by byte, percent-encoding control characters and looking one
 * byte ahead to recognise the two-byte C1 forms.
 */
#include "app/console_text.h"

#include "common/percent_encoding.h"

namespace nubrik {

void AppendWithControlsEscaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c < 0x20 || c == 0x7F) {
      AppendPercentEncoded(out, c);
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      AppendPercentEncoded(out, c);
      AppendPercentEncoded(out, next);
      // Skips the second byte, which is already written: bytes C2 9B give "%C2%9B", while C2 A9
      // stays raw.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::string WithControlsEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendWithControlsEscaped(out, text);
  return out;
}

}  // namespace nubrik
