/*
 * Checks the Mirroring value types for order, hash, text form and binary form. Text cases go
 * through valueToStrep and strepToValue, with one helper building the expected frame and another
 * turning a refusal into a string to compare. Binary cases state the payload by hand and check it
 * in both directions and at each shorter length. The interface sets are built from short lists, so
 * that equality can stand in for looking at members one by one.
 */
#include <gmock/gmock.h>
#include <kiv/log/In.h>
#include <kiv/log/Out.h>
#include <mirroring/Mirroring.h>
#include <support/Records.h>

#include <sstream>

namespace Mirroring {
namespace {

using Bexil::IntfId;
using Bexil::IpAddr;
using Kiv::RangeException;
using Kiv::strepToValue;
using Kiv::String8;
using Support::Payload;
using testing::StrEq;
using testing::ThrowsMessage;

// Every field differs from its default, so a field lost in printing, parsing or encoding shows up
// as an inequality.
const GreTunnelKey tunnel(IpAddr("10.0.0.1"), IpAddr("192.168.1.2"), 255, 46, 0x6558, true);

// With no fields this gives Value('Mirroring::GreTunnelKey', ** {}), which the parser reads as a
// key of defaults.
String8 framed(const String8& type, const String8& fields) {
  return "Value('Mirroring::" + type + "', ** {" + fields + "})";
}

template <class T>
std::string parseError(const String8& text) {
  // Text that is accepted by mistake comes back as "accepted as ..." and so appears in the failure
  // message. Exceptions other than RangeException pass through and fail the test.
  try {
    return "accepted as " + std::string(valueToStrep(strepToValue<T>(text)));
  } catch (const RangeException& error) {
    return error.what();
  }
}

template <class T>
T decoded(const Payload& payload) {
  Kiv::NboAttrLog::In in(payload.bytes);
  const T value(&in, Kiv::StreamBogon());
  // A reader that stops too early would still build a value, so the bytes left over are checked as
  // well.
  EXPECT_EQ(in.unread(), 0U);
  return value;
}

template <class T>
Payload encoded(const T& value) {
  const auto out = Kiv::makePtr<Kiv::NboAttrLog::Out>();
  out << value;
  return Payload().raw(out->bytes());
}

template <class T>
void expectEncoding(const T& value, const Payload& payload) {
  EXPECT_EQ(encoded(value).bytes, payload.bytes);
  EXPECT_EQ(decoded<T>(payload), value);
  // Each proper prefix must make the reader throw instead of filling in missing fields. For an
  // empty payload, as SampleRateConstants has, the loop does not run.
  for (size_t size = 0; size < payload.bytes.size(); ++size) {
    EXPECT_THROW(decoded<T>({payload.bytes.substr(0, size)}), Kiv::Exception) << size;
  }
}

NextHopIntfSet nextHops(std::initializer_list<std::pair<const char*, bool>> members) {
  NextHopIntfSet set(IntfId("Tunnel1"));
  // A name given twice keeps the flag given last, because nextHopIntfIs overwrites.
  for (const auto& [name, flag] : members) set.nextHopIntfIs(IntfId(name), flag);
  return set;
}

TEST(GreTunnelKey, TheFirstFieldThatDiffersDecidesTheOrder) {
  // Bit 5 stands for the first field and bit 0 for the last, so the keys count upwards.
  const auto key = [](unsigned bits) {
    // The shift binds tighter than the &, and both tighter than the ?:, so this reads ((bits >>
    // bit) & 1) ? value : 0. The values used below set the top bit of their field, so a signed
    // comparison would sort them before zero and fail.
    const auto high = [&](int bit, unsigned value) { return bits >> bit & 1 ? value : 0; };
    return GreTunnelKey(IpAddr(high(5, 0x80000000)), IpAddr(high(4, 0x80000000)), high(3, 0x80),
                        high(2, 0x80), high(1, 0x8000), high(0, 1));
  };
  // All 4096 pairs are compared. For example key(32) has only the source address set and must
  // still come after key(31), where all the other fields are set.
  for (unsigned a = 0; a < 64; ++a) {
    for (unsigned b = 0; b < 64; ++b) {
      ASSERT_EQ(key(a) <=> key(b), a <=> b);
      ASSERT_EQ(key(a) == key(b), a == b);
    }
  }
}

TEST(GreTunnelKey, HashesItsAddressesAlone) {
  // The two hashes are joined by exclusive or, so swapping the addresses gives the same hash, and
  // equal addresses give 0. Keys that differ only in the other fields collide and are told apart
  // by ==.
  EXPECT_EQ(tunnel.hash(), tunnel.srcIpAddr().hash() ^ tunnel.dstIpAddr().hash());
  EXPECT_EQ(tunnel.hash(),
            GreTunnelKey(tunnel.srcIpAddr(), tunnel.dstIpAddr(), 1, 2, 3, false).hash());
}

TEST(GreTunnelKey, PrintsEveryFieldAndParsesBack) {
  // The protocol is printed in decimal: 25944 is 0x6558.
  const String8 text =
      "Value('Mirroring::GreTunnelKey', ** {'srcIpAddr': '10.0.0.1', 'dstIpAddr': '192.168.1.2', "
      "'ttl': 255, 'dscp': 46, 'greHdrProto': 25944, 'forwardingDrop': True})";
  EXPECT_EQ(valueToStrep(tunnel), text);
  EXPECT_EQ((std::ostringstream() << tunnel).str(), text);
  EXPECT_EQ(strepToValue<GreTunnelKey>(text), tunnel);
  // Even the text that lacks just the closing parenthesis must be refused.
  for (size_t size = 0; size < text.size(); ++size) {
    EXPECT_THROW(strepToValue<GreTunnelKey>(text.view().substr(0, size)), RangeException) << size;
  }
}

TEST(GreTunnelKey, ParsesFieldsInAnyOrderAndSpacingOverTheDefaults) {
  const auto with = [](Kiv::U8 ttl, Kiv::U8 dscp) {
    return GreTunnelKey(IpAddr("0.0.0.0"), IpAddr("0.0.0.0"), ttl, dscp, 0x88be, false);
  };
  // Fields left out keep their defaults, and of a repeated field the last one counts: 'ttl' 1 and
  // then 2 gives 2.
  const std::pair<String8, GreTunnelKey> cases[] = {
      {framed("GreTunnelKey", ""), with(128, 0)},
      {framed("GreTunnelKey", "'dscp': 3, 'ttl': 4"), with(4, 3)},
      {framed("GreTunnelKey", "'ttl': 1, 'ttl': 2"), with(2, 0)},
      {"Value('Mirroring::GreTunnelKey',**{'ttl':1,'dscp':2})", with(1, 2)},
      {" Value ( 'Mirroring::GreTunnelKey' , ** { 'ttl' : 1 , 'dscp' : 2 } ) ", with(1, 2)},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(strepToValue<GreTunnelKey>(text), value);
  // The default constructor and the parser of an empty frame have to agree on the defaults.
  EXPECT_EQ(GreTunnelKey(), with(128, 0));
}

TEST(GreTunnelKey, TheParserSaysWhatIsWrong) {
  const auto fields = [](const char* text) { return framed("GreTunnelKey", text); };
  // The numbers lie just outside or beyond their field: 65536 is one more than 16 bits hold, and
  // 300 exceeds the 255 of ttl. An empty GreTunnelKey frame has 39 characters, so with " x" behind
  // it the x is at index 40, counted from 0. The last case is a well-formed frame that names
  // another type.
  const std::pair<String8, const char*> cases[] = {
      {"Value('Mirroring::GreTunnelKey', ** {", "premature end of value type GreTunnelKey"},
      {fields("'foo': 1"), "GreTunnelKey has no such attribute: foo"},
      {fields("'hash': 1"), "GreTunnelKey has no such attribute: hash"},
      {fields("") + " x", "junk at column 40 deserializing Value("},
      {fields("'ttl': 300"), "attribute ttl: "},
      {fields("'dscp': -1"), "attribute dscp: "},
      {fields("'greHdrProto': 65536"), "attribute greHdrProto: "},
      {fields("'dstIpAddr': '1.2.3'"), "attribute dstIpAddr: "},
      {fields("'forwardingDrop': 2"), "attribute forwardingDrop: "},
      {fields("'ttl': 1 'dscp': 2"), "expected"},
      {fields("'ttl': 1,"), "expected"},
      {framed("OperStatus", ""), "expected"},
  };
  for (const auto& [text, error] : cases) {
    // Only the start is compared, since the rest of some messages comes from the parser of the
    // field.
    EXPECT_THAT(parseError<GreTunnelKey>(text), testing::StartsWith(error));
  }
}

TEST(TruncationSize, RefusesWhatIsOutOfRangeOnEveryCheckedPath) {
  const char* const refusal =
      "TruncationSize::value < TruncationSize::min or > TruncationSize::null not allowed";
  const auto refused = ThrowsMessage<RangeException>(StrEq(refusal));
  TruncationSize size;
  EXPECT_THAT([] { TruncationSize(63); }, refused);
  EXPECT_THAT([&] { size.valueIs(0); }, refused);
  // The refused valueIs has left the old value in place, here the default.
  EXPECT_EQ(size.value(), 65535);
  // The low bits of the last two would pass.
  for (const char* text : {"63", "65536", "65600", "-1"}) {
    EXPECT_EQ(parseError<TruncationSize>(text), refusal);
  }
  // Text that is no number fails before the range check and so carries a different message.
  EXPECT_THAT(parseError<TruncationSize>("big"), testing::StartsWith("attribute value: "));
}

TEST(TruncationSize, IsABareNumber) {
  // 64 and 65535 are the two ends of the accepted range.
  for (const Kiv::U16 number : {64, 0x4321, 65535}) {
    EXPECT_EQ(valueToStrep(TruncationSize(number)), std::to_string(number));
    EXPECT_EQ(strepToValue<TruncationSize>(std::to_string(number)).value(), number);
  }
  EXPECT_LT(TruncationSize(100), TruncationSize());
  // This pins the hash itself, so a change of the hash function fails here even if equal sizes
  // still hash alike.
  EXPECT_EQ(TruncationSize(0x4321).hash(), 0xa0f7b07aU);
}

TEST(SampleRateConstants, PrintsNothingButParsesOnlyAnEmptyFrame) {
  EXPECT_EQ(SampleRateConstants::sampleRateUndefined, 0xffffffffU);
  EXPECT_EQ(SampleRateConstants::sampleRateNoMirroring, 0U);
  EXPECT_EQ(SampleRateConstants::sampleRateMirrorAll, 1U);
  // The printed form is empty and the parser refuses empty text, so this type does not survive a
  // round trip through text.
  EXPECT_EQ(valueToStrep(SampleRateConstants()), "");
  EXPECT_EQ(strepToValue<SampleRateConstants>(framed("SampleRateConstants", "")),
            SampleRateConstants());
  EXPECT_THROW(strepToValue<SampleRateConstants>(""), RangeException);
  EXPECT_EQ(
      parseError<SampleRateConstants>(framed("SampleRateConstants", "'sampleRateMirrorAll': 1")),
      "SampleRateConstants has no such attribute: sampleRateMirrorAll");
}

TEST(OperStatus, PrintsAndParsesAnyReason) {
  EXPECT_EQ(valueToStrep(OperStatus(operStateActive, "up")),
            framed("OperStatus", "'state': 'operStateActive', 'reason': 'up'"));
  // The length is given because the literal contains a NUL; without it the string would end after
  // 7 of its 9 characters. The quote, brace and parenthesis at the start would close the frame
  // early if they were printed as they are.
  const OperStatus awkward(operStateInactive, std::string("'}), \\ \0\xff", 9));
  EXPECT_EQ(strepToValue<OperStatus>(valueToStrep(awkward)), awkward);
  EXPECT_EQ(strepToValue<OperStatus>(framed("OperStatus", "'reason': 'why'")),
            OperStatus(operStateUnknown, "why"));
  // The unnamed state prints as OperState(5), which the parser refuses with the name of the
  // enumeration.
  EXPECT_EQ(parseError<OperStatus>(valueToStrep(OperStatus(OperState{5}, ""))),
            "attribute state: OperState");
}

TEST(NextHopIntfSet, IsEqualByTunnelMembersAndFlagsInAnyOrder) {
  const NextHopIntfSet set = nextHops({{"a", true}, {"b", false}});
  // Member b first gets true and then false, so the set ends up equal to the one above.
  EXPECT_EQ(set, nextHops({{"b", true}, {"a", true}, {"b", false}}));
  EXPECT_NE(set, nextHops({{"a", true}}));
  EXPECT_NE(set, nextHops({{"a", true}, {"b", true}}));
  EXPECT_NE(set, nextHops({{"a", true}, {"c", false}}));
  EXPECT_NE(set, nextHops({{"a", true}, {"b", false}, {"c", false}}));
  // Neither set has members, but one names Tunnel1 and the other no tunnel, so the tunnel takes
  // part in the comparison.
  EXPECT_NE(nextHops({}), NextHopIntfSet());
}

TEST(NextHopIntfSet, ACopyChangesAlone) {
  const NextHopIntfSet original = nextHops({{"a", true}, {"b", true}});
  NextHopIntfSet copy = original;
  copy.nextHopIntfIs(IntfId("a"), false);
  // The result tells that the member was there to delete.
  EXPECT_TRUE(copy.nextHopIntfDel(IntfId("b")));
  EXPECT_EQ(copy, nextHops({{"a", false}}));
  copy.nextHopIntfDelAll();
  EXPECT_EQ(copy, nextHops({}));
  EXPECT_EQ(original, nextHops({{"a", true}, {"b", true}}));
}

TEST(NextHopIntfSet, RefusesTheEmptyIdAndASecondCreation) {
  NextHopIntfSet set = nextHops({{"a", true}});
  EXPECT_THROW(set.nextHopIntfIs(IntfId(), true), RangeException);
  EXPECT_THROW(set.newNextHopIntf(IntfId(""), true), RangeException);
  EXPECT_THROW(set.newNextHopIntf(IntfId("a"), false), Kiv::NameInUseException);
  // The refused calls changed nothing. In particular newNextHopIntf did not turn the flag of a to
  // false, as nextHopIntfIs would have done.
  EXPECT_EQ(set, nextHops({{"a", true}}));
}

TEST(NextHopIntfSet, PrintsItsMembersAsNoneWhichParsesAsNoMembers) {
  const String8 text = valueToStrep(nextHops({{"a", true}}));
  EXPECT_EQ(text, framed("NextHopIntfSet", "'greIntf': 'Tunnel1', 'nextHopIntf': None"));
  // Only the tunnel survives a round trip through text; the binary encoding is the form that keeps
  // the members.
  EXPECT_EQ(strepToValue<NextHopIntfSet>(text), nextHops({}));
  // None is accepted in this place, but an empty pair of braces is not.
  EXPECT_THAT(parseError<NextHopIntfSet>(framed("NextHopIntfSet", "'nextHopIntf': {}")),
              testing::StartsWith("attribute nextHopIntf: "));
}

TEST(NextHopIntfSet, TheMembersOfALookUpsResultCanBeWalked) {
  const auto hardware = hwStatusFactory("hardware");
  hardware->greNextHopIntfSetIs(IntfId("Tunnel1"), nextHops({{"a", true}, {"b", false}}));
  NextHopIntfSet walked = nextHops({});
  // Before C++23 a temporary inside a range-for initializer ends before the first round. If the
  // look-up returns the set by value, what nextHopIntf() yields must therefore stay usable without
  // it.
  for (const auto& [hop, flag] : hardware->greNextHopIntfSet(IntfId("Tunnel1")).nextHopIntf()) {
    walked.nextHopIntfIs(hop, flag);
  }
  EXPECT_EQ(walked, nextHops({{"a", true}, {"b", false}}));
}

TEST(ValueEncoding, IsTheFieldsInOrderWithNothingAroundThem) {
  expectEncoding(tunnel,
                 Payload().u32(0x0a000001).u32(0xc0a80102).u8(255).u8(46).u16(0x6558).u8(1));
  expectEncoding(TruncationSize(0x1234), Payload().u16(0x1234));
  expectEncoding(SampleRateConstants(), Payload());
  expectEncoding(OperStatus(operStateInactive, "down"), Payload().u32(2).text("down"));
  // A set is written as its tunnel, then a name and a flag for each member, then an empty name
  // that ends the list. This is why a member may not have the empty id. Here the first empty text
  // is the tunnel and the second the end.
  expectEncoding(NextHopIntfSet(), Payload().text("").text(""));
  expectEncoding(nextHops({{"a", true}}), Payload().text("Tunnel1").text("a").u8(1).text(""));

  const NextHopIntfSet several = nextHops({{"a", true}, {"b", false}, {"c", true}});
  // The set is compared after decoding, not byte by byte, so the test does not depend on the order
  // in which members are written.
  EXPECT_EQ(decoded<NextHopIntfSet>(encoded(several)), several);
}

TEST(ValueEncoding, TheReadersCheckOnlyAnEnumeration) {
  // The constructor refuses any number below 64, but the stream reader takes 0 as it stands.
  EXPECT_EQ(decoded<TruncationSize>(Payload().u16(0)).value(), 0);
  // The member a arrives twice, and the flag read last wins.
  EXPECT_EQ(
      decoded<NextHopIntfSet>(Payload().text("Tunnel1").text("a").u8(1).text("a").u8(0).text("")),
      nextHops({{"a", false}}));

  // The states with a name end at 2, so 3 is the first number without one.
  const Payload unnamed = Payload().u32(3).text("why");
  Kiv::NboAttrLog::In in(unnamed.bytes);
  EXPECT_THAT([&] { OperStatus(&in, Kiv::StreamBogon()); },
              ThrowsMessage<RangeException>(StrEq("OperState")));
  // The reason can still be read from the stream, so the state is checked as soon as its number is
  // read and before the next field is touched.
  EXPECT_EQ(in.nextString(), "why");
}

}  // namespace
}  // namespace Mirroring
