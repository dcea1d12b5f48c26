#include "common/url_host.h"

#include <gtest/gtest.h>

namespace nubrik {
namespace {

TEST(UrlHost, PutsAnIPv6AddressInBracketsOnceAndLeavesEveryOtherHostAlone) {
  struct Case {
    const char* host;
    const char* inUrl;
    const char* withPort;  // at port 8080
  };
  const Case cases[] = {
      {"203.0.113.7", "203.0.113.7", "203.0.113.7:8080"},
      {"files.example.org", "files.example.org", "files.example.org:8080"},
      {"2001:db8::1", "[2001:db8::1]", "[2001:db8::1]:8080"},
      {"0:0:0:0:0:0:0:1", "[0:0:0:0:0:0:0:1]", "[0:0:0:0:0:0:0:1]:8080"},
      {"::ffff:192.0.2.1", "[::ffff:192.0.2.1]", "[::ffff:192.0.2.1]:8080"},
      // Already as a URL has it: never a second pair.
      {"[2001:db8::1]", "[2001:db8::1]", "[2001:db8::1]:8080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(UrlHost(c.host), c.inUrl);
    EXPECT_EQ(HostAndPort(c.host, 8080), c.withPort);
  }
}

}  // namespace
}  // namespace nubrik
