/*
 * Checks how two value types, IpAddr and IntfId, are made from text, printed, parsed back and
 * ordered. Printing goes through valueToStrep and parsing through either the constructor or
 * Kiv::strepToValue, and the tests demand that a value survives the round trip.
 */
#include <bexil/IntfId.h>
#include <bexil/IpAddr.h>
#include <gtest/gtest.h>
#include <kiv/text/Text.h>

namespace Bexil {
namespace {

TEST(IpAddr, PrintsAndParsesAsADottedQuad) {
  // The highest byte is printed first: 0x0a00ff01 has the bytes 0a, 00, ff and 01, hence
  // 10.0.255.1.
  const std::pair<Kiv::U32, Kiv::String8> cases[] = {
      {0, "0.0.0.0"}, {0x0a00ff01, "10.0.255.1"}, {0xffffffff, "255.255.255.255"}};
  for (const auto& [number, quad] : cases) {
    const IpAddr address(number);
    EXPECT_EQ(IpAddr(quad), address);
    EXPECT_EQ(valueToStrep(address), "'" + quad + "'");
    EXPECT_EQ(Kiv::strepToValue<IpAddr>(valueToStrep(address)), address);
    // Parsing also takes the quad without quotes and after a blank. A blank behind it is refused,
    // as the next test shows.
    EXPECT_EQ(Kiv::strepToValue<IpAddr>(" " + quad), address);
  }
}

TEST(IpAddr, RefusesAnythingElse) {
  for (const Kiv::String8 text : {"", "1", "1.2.3", "1.2.3.", "1.2.3.4.5", ".1.2.3", "1..2.3",
                                  "1.2.3.256", "1.2.3.-4", "1.2.3.010", "1.2.3.4 ", "a.b.c.d"}) {
    EXPECT_THROW(IpAddr{text}, Kiv::RangeException) << text;
    EXPECT_THROW(Kiv::strepToValue<IpAddr>(text), Kiv::RangeException) << text;
  }
}

TEST(IpAddr, IsOrderedByItsFirstByteFirst) {
  EXPECT_LT(IpAddr("9.255.255.255"), IpAddr("10.0.0.0"));
  EXPECT_LT(IpAddr("127.0.0.2"), IpAddr("128.0.0.1"));
}

// Bytes compare as unsigned and digits are not read as numbers: "Ethernet10" precedes
// "Ethernet3/1" because '1' is below '3', and the name that starts with 0xc3 comes after all the
// ASCII ones.
TEST(IntfId, HoldsAnyNameAndIsOrderedByItsBytes) {
  const char* const ascending[] = {"",          "Ethernet10",    "Ethernet3/1",
                                   "Ethernet9", "Port-Channel7", "an 'odd' and rather \\ long name",
                                   "\xc3\xa9"};
  EXPECT_EQ(IntfId(ascending[0]), IntfId());
  // Made last to first, since the order of creation must not matter.
  for (size_t i = std::size(ascending) - 1; i > 0; --i) {
    const IntfId id(ascending[i]);
    EXPECT_EQ(id.stringValue(), ascending[i]);
    EXPECT_EQ(Kiv::strepToValue<IntfId>(valueToStrep(id)), id);
    EXPECT_LT(IntfId(ascending[i - 1]), id);
  }
}

}  // namespace
}  // namespace Bexil
