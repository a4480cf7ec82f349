// Collections of owned members and of values.

#include "Recorders.h"

namespace Mirroring {
namespace {

using Bexil::IntfId;
using testing::ElementsAre;
using testing::IsEmpty;

class Members : public testing::Test {
 protected:
  /// Adds sources quietly, and returns their names in the collection's order.
  std::vector<Kiv::Name> addSources(int count) {
    for (int i = 0; i < count; ++i) session->newSrcIntf(Kiv::format("Ethernet%d", i), directionRx);
    std::vector<Kiv::Name> names;
    for (const auto& source : session->srcIntf()) names.push_back(source->name());
    return names;
  }

  Kiv::Ptr<Session> session = Kiv::makePtr<Session>("session");
  SessionRecorder recorder{session};
};

TEST_F(Members, ANewMemberIsInPlaceWhenItIsTold) {
  recorder.act = [&] {
    const auto source = session->srcIntf("a");
    ASSERT_TRUE(source);
    EXPECT_EQ(source->parent(), session);
    EXPECT_EQ(source->parentAttrId(), 270);
    EXPECT_EQ(source->direction(), directionTx);
    EXPECT_EQ(session->changeCounter(), 1U);
  };
  session->srcIntfIs("a", directionTx);
  EXPECT_THAT(recorder.news(), ElementsAre("srcIntf a", "+1"));
}

TEST_F(Members, GettingAMemberCountsAChangeAndUpdatesItsParameter) {
  const auto source = session->newSrcIntf("a", directionRx);
  SrcIntfRecorder member(source);
  EXPECT_EQ(session->srcIntfIs("a", directionRx), source);
  EXPECT_THAT(member.news(), IsEmpty());
  EXPECT_THAT(recorder.news(), ElementsAre("+1"));

  EXPECT_EQ(session->srcIntfIs("a", directionTx), source);
  EXPECT_EQ(source->direction(), directionTx);
  EXPECT_THAT(member.news(), ElementsAre("direction", "+1"));
  EXPECT_THAT(recorder.news(), ElementsAre("+1"));
}

TEST_F(Members, CreationIsQuietAndRefusesAKeyThatIsTaken) {
  const auto source = session->newSrcIntf("a", directionRx);
  EXPECT_THROW(session->newSrcIntf("a", directionTx), Kiv::NameInUseException);
  EXPECT_THAT(recorder.news(), IsEmpty());
  EXPECT_EQ(session->srcIntf().size(), 1U);
  EXPECT_EQ(session->srcIntf("a"), source);
  EXPECT_EQ(source->parent(), session);
  EXPECT_EQ(source->direction(), directionRx);
}

TEST_F(Members, ADeletedMemberLosesItsParentBeforeThatIsTold) {
  const auto source = session->newSrcIntf("a", directionRx);
  SrcIntfRecorder member(source);
  recorder.act = [&] { EXPECT_FALSE(session->srcIntf("a") || source->parent()); };
  EXPECT_EQ(session->srcIntfDel("a"), source);
  EXPECT_THAT(recorder.news(), ElementsAre("srcIntf a", "+1"));
  EXPECT_THAT(member.news(), ElementsAre("parent"));

  EXPECT_FALSE(session->srcIntfDel("a"));
  EXPECT_THAT(recorder.news(), IsEmpty());
}

TEST_F(Members, ADeletionIsToldEvenIfTheMembersOwnReactorThrows) {
  struct Failing : SrcIntf::NotifieeConst {
    void onParent() override { throw 7; }
    void onNotificationException(Kiv::AttributeId) override { throw; }
  };
  const auto failing = Support::listener<Failing>(session->newSrcIntf("a", directionRx));
  EXPECT_THROW(session->srcIntfDel("a"), int);
  EXPECT_THAT(recorder.news(), ElementsAre("srcIntf a", "+1"));
}

TEST_F(Members, OnlyALookUpCountsAsOneAndItNeedNotFindAnything) {
  session->srcIntfIs("a", directionRx);
  session->srcIntfIs("a", directionTx);
  session->srcIntfDel("a");
  session->srcIntfDelAll();
  EXPECT_EQ(session->lookupCounter(), 0U);
  EXPECT_FALSE(session->srcIntf("a"));
  EXPECT_FALSE(std::as_const(*session).srcIntf("a"));
  EXPECT_EQ(session->lookupCounter(), 2U);
}

TEST_F(Members, NotifyTellsAnyKeyAndCountsNothing) {
  session->srcIntfNotify("absent");
  EXPECT_THAT(recorder.news(), ElementsAre("srcIntf absent"));
}

TEST_F(Members, AnIteratorDeletesOnceAndThenGoesOn) {
  const auto names = addSources(3);
  auto it = session->srcIntf().begin();
  EXPECT_EQ(session->srcIntfDel(it)->name(), names[0]);
  EXPECT_EQ(it->name(), names[0]);
  EXPECT_FALSE(session->srcIntfDel(it));
  // A new member under the same key is not the one that the iterator stands on.
  session->newSrcIntf(names[0], directionTx);
  EXPECT_FALSE(session->srcIntfDel(it));
  auto end = session->srcIntf().end();
  EXPECT_FALSE(session->srcIntfDel(end));

  EXPECT_THAT(recorder.news(), ElementsAre("srcIntf " + names[0], "+1"));
  EXPECT_EQ((++it)->name(), names[1]);
}

TEST_F(Members, DeletingAllTellsEachInOrderEvenIfAReactorJoinsIn) {
  const auto names = addSources(20);
  Lines expected;
  for (const Kiv::Name& name : names) expected.emplace_back("srcIntf " + name);
  expected.emplace_back("+20");
  recorder.act = [&] { session->srcIntfDel(names[1]); };
  session->srcIntfDelAll();
  EXPECT_EQ(recorder.news(), expected);
  EXPECT_TRUE(session->srcIntf().empty());
}

TEST_F(Members, AReactorMayDeleteTheMemberThatIsBeingCreated) {
  recorder.act = [&] { session->srcIntfDel("a"); };
  EXPECT_FALSE(session->srcIntfIs("a", directionRx)->parent());
  EXPECT_THAT(recorder.news(), ElementsAre("srcIntf a", "srcIntf a", "+2"));
}

TEST_F(Members, AddIntfAndDelIntfChangeTheDestinations) {
  session->addIntf("a");
  session->addIntf("a");
  EXPECT_THAT(recorder.news(), ElementsAre("targetIntf a", "+2"));
  session->delIntf("a");
  EXPECT_THAT(recorder.news(), ElementsAre("targetIntf a", "+1"));
  EXPECT_EQ(session->lookupCounter(), 1U);
  EXPECT_TRUE(session->targetIntf().empty());
}

TEST_F(Members, AddIntfRefusesTheEmptyNameAndDelIntfAnAbsentOne) {
  session->newSrcIntf("a source", directionRx);
  EXPECT_THROW(session->addIntf(""), Kiv::RangeException);
  EXPECT_THROW(session->delIntf("a source"), Kiv::RangeException);
  EXPECT_THAT(recorder.news(), IsEmpty());
  EXPECT_TRUE(session->targetIntf().empty());
}

TEST(Sessions, GoThroughTheOverridesOfADerivedConfig) {
  struct Derived : Config {
    using Config::Config;
    using Config::sessionDel;
    void sessionNotify(Kiv::Name key) override { journal.note("notify " + key); }
    Kiv::Ptr<Session> sessionDel(SessionCollection::Iterator& it) override {
      journal.note("delete " + it.key());
      return Config::sessionDel(it);
    }
    Support::Journal journal;
  };
  const auto config = Kiv::makePtr<Derived>("config");
  config->sessionIs("a");
  config->sessionDel("a");
  config->newSession("b");
  config->sessionDelAll();
  EXPECT_THAT(config->journal.take(), ElementsAre("notify a", "notify a", "delete b", "notify b"));
}

class Values : public testing::Test {
 protected:
  Kiv::Ptr<TruncationInfo> info = truncationInfoFactory("info", 9216);
  TruncationInfoRecorder recorder{info};
};

TEST_F(Values, OnlyAnEffectiveChangeIsCountedAndTold) {
  // An entry that holds the default value is an entry all the same.
  for (const bool value : {false, true}) {
    info->optionsIs(128, value);
    info->optionsIs(128, value);
    EXPECT_THAT(recorder.news(), ElementsAre("options 128", "+1"));
  }
  EXPECT_TRUE(info->optionsDel(128));
  EXPECT_FALSE(info->optionsDel(128));
  EXPECT_THAT(recorder.news(), ElementsAre("options 128", "+1"));

  EXPECT_EQ(info->lookupCounter(), 0U);
  EXPECT_FALSE(info->options(128));
  EXPECT_EQ(info->defaultVal().value(), 9216);
  EXPECT_EQ(info->lookupCounter(), 2U);
}

TEST_F(Values, CreationIsQuietAndRefusesAKeyThatIsTaken) {
  EXPECT_TRUE(info->newOptions(128, true)->value());
  EXPECT_THROW(info->newOptions(128, false), Kiv::NameInUseException);
  EXPECT_THAT(recorder.news(), IsEmpty());
  EXPECT_TRUE(info->options(128));
}

TEST_F(Values, AnIteratorDeletesOnceAndDeletingAllTellsEachInOrder) {
  for (const Kiv::U16 size : {64, 128, 256}) info->newOptions(size, true);
  Lines expected;
  for (const auto& [size, flag] : info->options()) {
    expected.emplace_back("options " + valueToStrep(size));
  }
  expected.emplace_back("+3");

  auto it = info->options().begin();
  EXPECT_TRUE(info->optionsDel(it));
  EXPECT_FALSE(info->optionsDel(it));
  info->optionsDelAll();
  info->optionsDelAll();
  EXPECT_EQ(recorder.news(), expected);
}

TEST(TunnelMaps, AreIndependentAndTellKeysWithOneHashApart) {
  const auto status = statusFactory("status");
  StatusRecorder recorder(status);
  const auto withTtl = [](Kiv::U8 ttl) { return GreTunnelKey({}, {}, ttl, 0, 0, false); };
  status->greTunnelKeyToIntfIdIs(withTtl(2), IntfId("two"));
  status->greTunnelKeyToIntfIdIs(withTtl(1), IntfId("one"));
  status->greTunnelKeyIs(IntfId("three"), withTtl(3));
  EXPECT_THAT(recorder.news(),
              ElementsAre("greTunnelKeyToIntfId with ttl 2", "greTunnelKeyToIntfId with ttl 1",
                          "greTunnelKey three", "+3"));

  EXPECT_EQ(status->greTunnelKeyToIntfIdDel(withTtl(2)), IntfId("two"));
  EXPECT_EQ(status->greTunnelKeyToIntfId(withTtl(1)), IntfId("one"));
  EXPECT_EQ(status->greTunnelKeyToIntfId(withTtl(3)), IntfId());
  EXPECT_EQ(status->greTunnelKey(IntfId("one")), GreTunnelKey());
  EXPECT_EQ(status->greTunnelKeyDel(IntfId("one")).ttl(), 128);
}

TEST(TunnelMaps, AKeyStaysValidWhenAReactorDeletesTheEntryItLiesIn) {
  const auto status = statusFactory("status");
  const GreTunnelKey& stored = status->newGreTunnelKeyToIntfId({}, IntfId("old"))->key();
  StatusRecorder deleter(status);
  StatusRecorder later(status);
  deleter.act = [&] { status->greTunnelKeyToIntfIdDelAll(); };
  status->greTunnelKeyToIntfIdIs(stored, IntfId("new"));
  const char* const line = "greTunnelKeyToIntfId with ttl 128";
  EXPECT_THAT(later.news(), ElementsAre(line, line, "+2"));
}

TEST(OperStatusMaps, AreIndependentAndCompareTheWholeValue) {
  const auto status = Kiv::makePtr<SessionStatus>("session");
  SessionStatusRecorder recorder(status);
  for (const char* reason : {"one", "one", "two"}) {
    status->srcOperStatusIs("", {operStateActive, reason});
  }
  EXPECT_EQ(status->targetOperStatusDel(""), OperStatus());
  EXPECT_THAT(recorder.news(), ElementsAre("srcOperStatus ", "srcOperStatus ", "+2"));
  EXPECT_EQ(status->srcOperStatus(""), OperStatus(operStateActive, "two"));
}

TEST(NextHopMap, HoldsItsOwnCopyOfASet) {
  const auto hardware = hwStatusFactory("hardware");
  HwStatusRecorder recorder(hardware);
  const IntfId tunnel("Tunnel1");
  NextHopIntfSet set(tunnel);
  for (const bool flag : {true, false}) {
    set.nextHopIntfIs(IntfId("a"), flag);
    EXPECT_NE(hardware->greNextHopIntfSet(tunnel), set);
    hardware->greNextHopIntfSetIs(tunnel, set);
    hardware->greNextHopIntfSetIs(tunnel, set);
    EXPECT_THAT(recorder.news(), ElementsAre("greNextHopIntfSet Tunnel1", "+1"));
  }
  EXPECT_EQ(hardware->greNextHopIntfSetDel(tunnel), set);
}

}  // namespace
}  // namespace Mirroring
