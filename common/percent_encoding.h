// The two halves of "%XX": writing a byte in that form and reading a digit
// of it. Addresses, index links, log lines and the lookup's request line all
// escape bytes this way, and the request target and numbers are read back.
#pragma once

#include <string>

namespace nubrik {

// Appends "%" and the byte's two upper-case hexadecimal digits.
void AppendPercentEncoded(std::string& out, unsigned char byte);

// The value of a hexadecimal digit of either case, or -1.
int HexDigitValue(char c);

}  // namespace nubrik
