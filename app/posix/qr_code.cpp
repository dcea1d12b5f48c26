#include "app/posix/qr_code.h"

#include <qrencode.h>

#include <memory>

namespace nubrik {
namespace {

constexpr int kQuietZone = 4;

// Indexed by (upper light) * 2 + (lower light).
constexpr const char* kHalfBlocks[] = {" ", "\u2584", "\u2580", "\u2588"};

// Bright white on black, and back to the terminal's own colours.
constexpr const char kLightOnDark[] = "\x1b[97;40m";
constexpr const char kPlainColours[] = "\x1b[0m";

}  // namespace

std::vector<std::string> QrCodeLines(const std::string& text, bool forTerminal) {
  // Error correction level L: the smallest code, plenty for a screen.
  const std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_L), QRcode_free);
  if (!code) return {};
  const int width = code->width;
  const int side = width + 2 * kQuietZone;
  // Inside the margin, the low bit of each module is set for a dark one.
  auto light = [&](int x, int y) {
    x -= kQuietZone;
    y -= kQuietZone;
    if (x < 0 || y < 0 || x >= width || y >= width) return true;
    return (code->data[y * width + x] & 1) == 0;
  };
  std::vector<std::string> lines;
  for (int y = 0; y < side; y += 2) {
    std::string line = forTerminal ? kLightOnDark : "";
    for (int x = 0; x < side; ++x) {
      // Below the last row of an odd count there is nothing to draw.
      const bool lower = y + 1 < side && light(x, y + 1);
      line += kHalfBlocks[(light(x, y) ? 2 : 0) + (lower ? 1 : 0)];
    }
    if (forTerminal) line += kPlainColours;
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace nubrik
