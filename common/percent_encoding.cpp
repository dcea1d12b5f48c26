/*
 * Turns a byte into "%XX" through a digit table, so 0x2F becomes "%2F", and maps a digit character
 * of either case back to 0 to 15.
 */
#include "common/percent_encoding.h"

namespace nubrik {

void AppendPercentEncoded(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace nubrik
