// The address that every printed or copied link uses. The user may choose
// it (the Address setting, the console's --address); otherwise the host is
// learnt at start-up and the listening port is used. Both front ends feed
// their input to FindLinkAddress and put its answer into MakeFileURL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubrik {

struct LinkAddress {
  // As it stands in a URL: a host name, a dotted quad or "[IPv6]".
  std::string Host;
  std::uint16_t Port = 80;
  // The first path segment of every link when the run serves behind a
  // secret (common/secret_token.h); empty: none.
  std::string Secret = {};
  // The port answers HTTPS: links are https://.
  bool Https = false;
};

// HOST[:PORT] as the user wrote it.
struct ChosenAddress {
  std::string Host;
  std::optional<std::uint16_t> Port;
};

// Reads HOST[:PORT]. HOST is a host name (labels of letters, digits and "-",
// not at either end, joined by ".", whose last label is no number as
// browsers read one: neither decimal nor "0x" hexadecimal), a dotted quad in
// plain decimal, or an IPv6 address in brackets; PORT is decimal, 1 to 65535.
// Anything else gives nothing: it would make links that lead nowhere, or
// somewhere else.
std::optional<ChosenAddress> ParseChosenAddress(std::string_view text);

// Where the host comes from when none is chosen.
enum class LinkHostSource {
  kEchoService,  // the external IPv4 address, from ServerSettings.GetIPURL
  kLan,          // the address of the interface that carries the default route
};

enum class LinkAddressFailure {
  kNone,
  kLookupFailed,  // the echo service gave no dotted quad
  kNoRoute,       // there is no default route
};

struct LinkAddressResult {
  LinkAddress Address;
  LinkAddressFailure Failure = LinkAddressFailure::kNone;
  // The host is the caller's address as the echo service sees it: the only
  // one that service can check from outside.
  bool FromEchoService = false;
};

// Whether the links' host will be the caller's address as the echo service
// sees it: no usable address is chosen and `source` is the echo service. The
// one rule behind the check from outside and the port mapping alike.
bool LinkHostFromEcho(std::string_view chosen, LinkHostSource source);

// A `chosen` HOST[:PORT] wins and nothing is looked up: links use HOST, and
// PORT or else `listeningPort`. An empty or unreadable `chosen` counts as
// none: then the host is learnt from `source` and links use `listeningPort`.
LinkAddressResult FindLinkAddress(std::string_view chosen, LinkHostSource source,
                                  std::uint16_t listeningPort);

}  // namespace nubrik
