// The web address of a published file, as the copy commands hand it out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reach/link_address.h"

namespace nubrik {

// "http://address/" (or "http://address:port/" for any port but 80) followed
// by the key's URL form. The address is taken as it stands, except that an
// IPv6 address gets the brackets a URL needs when it has none. In the key, each
// byte that cannot stand in a URL path (control characters, DEL, the blank and
// " # % < > ? [ \ ] ^ ` { | }) is percent-encoded, so an address pasted into a
// browser or a chat reaches the server intact; other characters, non-ASCII
// ones included, stay readable. A separator that follows a ".." step is
// written "%2F": browsers drop "/../" before sending, but keep "..%2F", which
// the server decodes back.
std::string MakeFileURL(const std::string& address, std::uint16_t port, const std::string& key);

// The addresses of all `keys`, first to last, joined by CR LF with none after
// the last; empty for no keys.
std::string MakeAllFileURLs(const std::string& address, std::uint16_t port,
                            const std::vector<std::string>& keys);

// The same for the links of a run: its host and port, and its secret, when
// it has one, as the path's first segment ("http://host/TOKEN/key").
std::string MakeFileURL(const LinkAddress& link, const std::string& key);
std::string MakeAllFileURLs(const LinkAddress& link, const std::vector<std::string>& keys);

}  // namespace nubrik
