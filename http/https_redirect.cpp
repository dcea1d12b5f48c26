/*
 * Decides whether a plain request is sent on to HTTPS and builds the address it is sent to.
 * RedirectsToHttps has IsPublicPeer turn the peer's text into numbers, first as dotted IPv4, then
 * as eight IPv6 groups, and compare them with the reserved ranges. HttpsLocation works apart from
 * that, on the origin and target alone. Nothing here keeps state between calls.
 */
#include "http/https_redirect.h"

#include <array>
#include <cstdint>
#include <optional>

#include "common/plain_numbers.h"

namespace nubrik::http {
namespace {

bool InRange(std::uint32_t value, std::uint32_t start, int bits) {
  // Shifting a 32-bit value by 32 is undefined, hence the case for 0 bits. With 10 bits the mask
  // is 0xFFC00000; `start` must have no bits outside the mask, or nothing matches.
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (value & mask) == start;
}

bool IsPublicIPv4(std::uint32_t value) {
  struct Range {
    std::uint32_t start;
    int bits;
  };
  constexpr Range kNotPublic[] = {
      {0x00000000, 8},   // 0.0.0.0/8, "this network"
      {0x0A000000, 8},   // 10/8
      {0x64400000, 10},  // 100.64/10, the carrier's NAT
      {0x7F000000, 8},   // 127/8, loopback
      {0xA9FE0000, 16},  // 169.254/16, link-local
      {0xAC100000, 12},  // 172.16/12
      {0xC0A80000, 16},  // 192.168/16
  };
  for (const Range& range : kNotPublic) {
    if (InRange(value, range.start, range.bits)) return false;
  }
  return true;
}

// Eight groups of one to four hexadecimal digits, as the server writes a
// peer.
std::optional<std::array<std::uint16_t, 8>> ReadIPv6Groups(std::string_view text) {
  std::array<std::uint16_t, 8> groups{};
  std::size_t at = 0;
  for (int i = 0; i < 8; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != ':') return std::nullopt;
      ++at;
    }
    std::uint32_t value = 0;
    int digits = 0;
    for (; at < text.size() && text[at] != ':'; ++at, ++digits) {
      const char c = text[at];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else {
        return std::nullopt;
      }
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    // Refuses the short form "::1" too, whose first group has no digits. An overlong group may
    // have wrapped `value`, but it is dropped here before use.
    if (digits < 1 || digits > 4) return std::nullopt;
    groups[i] = static_cast<std::uint16_t>(value);
  }
  // A ninth group or a trailing colon leaves text unread.
  if (at != text.size()) return std::nullopt;
  return groups;
}

bool IsPublicIPv6(const std::array<std::uint16_t, 8>& g) {
  bool zeroToFive = true;
  for (int i = 0; i < 5; ++i) zeroToFive = zeroToFive && g[i] == 0;
  if (zeroToFive && g[5] == 0xFFFF) {
    return IsPublicIPv4((std::uint32_t{g[6]} << 16) | g[7]);  // ::ffff:a.b.c.d
  }
  if (zeroToFive && g[5] == 0 && g[6] == 0 && g[7] <= 1) return false;  // :: and ::1
  if ((g[0] & 0xFE00) == 0xFC00) return false;                          // fc00::/7
  if ((g[0] & 0xFFC0) == 0xFE80) return false;                          // fe80::/10
  return true;
}

// "%" passes, so escapes already in the target are not encoded twice; CR and LF do not, so they
// cannot end the header line.
bool KeptInLocation(unsigned char c) { return c > 0x20 && c < 0x7F; }

}  // namespace

bool IsPublicPeer(std::string_view peer) {
  if (const auto quad = ReadPlainDottedQuad(peer)) return IsPublicIPv4(quad->value);
  if (const auto groups = ReadIPv6Groups(peer)) return IsPublicIPv6(*groups);
  return false;
}

bool RedirectsToHttps(const RequestInfo& request) {
  return !request.Secure && IsPublicPeer(request.PeerAddress) &&
         !std::string_view(request.DocumentPath).starts_with(kAcmeChallengePath);
}

std::string HttpsLocation(std::string_view origin, std::string_view target) {
  std::string_view path = target;
  if (const std::size_t scheme = target.find("://"); scheme != std::string_view::npos) {
    const std::size_t slash = target.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  // Without a leading slash the text would run on from the origin's host or port.
  if (path.empty() || path.front() != '/') path = "/";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string location(origin);
  for (const char c : path) {
    // Where char is signed, a byte such as 0xE9 would be negative and index outside kHex;
    // unsigned, it gives "%E9".
    const auto byte = static_cast<unsigned char>(c);
    if (KeptInLocation(byte)) {
      location += c;
    } else {
      location += '%';
      location += kHex[byte >> 4];
      location += kHex[byte & 15];
    }
  }
  return location;
}

}  // namespace nubrik::http
