// What a host that links only the framework finds once it has loaded the library.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <kiv/catalogue/IntrospectionReactor.h>
#include <kiv/entity/Entity.h>

#include <fstream>
#include <sstream>

namespace {

using Kiv::KivAttr;
using Kiv::KivType;
using Names = std::vector<std::string>;
using Announcement = Kiv::IntrospectionReactor::Announcement;

struct PinnedType {
  std::string name;
  Kiv::AttributeId firstId;
  /// In the order of their ids, which peers rely on. A type may have more after these.
  const char* attributes;
};

// The modules and their types, in registration order.
const std::vector<PinnedType> modules[] = {
    {
        {"Mirroring::Direction", 0, "directionBoth directionRx directionTx"},
        {"Mirroring::SrcIntf", 258, "direction aclType srcAcl aclPriority"},
        {"Mirroring::TargetIntf", 258, "targetAcl"},
        {"Mirroring::GreTunnelKey", 2,
         "srcIpAddr dstIpAddr ttl dscp greHdrProto forwardingDrop hash"},
        {"Mirroring::GrePayloadType", 0,
         "payloadTypeNone payloadTypeHwDefault payloadTypeFullPacket payloadTypeInnerPacket"},
        {"Mirroring::TruncationSize", 2, "value null min hash"},
        {"Mirroring::TruncationInfo", 258, "defaultVal options"},
        {"Mirroring::Owner", 0, "Unknown Voxa"},
        {"Mirroring::SampleRateConstants", 2,
         "sampleRateUndefined sampleRateNoMirroring sampleRateMirrorAll"},
        {"Mirroring::Session", 258,
         "targetIntf greTunnelKey dropGreTunnelKey destIntf addIntf delIntf truncate "
         "truncationSize grePayloadType sessionInvalid sessionId isInternal srcIntf aclType "
         "sessionAcl owner rxSampleRate mirrorRateLimitChip mirrorRateLimitInBps"},
        {"Mirroring::DefaultSessionConfig", 258, "grePayloadType truncationSize"},
        {"Mirroring::Config", 258, "session defaultSessionConfig"},
        {"Mirroring::OperState", 0, "operStateUnknown operStateActive operStateInactive"},
        {"Mirroring::OperStatus", 2, "state reason"},
        {"Mirroring::SessionStatus", 258,
         "srcOperStatus targetOperStatus truncateOperStatus mirrorDeviceName"},
        {"Mirroring::Status", 258, "sessionStatus greTunnelKeyToIntfId greTunnelKey"},
        {"Mirroring::NextHopIntfSet", 2, "greIntf nextHopIntf"},
        {"Mirroring::HwStatus", 258,
         "maxSupportedSessions truncationSupported truncationSizesSupported aclSupported "
         "ip4AclSupported macAclSupported ip6AclSupported multipleAclTypesPerSessionSupported "
         "cpuDestSupported lagDestSupported multiDestSupported multiSessionForSourceSupported "
         "multiIp6SessionForSourceSupported aclPrioritiesSupported "
         "timestampingWithTruncationSupported destinationGreSupported "
         "rateLimitIngressChipSupported rateLimitEgressChipSupported forwardingDropSupported "
         "rxSamplingSupported txSamplingSupported mirrorDeviceName rxSamplingProbabilityFactor "
         "greNextHopIntfSet initialized"},
    },
    {
        {"TapAgg::TapAggMode", 0, "tapAggModeNone tapAggModeExclusive tapAggModeMixed"},
        {"TapAgg::CliConfig", 258,
         "mode enabled toolGroupNewFormat noerrdisableIntf linecardsInMixedMode "
         "trafficSteeringMacAclMatchIp globalTruncationSize vnTagStrip brTagStrip"},
        {"TapAgg::HwConfig", 258, "tapPort toolPort trafficSteeringMacAclMatchIp"},
        {"TapAgg::StripHeaderType", 0, "noStrip dot1q"},
        {"TapAgg::StripHeaderInfo", 2, "hdrType dot1qRemoveVlans"},
    },
    {
        {"TapAgg::PortStatus", 2, "active reason"},
        {"TapAgg::GroupStatus", 258, "tapPort toolPort"},
        {"TapAgg::Status", 258, "group"},
        {"TapAgg::HwStatus", 258,
         "modeSupported modeChangeRestartsForwardingAgent pmapSupported pmapMacSupported "
         "pmapIpv6Supported pmapDot1qRemoveSupported dot1qRemoveSupported dot1qRemoveMaxIndex "
         "truncationSupported truncationSizePerPortSupported globalTruncationSizeDefault "
         "mplsPopSupported macAclMatchIpConfigurable brVnTagStripSupported"},
        {"TapAgg::TapAggActionSetAggGroup", 386, "aggGroup aggIntf internalGroupName"},
        {"TapAgg::TapAggActionSetIdentityTag", 386, "idTag"},
        {"TapAgg::TapAggActionStripHeaderBytes", 386, "stripHdrBytes"},
        {"TapAgg::TapAggActionContainer", 258, "aggGroup idTag stripHdrBytes"},
        {"TapAgg::GroupList", 258, "groupName rawAclMatch"},
        {"TapAgg::PmapConfig", 258, "tapAggActions group cmapType pmapType"},
        {"TapAgg::TapAggInternalGroupToIdMap", 258, "groupId aggGroup aggIntf"},
        {"TapAgg::PmapGroupConfig", 258, "tapAggInternalGroupToIdMap"},
        {"TapAgg::PmapGroupStatus", 258, "groupNameToId"},
        {"TapAgg::PmapAclCheckpointStatus", 258, "ruleStatus timestamp version"},
        {"TapAgg::PmapAclTypeCheckpointStatus", 258, "type acl"},
        {"TapAgg::ClassMapCheckpointStatus", 258, "pktMatch version aclTypeCkptStatus"},
        {"TapAgg::PolicyMapCheckpointStatus", 258, "cmapCkptStatus ckptTimestamp"},
        {"TapAgg::CheckpointAgentStatus", 258, "pmapCkptStatus"},
        {"TapAgg::PmapCheckpointStatus", 258, "checkpointAgentStatus"},
    },
    {
        {"TapAgg::ConfigCopyHandler", 642, "tapAggPmapConfig"},
        {"TapAgg::TapAggPmapConfigCopyHandlerDir", 258, "copyHandler"},
    },
};

const KivType& typeNamed(const std::string& name) {
  const KivType* type = KivType::typeNode(name.c_str());
  if (!type) throw std::runtime_error("no type " + name);
  return *type;
}

const KivAttr& attributeOf(const std::string& type, const std::string& name) {
  const KivAttr* attribute = typeNamed(type).attributeScope().attr(name.c_str());
  if (!attribute) throw std::runtime_error(type + " has no " + name);
  return *attribute;
}

template <class Texts>
std::string argumentList(const Texts& names, const Texts& types) {
  std::ostringstream text;
  for (size_t i = 0; i < names.size(); ++i) text << (i ? ", " : "") << names[i] << ": " << types[i];
  return text.str();
}

// Value[Key](arguments) by key@position, without the pieces that the attribute lacks.
std::string shapeOf(const KivAttr& attribute) {
  std::ostringstream text;
  text << attribute.type()->fullName();
  if (attribute.keyType()) text << '[' << attribute.keyType()->fullName() << ']';
  if (!attribute.argNames().empty()) {
    text << '(' << argumentList(attribute.argNames(), attribute.argTypes()) << ')';
  }
  if (!attribute.keyAttrName().empty()) text << " by " << attribute.keyAttrName();
  if (attribute.keyPosition() >= 0) text << '@' << attribute.keyPosition();
  return text.str();
}

class LoadedLibrary : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(KivType::typeNode("Mirroring::Config"), nullptr);
    ASSERT_NE(dlopen(LIBRARY_FILE, RTLD_NOW), nullptr) << dlerror();
  }
};

TEST_F(LoadedLibrary, AnnouncesEachModuleOnceAndInOrder) {
  Names heard;
  for (const Announcement& each : Kiv::IntrospectionReactor::global()->announcements()) {
    if (each.kind == Announcement::scopeExit) heard.emplace_back("}");
    if (each.kind == Announcement::nameSpace || each.kind == Announcement::type) {
      heard.emplace_back(each.name);
    }
  }
  // The platform's modules come before.
  heard.erase(heard.begin(), std::ranges::find(heard, "Mirroring"));

  Names expected;
  for (const auto& types : modules) {
    const size_t split = types.front().name.find("::");
    expected.push_back(types.front().name.substr(0, split));
    for (const PinnedType& type : types) {
      expected.insert(expected.end(), {type.name.substr(split + 2), "}"});
    }
    expected.emplace_back("}");
  }
  EXPECT_EQ(heard, expected);
}

TEST_F(LoadedLibrary, ListsItsTypesInASectionWithEachModulesLastFirst) {
  Names listed;
  std::ifstream section(TYPE_SECTION_FILE, std::ios::binary);
  for (std::string name; std::getline(section, name, '\0');) {
    if (!name.empty()) listed.push_back(name);
  }
  Names expected;
  for (const auto& types : modules) {
    for (auto type = types.rbegin(); type != types.rend(); ++type) expected.push_back(type->name);
  }
  EXPECT_EQ(listed, expected);
}

TEST_F(LoadedLibrary, KeepsTheIdsThatPeersKnow) {
  for (const auto& types : modules) {
    for (const PinnedType& type : types) {
      std::istringstream names(type.attributes);
      Kiv::AttributeId id = type.firstId;
      for (std::string name; names >> name; ++id) {
        EXPECT_EQ(attributeOf(type.name, name).id(), id) << type.name << "::" << name;
      }
    }
  }
}

TEST_F(LoadedLibrary, DescribesEachKindOfAttribute) {
  const struct {
    const char* type;
    const char* attribute;
    KivAttr::AttrFlags flags;
    Kiv::U32 introspection;
    const char* shape;
  } kinds[] = {
      // clang-format off
      {"Mirroring::Direction", "directionRx", {0x20001, 0x40200400}, 0, "Mirroring::Direction"},
      {"Mirroring::GreTunnelKey", "ttl", {0x220109, 0x40000400}, 2, "U8"},
      {"Mirroring::GreTunnelKey", "hash", {0x220001, 0x400}, 0, "U32"},
      {"Mirroring::TruncationSize", "value", {0x22010f, 0x400}, 2, "U16"},
      {"Mirroring::TruncationSize", "min", {0x220001, 0x40000410}, 0, "U16"},
      {"Mirroring::TruncationSize", "hash", {0x20001, 0x400}, 8, "U32"},
      {"TapAgg::PortStatus", "reason", {0x220107, 0x400}, 2, "Kiv::String"},
      {"Mirroring::NextHopIntfSet", "nextHopIntf", {0x1a20107, 0x400}, 2, "bool[Bexil::IntfId]"},
      {"Mirroring::Session", "kivHasAttrLogInterface", {0x22001, 0x400}, 8, "bool"},
      {"Mirroring::Session", "sessionId", {0x220143, 0x1000400}, 2, "int"},
      {"Mirroring::Session", "sessionInvalid", {0x220001, 0x40000410}, 0, "int"},
      {"Mirroring::Session", "addIntf", {0x20001, 0x400}, 8, "void*(intfName: Kiv::String)"},
      {"TapAgg::CliConfig", "enabled", {0x20001, 0x400}, 0, "bool"},
      {"Mirroring::SrcIntf", "direction", {0x22014b, 0x1000400}, 2, "Mirroring::Direction"},
      {"TapAgg::PmapAclTypeCheckpointStatus", "type", {0x220109, 0x40000400}, 2, "Acl::AclType"},
      {"TapAgg::PmapAclTypeCheckpointStatus", "fwkKey", {0x200001, 0x400}, 0, "Acl::AclType"},
      {"TapAgg::ConfigCopyHandler", "tapAggPmapConfig", {0x8220109, 0x40000400}, 2,
       "TapAgg::PmapConfig"},
      {"TapAgg::CliConfig", "linecardsInMixedMode", {0x1a20143, 0x1000400}, 2, "bool[U32]"},
      {"TapAgg::HwConfig", "tapPort", {0x9a20143, 0x1000400}, 0x22,
       "Bridging::Input::SwitchIntfConfig[Bexil::IntfId] by intfId"},
      {"TapAgg::PmapGroupConfig", "tapAggInternalGroupToIdMap", {0x9a20143, 0x1000400}, 2,
       "TapAgg::TapAggInternalGroupToIdMap[Kiv::String]"},
      {"Mirroring::Config", "session", {0x9822143, 0x11000400}, 0x22,
       "Mirroring::Session[Kiv::Name](name: Kiv::Name) by name@0"},
      {"TapAgg::TapAggActionContainer", "aggGroup", {0x9a20143, 0x11000400}, 0x22,
       "TapAgg::TapAggActionSetAggGroup[Sorn::UniqueId](className: Kiv::Name, id: Sorn::UniqueId)"
       " by id@1"},
      {"TapAgg::ClassMapCheckpointStatus", "aclTypeCkptStatus", {0x9a20143, 0x11000400}, 0x22,
       "TapAgg::PmapAclTypeCheckpointStatus[Acl::AclType](type: Acl::AclType) by type@0"},
      {"Mirroring::Config", "defaultSessionConfig", {0x8222143, 0x11000400}, 2,
       "Mirroring::DefaultSessionConfig(name: Kiv::Name)"},
      {"TapAgg::PmapConfig", "pmapType", {0x8220143, 0x11000400}, 2,
       "PolicyMap::PolicyMapTypeConfig(name: Kiv::Name, type: PolicyMap::MapType)"},
      {"TapAgg::TapAggActionSetAggGroup", "equalTo", {0x20001, 0x400}, 8,
       "bool(other: PolicyMap::Action)"},
      // clang-format on
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(std::string(kind.type) + "::" + kind.attribute);
    const KivAttr& attribute = attributeOf(kind.type, kind.attribute);
    EXPECT_EQ(attribute.flags().word0, kind.flags.word0);
    EXPECT_EQ(attribute.flags().word1, kind.flags.word1);
    EXPECT_EQ(attribute.introspectionFlags(), kind.introspection);
    EXPECT_EQ(shapeOf(attribute), kind.shape);
  }
}

TEST_F(LoadedLibrary, DescribesEachKindOfType) {
  const KivType& enumeration = typeNamed("Mirroring::Direction");
  EXPECT_TRUE(enumeration.isEnumType() && enumeration.isValue() && enumeration.valAttr());

  const KivType& value = typeNamed("Mirroring::TruncationSize");
  EXPECT_TRUE(value.isValue() && !value.isEnumType() && !value.isEntity() && !value.base());
  EXPECT_EQ(value.valAttr(), &attributeOf("Mirroring::TruncationSize", "value"));
  EXPECT_EQ(typeNamed("Mirroring::OperStatus").valAttr(), nullptr);

  const KivType& entity = typeNamed("TapAgg::TapAggActionSetIdentityTag");
  EXPECT_TRUE(entity.isEntity() && !entity.isValue());
  EXPECT_EQ(entity.base(), &typeNamed("PolicyMap::Action"));
  EXPECT_EQ(argumentList(entity.constructorArgNames(), entity.constructorArgTypes()),
            "className: Kiv::Name, id: Sorn::UniqueId, idTag: Bridging::VlanIdOrNone");
}

TEST_F(LoadedLibrary, GivesADerivedTypeItsBasesAttributesFirstAndItsKeyLast) {
  std::vector<Kiv::AttributeId> ids;
  for (const auto& attribute : typeNamed("TapAgg::TapAggActionSetIdentityTag").attributeQ()) {
    ids.push_back(attribute->id());
  }
  // The override of equalTo, 261, takes the place of the inherited one.
  const std::vector<Kiv::AttributeId> first{2, 3, 4, 153, 258, 259, 260, 154, 261, 386};
  EXPECT_EQ(ids.back(), Kiv::Entity::fwkKeyId);
  ids.resize(first.size());
  EXPECT_EQ(ids, first);
  EXPECT_EQ(attributeOf("TapAgg::ConfigCopyHandler", "updateActionPtrs").id(), 515);
}

TEST_F(LoadedLibrary, ListsTheSubtypesOfABaseByModuleAndThenByName) {
  Names expected;
  for (const auto& types : modules) {
    const auto start = std::ssize(expected);
    for (const PinnedType& type : types) {
      if (type.firstId == Kiv::Entity::firstModelAttributeId) expected.push_back(type.name);
    }
    std::sort(expected.begin() + start, expected.end());
  }
  Names listed;
  for (const KivType* type : Kiv::Entity::_fwkType()->derivedTypeQ()) {
    listed.emplace_back(type->fullName());
  }
  listed.erase(listed.begin(), std::ranges::find(listed, expected.front()));
  EXPECT_EQ(listed, expected);
}

}  // namespace
