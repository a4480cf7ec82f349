// The log's promises while the buffer is full and the owner goes on.

#include <support/Mirror.h>
#include <tapagg/TapAgg.h>

namespace {

using namespace Mirroring;
using namespace Support;
using Kiv::Name;
using testing::IsEmpty;

// Keeps a link short of room while one or both ends go on changing the tree, and checks that no
// change is lost, sent back or kept waiting without end. The tests change the root or its copy,
// move a limited number of bytes with step, transfer or sentBack, and change it again. Some bound
// how much may be read before a given change arrives; others look at the replica in the very
// moment its mount completes. Many end by comparing both whole trees.
Name numbered(const char* stem, int number) { return Kiv::format("%s%d", stem, number); }

void addSources(Session& session, int count) {
  for (int i = 0; i < count; ++i) session.srcIntfIs(numbered("Ethernet", i), directionRx);
}

// Both sides write.

struct Answerer : Config::Notifiee {
  // Writes into the new session from inside the notification, so the answer can set out before the
  // rest of that member has arrived. The lookup must find the session, so none may be deleted
  // while this listens.
  void onSession(Name name) override {
    const auto session = notifier()->session(name);
    session->sessionIdIs(7);
    session->addIntf("answer");
  }
};

TEST(Load, AnAnswerToANewMemberSurvivesWhateverWasHeld) {
  for (const bool ownerCreates : {true, false}) {
    Synced log(configFactory("config"), Access::writable, tightLimits);
    const auto creator = ownerCreates ? log.root : log.copy();
    const auto answerer = listener<Answerer>(ownerCreates ? log.copy() : log.root);
    for (int i = 0; i < 1000; ++i) {
      const auto session = creator->sessionIs(numbered("s", i));
      if (i % 2) continue;
      // Every hundredth session, ten in all, gets 70,000 characters, more than one record holds.
      // Odd ones stay bare, so a text and "own" go together in the check below.
      session->sessionAclIs(longText(i % 100 ? 10 : 70'000));
      session->addIntf("own");
      session->srcIntfIs("Ethernet1", directionTx)->aclPriorityIs(3);
    }
    log.drain(5000);
    log.expectConverged();
    for (const auto& session : log.root->session()) {
      ASSERT_EQ(session->sessionId(), 7) << session->name();
      ASSERT_TRUE(session->targetIntf("answer")) << session->name();
      ASSERT_EQ(bool(session->targetIntf("own")), !session->sessionAcl().empty());
    }
  }
}

TEST(Load, AnEntryThatThePeerAddsToAHalfSentMemberIsNotSentBack) {
  Synced log(statusFactory("status"), Access::writable, tightLimits);
  log.stall();
  const auto status = log.root->sessionStatusIs("s");
  for (int i = 0; i < 5000; ++i) status->srcOperStatusIs(numbered("own", i), {});
  log.step();
  const auto copy = log.copy()->sessionStatus("s");
  for (const char* reason : {"first", "second"}) {
    // In the second round this brings "first" to the owner, just before the replica changes to
    // "second". If the owner sent the peer's entries back with the rest of the member, the older
    // reason would overwrite the newer.
    log.sentBack();
    for (int i = 0; i < 20; ++i) {
      copy->srcOperStatusIs(numbered("peer", i), {operStateActive, reason});
    }
  }
  log.sent();
  log.drain();
  EXPECT_EQ(copy->srcOperStatus().size(), 5020U);
  log.expectConverged();
}

TEST(Load, ANewMemberIsNotMistakenForOneThatTheReplicaMadeSilently) {
  Synced log(configFactory("config"));
  // The owner's session does not have truncate set, so to converge the replica must drop what its
  // own member held.
  log.copy()->newSession("s")->truncateIs(true);
  log.root->sessionIs("s")->sessionIdIs(1);
  log.expectConverged();
}

// A peer that reads steadily, but less than the owner changes.

struct Busy {
  const char* what;
  void (*change)(Config& config, int count);
};

constexpr Busy busyOwners[] = {
    {"a number", [](Config& config, int count) { config.session("busy")->sessionIdIs(count); }},
    {"a long string",
     [](Config& config, int count) {
       if (count % 100 == 0) config.session("busy")->destIntfIs(longText(100'000 + count % 999));
     }},
    {"new members",
     [](Config& config, int count) {
       if (count % 2) config.session("busy")->addIntf(numbered("t", count));
     }},
    {"large members that come and go in two parents",
     [](Config& config, int count) {
       // Acts on every 500th call and keeps the last three members: at 2000 it deletes s500 and
       // adds s2000 beside s1000 and s1500. The first deletions, such as s-1000 at 500, find
       // nothing.
       if (count % 500) return;
       config.sessionDel(numbered("s", count - 1500));
       addSources(*config.sessionIs(numbered("s", count)), 300);
       config.session("other")->srcIntfDel(numbered("s", count - 1500));
       config.session("other")
           ->srcIntfIs(numbered("s", count), directionRx)
           ->srcAclIs(longText(70'000));
     }},
};

class SlowPeer : public testing::TestWithParam<Busy> {
 protected:
  SlowPeer() {
    config->sessionIs("busy");
    config->sessionIs("other");
  }
  void changeALot() {
    for (int i = 0; i < 250; ++i) GetParam().change(*config, ++count_);
  }
  /// False if it does not happen while the peer reads twenty buffers.
  bool readUntil(LinkPair& log, const std::function<bool()>& done) {
    constexpr size_t turn = 4096;
    // Changes precede each transfer, so the owner is never idle. The bound of 20 buffers turns
    // starvation into a failure instead of an endless loop.
    for (size_t read = 0; read < 20 * tightLimits.bufferSize && !done(); read += turn) {
      changeALot();
      transfer(*log.owner, *log.replica, turn);
    }
    return done();
  }

  const Config::Ptr config = configFactory("config");

 private:
  int count_ = 0;
};

TEST_P(SlowPeer, GetsWhatIsHeldAndAMountThatWaits) {
  Synced log(config, Access::readOnly, tightLimits);
  while (log.owner->hasRoom()) changeALot();
  // No room is left by now, so these changes and the mount after them have to wait among the busy
  // traffic.
  config->session("other")->truncateIs(true);
  config->session("busy")->mirrorRateLimitInBpsIs(5);
  log.owner->publish("empty", statusFactory("empty"));
  const auto mount = log.replica->mount("empty");
  log.sentBack();

  EXPECT_TRUE(readUntil(log, [&] { return log.copy()->session("other")->truncate(); }));
  EXPECT_TRUE(readUntil(log, [&] { return log.copy()->session("busy")->mirrorRateLimitInBps(); }));
  EXPECT_TRUE(readUntil(log, [&] { return mount->isComplete(); }));
  log.drain();
  log.expectConverged();
}

TEST_P(SlowPeer, CompletesTheMountOfTheBusyTree) {
  for (int i = 0; i < 4; ++i) changeALot();
  Mirror log(config, Access::readOnly, tightLimits);
  EXPECT_TRUE(readUntil(log, [&] { return log.mount->isComplete(); }));
  log.drain();
  log.expectConverged();
}

INSTANTIATE_TEST_SUITE_P(Load, SlowPeer, testing::ValuesIn(busyOwners), [](const auto& info) {
  std::string name = info.param.what;
  // GoogleTest accepts only letters, digits and underscores in these names.
  std::ranges::replace(name, ' ', '_');
  return name;
});

TEST(Load, ALargeDebtWaitsForLittleThatComesAfterIt) {
  const auto config = configFactory("config");
  for (int i = 0; i < 300; ++i) config->sessionIs(numbered("busy", i));
  const auto large = config->sessionIs("large");
  Synced log(config, Access::readOnly, tightLimits);
  addSources(*large, 10'000);
  const size_t owed = 10'000 * 50;
  size_t read = 0;
  for (int turn = 0; log.copy()->session("large")->srcIntf().size() < 10'000; ++turn) {
    // The length alternates between 100 and 101, so each turn changes all 301 sessions. That is
    // over 30,000 characters of new text against 4096 bytes read, enough to crowd out the large
    // member if new changes went first.
    for (const auto& session : config->session()) session->destIntfIs(longText(100 + turn % 2));
    read += transfer(*log.owner, *log.replica, 4096).size();
    // 10,000 sources at an estimated 50 bytes make 500,000; only four buffers of other traffic may
    // come on top.
    ASSERT_LT(read, owed + 4 * tightLimits.bufferSize);
  }
}

TEST(Load, KeysThatKeepComingAheadOfAWalkDoNotProlongIt) {
  const auto group = TapAgg::tapAggInternalGroupToIdMapFactory();
  int count = 0;
  // Zero padding makes text order follow the count, so each new key sorts behind the earlier ones,
  // where a walk in key order has yet to come.
  const auto addKeys = [&](int more) {
    while (more-- > 0) group->aggGroupIs(Kiv::format("%08d", ++count), true);
  };
  addKeys(2000);
  group->aggIntfIs(Bexil::IntfId("Ethernet1"), true);
  Mirror log(group, Access::readOnly, tightLimits);
  for (int turn = 0; turn < 100 && !log.mount->isComplete(); ++turn) {
    addKeys(300);
    transfer(*log.owner, *log.replica, 4096);
  }
  ASSERT_TRUE(log.mount->isComplete());
  EXPECT_TRUE(log.copy()->aggGroup("00002000"));
  EXPECT_EQ(log.copy()->aggIntf().size(), 1U);
}

// The moment of completion.

/// Delivers record by record, up to the one that completes the mount.
template <class Root>
void deliverUntilComplete(Mirror<Root>& log) {
  while (!log.mount->isComplete()) {
    const std::string_view bytes = log.owner->output();
    // Without output the loop would not end. ASSERT leaves only this helper, not the calling test.
    ASSERT_FALSE(bytes.empty());
    // A header is 20 bytes and starts with the payload's length, so a length of 5 moves 25 bytes.
    // A larger transfer could carry later records and hide the state at completion.
    transfer(*log.owner, *log.replica, 20 + PayloadReader{bytes}.u32());
  }
}

TEST(Load, ACompleteMountHoldsNoHalfSentMemberAndNoStaleOne) {
  const std::function<void(Config&)> changes[] = {
      [](Config& config) { config.sessionDel("large"); },
      [](Config& config) { config.sessionDelAll(); },
      [](Config& config) {
        config.sessionDel("large");
        addSources(*config.sessionIs("large"), 1000);
      },
      [](Config& config) { addSources(*config.sessionIs("late"), 1000); },
  };
  for (const auto& change : changes) {
    for (const bool reconnects : {false, true}) {
      for (const int steps : {0, 2, 4}) {
        const auto config = configFactory("config");
        addSources(*config->sessionIs("large"), 1000);
        const auto stale = configFactory("config");
        stale->sessionIs("large")->addIntf("stale");
        stale->session("large")->srcIntfIs("stale", directionRx);
        Mirror log(config, Access::readOnly, tightLimits, reconnects ? stale : nullptr);
        for (int step = 0; step < steps; ++step) log.step();

        change(*config);
        deliverUntilComplete(log);
        for (const auto& session : log.copy()->session()) {
          // Checked in one direction only: a session in the replica must be whole, but one that it
          // still lacks may be on its way.
          const auto original = config->session(session->name());
          ASSERT_TRUE(original && describe(*original) == describe(*session))
              << session->name() << " has " << session->srcIntf().size() << " sources";
        }
        log.expectConverged();
      }
    }
  }
}

TEST(Load, ThePeersRemovalOfAHalfSentMemberIsNotEchoed) {
  const auto config = configFactory("config");
  addSources(*config->sessionIs("large"), 1000);
  Mirror log(config, Access::writable, tightLimits);
  log.step();
  log.copy()->sessionDel("large");
  log.sentBack();
  EXPECT_EQ(std::ranges::count(log.sent(), -258, &Record::id), 0);
  log.expectConverged();
}

TEST(Load, AMemberIsHalfSentForAsLongAsAnythingThatItOwnsIs) {
  const auto config = configFactory("config");
  const auto source = config->sessionIs("s")->srcIntfIs("Ethernet1", directionRx);
  source->srcAclIs(longText(100'000));
  Mirror log(config, Access::readOnly, tightLimits);
  // With its adapter silenced, the source stays unsent while the rest goes out. The session is
  // then deleted with the output stalled, and completion must not leave its half in the replica.
  adapterOn(*log.owner, source)->hasNotificationActiveIs(false);
  log.sent();
  ASSERT_FALSE(adapterOn(*log.owner, config->session("s"))->flowOut());
  log.stall();
  config->sessionDel("s");
  log.unstall();
  deliverUntilComplete(log);
  EXPECT_FALSE(log.copy()->session("s"));
}

}  // namespace
