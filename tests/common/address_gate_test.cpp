// The count of what each client holds against its share and the total.
#include "common/address_gate.h"

#include <gtest/gtest.h>

#include "common/address_group.h"

namespace nubrik {
namespace {

TEST(AddressGateTest, EachCallerHasItsShareAndAllTogetherTheTotal) {
  EXPECT_EQ(AddressGroupOf("203.0.113.7"), "203.0.113.7");
  EXPECT_EQ(AddressGroupOf("2001:DB8:1:2:3:4:5:6"), "2001:DB8:1:2::/64");
  EXPECT_EQ(AddressGroupOf("2001:DB8:1:2:FFFF:0:0:1"), "2001:DB8:1:2::/64");
  EXPECT_EQ(AddressGroupOf("0:0:0:0:0:FFFF:CB00:7107"), "0:0:0:0:0:FFFF:CB00:7107");

  using Entry = AddressGate::Entry;
  AddressGate gate(2, 3);
  EXPECT_EQ(gate.Enter("a"), Entry::kIn);
  EXPECT_EQ(gate.Enter("a"), Entry::kIn);
  EXPECT_EQ(gate.Enter("a"), Entry::kAddressFull);
  EXPECT_EQ(gate.Enter("b"), Entry::kIn);
  EXPECT_EQ(gate.Enter("c"), Entry::kAllFull);
  // A caller at its share hears that, also when all are taken.
  EXPECT_EQ(gate.Enter("a"), Entry::kAddressFull);
  gate.Leave("a");
  EXPECT_EQ(gate.Enter("c"), Entry::kIn);
  gate.Leave("b");
  gate.Leave("c");
  EXPECT_EQ(gate.Enter("a"), Entry::kIn);
  EXPECT_EQ(gate.Enter("a"), Entry::kAddressFull);

  // The server's limit per address may be off: then only the total counts.
  AddressGate totalOnly(0, 2);
  EXPECT_EQ(totalOnly.Enter("a"), Entry::kIn);
  EXPECT_EQ(totalOnly.Enter("a"), Entry::kIn);
  EXPECT_EQ(totalOnly.Enter("a"), Entry::kAllFull);
}

}  // namespace
}  // namespace nubrik
