// The default route's gateway in Linux's routing table (/proc/net/route).
#include <gtest/gtest.h>

#include <string>

#include "platform/default_gateway.h"

namespace nubrik::platform {
namespace {

// The kernel writes each address as its network-order word read in the
// machine's order: on this little-endian machine 192.168.77.1 is 014DA8C0.
constexpr char kHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// A usable row has a zero destination and mask and flags 0003, up and through a gateway. The
// tunnel's 0001 lacks the gateway bit, and 0002 lacks the up bit.
TEST(DefaultGatewayInRouteTable, TheGatewayOfTheDefaultRouteThatIsUp) {
  struct Case {
    const char* note;
    std::string routes;
    // Empty when no row offers a gateway, which is also the answer for a line that does not parse.
    const char* expected;
  };
  const Case cases[] = {
      {"a home network",
       "eth0\t00000000\t014DA8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
       "eth0\t004DA8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
       "192.168.77.1"},
      {"the default route after others",
       "eth0\t004DA8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
       "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "192.168.1.1"},
      {"two default routes: the lower metric",
       "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "10.0.0.1"},
      {"no default route", "eth0\t004DA8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""},
      {"a default route without a gateway (a tunnel)",
       "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", ""},
      {"a default route that is down",
       "eth0\t00000000\t014DA8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", ""},
      {"a route through a gateway that is not the default",
       "eth0\t0000000A\t014DA8C0\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n", ""},
      {"a line that does not read", "eth0\t00000000\tZZ4DA8C0\t0003\t0\t0\t0\t00000000\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(DefaultGatewayInRouteTable(kHeader + c.routes), c.expected);
  }
  // The loop puts the header before each table, so a text without even that line is checked here.
  EXPECT_EQ(DefaultGatewayInRouteTable(""), "");
}

}  // namespace
}  // namespace nubrik::platform
