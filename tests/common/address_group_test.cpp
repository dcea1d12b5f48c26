// Which client addresses count as one client for the per-address limits.
#include "common/address_group.h"

#include <gtest/gtest.h>

#include <string>

namespace nubrik {
namespace {

TEST(AddressGroupTest, GroupsAnIPv4AddressAloneAndAnIPv6AddressByItsSlash64) {
  struct Case {
    std::string peer;
    std::string group;
  };
  const Case cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"127.0.0.2", "127.0.0.2"},
      {"2001:DB8:0:1:0:0:0:1", "2001:DB8:0:1::/64"},
      {"2001:DB8:0:1:FFFF:FFFF:FFFF:FFFF", "2001:DB8:0:1::/64"},
      {"2001:DB8:0:2:0:0:0:1", "2001:DB8:0:2::/64"},
      {"0:0:0:0:0:0:0:1", "0:0:0:0::/64"},
      // An IPv4 address in IPv6 form is that IPv4 address, not all of ::/64.
      {"0:0:0:0:0:FFFF:C000:207", "0:0:0:0:0:FFFF:C000:207"},
      // Not the server's form: its own group.
      {"", ""},
      {"2001:db8::1", "2001:db8::1"},
      {"1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8:9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    EXPECT_EQ(AddressGroupOf(c.peer), c.group);
  }
}

}  // namespace
}  // namespace nubrik
