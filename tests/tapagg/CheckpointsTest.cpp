// The tree of checkpoints.

#include <cmath>

#include "Common.h"

namespace {

using namespace TapAgg;
using namespace Support;
using testing::ElementsAre;
using P = Payload;

// Journal keeps the notes in the order in which they arrive, so a test can compare a whole
// sequence of notifications, including how often an attribute was announced.
struct AclHearing : PmapAclCheckpointStatus::NotifieeConst, Journal {
  void onTimestamp() override { note("timestamp"); }
  void onVersion() override { note("version"); }
};

// Builds one agent down to the rules: one policy, two classes, two ACL types per class and 300
// rules per ACL, which makes 2 * 2 * 300 = 1200 rule entries. The rule number is both the last
// part of the key and the status, so a rule stored under the wrong key shows.
void addAgent(PmapCheckpointStatus& root, const char* name) {
  const auto policyMap = root.checkpointAgentStatusIs(name)->pmapCkptStatusIs("policy");
  policyMap->ckptTimestampIs(1.5);
  for (const char* className : {"web", "mail"}) {
    const auto classMap = policyMap->cmapCkptStatusIs(className);
    // The low 32 bits of this count are zero, so a counter cut to 32 bits would read 0. The shift
    // needs the 64-bit operand, because an int cannot be shifted by 40.
    classMap->pktMatchIs(Kiv::U64{1} << 40);
    classMap->versionIs(uniqueId(1));
    for (const Acl::AclType type : {Acl::aclTypeIp, Acl::aclTypeMac}) {
      const auto acl = classMap->aclTypeCkptStatusIs(type)->aclIs("acl");
      acl->timestampIs(2.25);
      acl->versionIs({1, 2, 3});
      for (Kiv::U16 rule = 0; rule < 300; ++rule) {
        acl->ruleStatusIs({1, 2, rule}, Acl::RuleCheckpointStatus(rule));
      }
    }
  }
}

TEST(Checkpoints, NanAlwaysNotifiesAndNegativeZeroNever) {
  const auto acl = Kiv::makePtr<PmapAclCheckpointStatus>("acl");
  const auto reactor = listener<AclHearing>(acl);
  // -0.0 compares equal to the 0.0 already stored, so nothing is written: there is no note, and
  // the sign bit stays clear.
  acl->timestampIs(-0.0);
  EXPECT_FALSE(std::signbit(acl->timestamp()));
  // NaN differs even from itself, so the second, identical assignment counts as a change too and
  // gives the second "timestamp".
  acl->timestampIs(NAN);
  acl->timestampIs(NAN);
  // Of the two version assignments one is heard. This one is silent because it equals the value
  // that a new status starts with.
  acl->versionIs({0xffffffff, 0xffff, 0xffff});
  acl->versionIs({1, 2, 3});
  EXPECT_THAT(reactor->take(), ElementsAre("timestamp", "timestamp", "version"));
}

TEST(Checkpoints, OnlyTheCountOfPacketsHasAFixedLength) {
  Synced log(Kiv::makePtr<PolicyMapCheckpointStatus>("policy"));
  const auto classMap = log.root->cmapCkptStatusIs("web");
  const auto acl = classMap->aclTypeCkptStatusIs(Acl::aclTypeIp)->aclIs("acl");
  // Drains the records that created the class and the ACL, so that the comparison below sees the
  // later changes alone.
  log.sent();
  log.root->ckptTimestampIs(1.0);
  classMap->pktMatchIs(5);
  classMap->versionIs(uniqueId(1));
  acl->ruleStatusIs({1, 2, 3}, Acl::RuleCheckpointStatus(6));
  acl->ruleStatusDel({1, 2, 3});
  // The timestamp travels as the bits of an IEEE 754 double, and 1.0 is 0x3ff0000000000000. A
  // deletion has the negated attribute number and carries the key without the value.
  EXPECT_THAT(log.sent(),
              ElementsAre(Record::variable(log.id(), 259, P().u64(0x3ff0000000000000)),
                          Record::fixed(log.id(classMap), 258, P().u64(5)),
                          Record::variable(log.id(classMap), 259, P().raw(uniqueIdBytes(1))),
                          Record::variable(log.id(acl), 258, P().raw(uniqueIdBytes(3)).u64(6)),
                          Record::variable(log.id(acl), -258, P().raw(uniqueIdBytes(3)))));
}

TEST(Checkpoints, AnAclTypeNamesItsMemberAndIfUnknownIsAddedButNeverDeletedByARecord) {
  Synced log(Kiv::makePtr<ClassMapCheckpointStatus>("web"));
  const Acl::AclType unknown{9};
  const auto ip = log.root->aclTypeCkptStatusIs(Acl::aclTypeIp);
  const auto other = log.root->aclTypeCkptStatusIs(unknown);
  EXPECT_THAT(log.sent(), ElementsAre(Record::element(log.id(), 260, P().u32(1), log.id(ip)),
                                      Record::element(log.id(), 260, P().u32(9), log.id(other))));
  EXPECT_EQ(log.copy()->aclTypeCkptStatus(Acl::aclTypeIp)->name(), "'aclTypeIp'");
  EXPECT_EQ(log.replica->unknownEnums(), 1U);

  // Deletes both types at the source. The replica refuses the record that names type 9, so its
  // copy keeps a member that the source no longer has, while the known type goes.
  log.root->aclTypeCkptStatusDelAll();
  log.sent();
  log.expectErrors(log.replicaErrors, isRefusalEndingWith(": AclType"));
  EXPECT_TRUE(log.copy()->aclTypeCkptStatus(unknown));
  EXPECT_FALSE(log.copy()->aclTypeCkptStatus(Acl::aclTypeIp));
}

TEST(Checkpoints, AWholeTreeIsMountedFollowedAndBroughtUpToDate) {
  const auto root = pmapCheckpointStatusFactory("checkpoints");
  addAgent(*root, "first");
  // Declared outside the block so that the copy outlives the log that filled it and can be handed
  // to a second one.
  Ptr<PmapCheckpointStatus> replica;
  {
    Synced log(root, Access::readOnly, tightLimits);
    addAgent(*root, "second");
    log.expectConverged();
    replica = log.copy();
  }
  // These deletions, at three depths of the tree, happen while no log is attached. The second
  // mount has to find them by comparing, since the old replica still holds the agent, the ACL type
  // and the rule.
  root->checkpointAgentStatusDel("first");
  const auto policyMap = root->checkpointAgentStatus("second")->pmapCkptStatus("policy");
  policyMap->cmapCkptStatus("web")->aclTypeCkptStatusDel(Acl::aclTypeMac);
  policyMap->cmapCkptStatus("mail")
      ->aclTypeCkptStatus(Acl::aclTypeIp)
      ->acl("acl")
      ->ruleStatusDel({1, 2, 3});
  Mirror(root, Access::readOnly, tightLimits, replica).expectConverged();
}

}  // namespace
