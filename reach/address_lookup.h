// The machine's external IPv4 address, as an address-echo service sees it.
#pragma once

#include <string>
#include <string_view>

#include "client/http_client.h"

namespace nubrik {

// GETs ServerSettings.GetIPURL with a fresh client and gives the body with
// every byte up to 0x20 removed from both ends; the empty text when anything
// fails. Never raises.
std::string FetchGlobalIP();
// The same with other time limits (tests use short ones).
std::string FetchGlobalIP(const HttpClientLimits& limits);

// Four parts separated by ".", each converting with TextToInt to 0..255.
bool IsIPv4Address(std::string_view text);

}  // namespace nubrik
