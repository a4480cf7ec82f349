// What a new entity holds, and how a single value changes.

#include "Recorders.h"

namespace Mirroring {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(Defaults, OfTheConfiguration) {
  const auto config = configFactory("config");
  // A new configuration already counts one change, whereas status and hardware start at 0 in the
  // next test.
  EXPECT_EQ(config->changeCounter(), 1U);
  // This has to come before the getters below, because reading an attribute raises the lookup
  // counter.
  EXPECT_EQ(config->lookupCounter(), 0U);
  EXPECT_FALSE(config->parent());
  EXPECT_TRUE(config->session().empty());

  const auto defaults = config->defaultSessionConfig();
  EXPECT_EQ(defaults->name(), "defaultSessionConfig");
  EXPECT_EQ(defaults->parent(), config);
  EXPECT_EQ(defaults->parentAttrId(), 259);
  EXPECT_EQ(defaults->grePayloadType(), payloadTypeHwDefault);
  EXPECT_EQ(defaults->truncationSize().value(), 65535);

  const auto session = config->sessionIs("session");
  EXPECT_EQ(session->greTunnelKey(), GreTunnelKey());
  EXPECT_EQ(session->dropGreTunnelKey(), GreTunnelKey());
  EXPECT_EQ(session->truncationSize().value(), 65535);
  // A session starts with another payload type than the default session configuration, which has
  // payloadTypeHwDefault.
  EXPECT_EQ(session->grePayloadType(), payloadTypeNone);
  EXPECT_EQ(session->sessionId(), -1);
  EXPECT_EQ(session->owner(), Unknown);
  // The same number as SampleRateConstants::sampleRateUndefined.
  EXPECT_EQ(session->rxSampleRate(), 0xffffffffU);
  EXPECT_EQ(session->mirrorRateLimitChip(), "per-ingress-chip");
  EXPECT_FALSE(session->truncate() || session->isInternal() || session->aclType() ||
               session->mirrorRateLimitInBps());

  const auto source = session->srcIntfIs("Ethernet1", directionTx);
  EXPECT_FALSE(source->aclType() || source->aclPriority());
  // The joined text is empty only if each of its parts is, so one expectation covers them all.
  EXPECT_EQ(session->destIntf() + session->sessionAcl() + source->srcAcl() +
                session->targetIntfIs("Ethernet2")->targetAcl(),
            "");
}

TEST(Defaults, OfTheStatus) {
  const auto status = statusFactory("status");
  const auto hardware = hwStatusFactory("hardware");
  EXPECT_EQ(status->changeCounter() + hardware->changeCounter(), 0U);

  const auto session = status->sessionStatusIs("session");
  EXPECT_EQ(session->truncateOperStatus(), OperStatus(operStateUnknown, ""));
  EXPECT_EQ(session->mirrorDeviceName(), "");

  EXPECT_EQ(hardware->maxSupportedSessions(), 0);
  EXPECT_FALSE(hardware->truncationSizesSupported());
  // This flag starts as true, so it stands apart from the list below.
  EXPECT_TRUE(hardware->multiIp6SessionForSourceSupported());
  using H = HwStatus;
  // The getters share one signature, which lets their member pointers sit in one list; another
  // flag of that signature needs only a new entry.
  for (const auto flag :
       {&H::truncationSupported, &H::aclSupported, &H::ip4AclSupported, &H::macAclSupported,
        &H::ip6AclSupported, &H::multipleAclTypesPerSessionSupported, &H::cpuDestSupported,
        &H::lagDestSupported, &H::multiDestSupported, &H::multiSessionForSourceSupported,
        &H::aclPrioritiesSupported, &H::timestampingWithTruncationSupported,
        &H::destinationGreSupported, &H::rateLimitIngressChipSupported,
        &H::rateLimitEgressChipSupported, &H::forwardingDropSupported, &H::rxSamplingSupported,
        &H::txSamplingSupported, &H::initialized}) {
    EXPECT_FALSE((*hardware.*flag)());
  }
}

// The value's type is taken from the getter alone, as type_identity_t keeps the last argument out
// of deduction. That lets a caller pass 64 for a TruncationSize or a std::string for a String8.
// The setter's parameter is deduced separately because it may be a reference where the getter
// returns a value.
template <class Value, class Parameter>
void expectScalar(const char* name, Value (Session::*get)() const, void (Session::*set)(Parameter),
                  const std::type_identity_t<Value>& value) {
  SCOPED_TRACE(name);
  const auto session = Kiv::makePtr<Session>("session");
  SessionRecorder recorder(session);
  (*session.*set)(value);
  // The value passed in must differ from the attribute's default, or this first call would bring
  // no news. For sessionId that is -2 against -1.
  EXPECT_THAT(recorder.news(), ElementsAre(name, "+1"));
  (*session.*set)(value);
  // Setting an equal value again neither runs the callback nor moves the counter.
  EXPECT_THAT(recorder.news(), IsEmpty());

  // Two calls of the setter leave this at 0, so its comparison with the old value does not count
  // as a lookup; the one getter call below does.
  EXPECT_EQ(session->lookupCounter(), 0U);
  EXPECT_EQ((*session.*get)(), value);
  EXPECT_EQ(session->lookupCounter(), 1U);
}

TEST(Scalar, OnlyADifferentValueIsCountedAndTold) {
  using S = Session;
  // Equal to the default key in everything but forwardingDrop, so a comparison that left out the
  // last field would miss the change.
  const GreTunnelKey lastFieldDiffers({}, {}, 128, 0, 0x88be, true);
  expectScalar("greTunnelKey", &S::greTunnelKey, &S::greTunnelKeyIs, lastFieldDiffers);
  expectScalar("dropGreTunnelKey", &S::dropGreTunnelKey, &S::dropGreTunnelKeyIs, lastFieldDiffers);
  // A single NUL differs from the empty default only in length, which a comparison of C strings
  // would not see.
  expectScalar("destIntf", &S::destIntf, &S::destIntfIs, std::string(1, '\0'));
  expectScalar("truncate", &S::truncate, &S::truncateIs, true);
  expectScalar("truncationSize", &S::truncationSize, &S::truncationSizeIs, 64);
  expectScalar("sessionId", &S::sessionId, &S::sessionIdIs, -2);
  // The low 32 bits of this number are zero. Cut to 32 bits it would equal the default 0, and the
  // setter would tell nothing.
  expectScalar("mirrorRateLimitInBps", &S::mirrorRateLimitInBps, &S::mirrorRateLimitInBpsIs,
               1ULL << 32);
}

TEST(Scalar, ANumberWithoutANameIsStored) {
  // The setter takes a number that the parser and OwnerInstance would refuse.
  expectScalar("owner", &Session::owner, &Session::ownerIs, Owner{0xffffffff});
  EXPECT_EQ(Kiv::makePtr<Session>("session")->srcIntfIs("a", Direction{9})->direction(), 9U);
}

TEST(AttributeString, NamesFunctionsAndConstantsTooAndLeavesTheRestToTheFramework) {
  const auto session = Kiv::makePtr<Session>("session");
  EXPECT_EQ(session->attributeString(258), "targetIntf");
  // Attributes, functions and constants draw on one series of numbers: 258 is an attribute, 262 a
  // function and 267 a constant.
  EXPECT_EQ(session->attributeString(262), "addIntf");
  EXPECT_EQ(session->attributeString(267), "sessionInvalid");
  EXPECT_EQ(session->attributeString(276), "mirrorRateLimitInBps");
  EXPECT_EQ(session->attributeString(Kiv::Entity::parentId), "parent");
  // The answer for an unknown number is compared with that of another entity type, not with a
  // fixed text, so the test holds whatever wording the framework uses.
  EXPECT_EQ(session->attributeString(999), statusFactory("status")->attributeString(999));
}

}  // namespace
}  // namespace Mirroring
