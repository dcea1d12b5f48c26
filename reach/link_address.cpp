#include "reach/link_address.h"

#include "common/plain_numbers.h"
#include "common/port_number.h"
#include "platform/socket.h"
#include "reach/address_lookup.h"

namespace nubrik {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetterOrDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// Four parts from 0 to 255 in plain decimal. Leading zeros are refused:
// browsers read such a part as octal and would go to another address.
bool IsPlainDottedQuad(std::string_view text) {
  const auto quad = ReadPlainDottedQuad(text);
  return quad && !quad->leadingZero;
}

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// What a browser takes for a number in a host: decimal digits (octal with a
// leading zero), or "0x" or "0X" with hexadecimal digits or none at all.
bool IsNumberLabel(std::string_view label) {
  if (AllDigits(label)) return true;
  if (label.size() < 2 || label[0] != '0' || (label[1] != 'x' && label[1] != 'X')) return false;
  for (char c : label.substr(2)) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

bool IsHostName(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  std::string_view rest = text;
  std::string_view label;
  while (true) {
    const std::size_t dot = rest.find('.');
    label = rest.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      if (!IsLetterOrDigit(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // A browser takes a host whose last label is a number for an IPv4 address
  // (0x7f000001 is 127.0.0.1, a.0x1 an address that fails): only the plain
  // dotted quad means what it says.
  return !IsNumberLabel(label) || IsPlainDottedQuad(text);
}

}  // namespace

std::optional<ChosenAddress> ParseChosenAddress(std::string_view text) {
  ChosenAddress chosen;
  std::string_view portText;
  bool hasPort = false;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string inside(text.substr(1, close - 1));
    // The system reads the text only up to a NUL; the link would carry all of it.
    if (inside.find('\0') != std::string::npos || !platform::IsIPv6Address(inside)) {
      return std::nullopt;
    }
    chosen.Host = std::string(text.substr(0, close + 1));
    const std::string_view after = text.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      hasPort = true;
      portText = after.substr(1);
    }
  } else {
    const std::size_t colon = text.find(':');
    chosen.Host = std::string(text.substr(0, colon));
    if (!IsHostName(chosen.Host)) return std::nullopt;
    if (colon != std::string_view::npos) {
      hasPort = true;
      portText = text.substr(colon + 1);
    }
  }
  if (hasPort) {
    chosen.Port = ParsePortNumber(portText);
    if (!chosen.Port) return std::nullopt;
  }
  return chosen;
}

bool LinkHostFromEcho(std::string_view chosen, LinkHostSource source) {
  return source == LinkHostSource::kEchoService && !ParseChosenAddress(chosen);
}

LinkAddressResult FindLinkAddress(std::string_view chosen, LinkHostSource source,
                                  std::uint16_t listeningPort) {
  LinkAddressResult result;
  result.FromEchoService = LinkHostFromEcho(chosen, source);
  if (auto address = ParseChosenAddress(chosen)) {
    result.Address = {address->Host, address->Port.value_or(listeningPort)};
    return result;
  }
  result.Address.Port = listeningPort;
  switch (source) {
    case LinkHostSource::kEchoService:
      result.Address.Host = FetchGlobalIP();
      if (!IsIPv4Address(result.Address.Host)) result.Failure = LinkAddressFailure::kLookupFailed;
      break;
    case LinkHostSource::kLan:
      result.Address.Host = platform::DefaultRouteIPv4Address();
      if (result.Address.Host.empty()) result.Failure = LinkAddressFailure::kNoRoute;
      break;
  }
  return result;
}

}  // namespace nubrik
