/*
 * Drives several enumerations through one template check, which is given both conversion functions
 * and the list of names. A name's place in its list is its number, so a list must follow the
 * numeric order from 0 without gaps. The check goes from number and name to value, then out to
 * text and back, and ends with input that must be refused.
 */
#include <gmock/gmock.h>
#include <mirroring/Mirroring.h>

#include <sstream>

namespace Mirroring {
namespace {

using Kiv::String8;

template <class Enum>
void expectEnumeration(const String8& type, Enum (*fromNumber)(unsigned), Enum (*fromName)(String8),
                       const std::vector<String8>& names) {
  SCOPED_TRACE(type);
  for (unsigned number = 0; number < names.size(); ++number) {
    const Enum value{number};
    const String8& name = names[number];
    EXPECT_EQ(fromNumber(number), value);
    EXPECT_EQ(fromName(name), value);
    EXPECT_EQ(stringValue(value), name);
    EXPECT_EQ((std::ostringstream() << value).str(), name);
    EXPECT_EQ(valueToStrep(value), "'" + name + "'");
    EXPECT_EQ(Kiv::strepToValue<Enum>(valueToStrep(value)), value);
  }

  const auto refused = testing::ThrowsMessage<Kiv::RangeException>(testing::StrEq(type.c_str()));
  // The size is the first number past the last name, for example 3 for Direction.
  EXPECT_THAT([&] { fromNumber(names.size()); }, refused);
  // The trailing NUL has to be refused as well, so a name is compared by its full length; a
  // comparison of C strings would stop at the NUL and accept it.
  for (const String8& text : {String8(), " " + names[0], names[0] + std::string(1, '\0')}) {
    EXPECT_THAT([&] { fromName(text); }, refused);
  }

  // A number without a name prints, but does not parse back.
  EXPECT_EQ(stringValue(Enum{0xffffffff}), type + "(-1)");
  // The longest list below ends at number 3, so 7 has no name in any enumeration tested here.
  EXPECT_EQ(valueToStrep(Enum{7}), "'" + type + "(7)'");
  EXPECT_THAT([] { Kiv::strepToValue<Enum>(valueToStrep(Enum{7})); }, refused);
}

TEST(Enumeration, ConvertsExactlyItsNamesAndNumbers) {
  // The function name is passed twice, and the template's two pointer types pick the overload:
  // unsigned for the first, String8 for the second.
  expectEnumeration<Direction>("Direction", DirectionInstance, DirectionInstance,
                               {"directionBoth", "directionRx", "directionTx"});
  expectEnumeration<GrePayloadType>("GrePayloadType", GrePayloadTypeInstance,
                                    GrePayloadTypeInstance,
                                    {"payloadTypeNone", "payloadTypeHwDefault",
                                     "payloadTypeFullPacket", "payloadTypeInnerPacket"});
  expectEnumeration<Owner>("Owner", OwnerInstance, OwnerInstance, {"Unknown", "Voxa"});
  expectEnumeration<OperState>("OperState", OperStateInstance, OperStateInstance,
                               {"operStateUnknown", "operStateActive", "operStateInactive"});
}

}  // namespace
}  // namespace Mirroring
