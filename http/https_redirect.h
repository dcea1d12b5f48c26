// While the port answers HTTPS, a plain request from the internet is sent
// to the same path under the https:// link; one from this machine or the
// local network is served as before (a LAN link, or a browser on this
// machine, keeps working without the certificate's name), and so are the
// paths that must stay reachable over plain HTTP.
#pragma once

#include <string>
#include <string_view>

#include "http/exchange.h"

namespace nubrik::http {

// The path under which a certificate authority checks a domain over plain
// HTTP (ACME's http-01 challenge).
inline constexpr std::string_view kAcmeChallengePath = "/.well-known/acme-challenge/";

// Whether a peer (the server's text form: dotted IPv4, or eight upper-case
// IPv6 groups) is an address of the internet: not loopback, private (10/8,
// 172.16/12, 192.168/16, fc00::/7), shared (100.64/10), link-local
// (169.254/16, fe80::/10), unspecified, or an IPv4-mapped one of these.
// A text that is no address counts as not public.
bool IsPublicPeer(std::string_view peer);

// Whether a plain request is answered with 308 to HTTPS: from a public
// peer, and for any path but the ACME challenge's.
bool RedirectsToHttps(const RequestInfo& request);

// The Location of that answer: `origin` ("https://HOST[:PORT]") followed by
// the request's path and query as sent (its target in absolute form gives
// them from the first "/" after the authority; "*" gives "/"). Bytes that
// cannot stand in a header or a URL (controls, blanks, non-ASCII) are
// percent-encoded.
std::string HttpsLocation(std::string_view origin, std::string_view target);

}  // namespace nubrik::http
