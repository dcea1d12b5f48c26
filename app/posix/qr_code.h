// An address as a QR code on a text console, for a phone to scan.
#pragma once

#include <string>
#include <vector>

namespace nubrik {

// `text` as a QR code, one string per line: each character stands for two
// modules, one above the other, drawn with the Unicode half blocks. Light
// modules are drawn and dark ones left blank, as on a terminal with light
// text on a dark background, inside a light margin of four modules that
// scanners need. For a terminal (`forTerminal`) each line also sets those
// colours, so the code reads the same under any colour scheme. Empty when
// the text does not fit in a QR code.
std::vector<std::string> QrCodeLines(const std::string& text, bool forTerminal);

}  // namespace nubrik
