// References that wait for their referent, and follow it from one mount to the next.

#include <kiv/entity/Dir.h>
#include <support/Allocations.h>
#include <tapagg/Common.h>

#include <deque>

namespace {

using namespace Support;
using namespace TapAgg;
using Bridging::Input::switchIntfConfigFactory;
using Kiv::NboAttrLog::Mount;
using testing::ElementsAre;
using testing::IsEmpty;

const Bexil::IntfId ethernet1("Ethernet1");

Ptr<Mount> mounted(LinkPair& log, const char* name, const Ptr<Kiv::Entity>& replica = nullptr) {
  const Ptr<Mount> mount = log.replica->mount(name, replica);
  log.drain();
  return mount;
}

std::vector<std::string> waitingOn(const Link& link) {
  std::vector<std::string> places;
  for (const auto& [holder, attribute, key] : link.waitingReferences()) {
    places.emplace_back(holder->name() + "." + attribute + key);
  }
  return places;
}

/// An owner, `relays` relays and a leaf, each with a copy handler and a policy-map configuration
/// `pc` that holds a group `g1`; every replica is published onward with `access`. Position 0 is the
/// owner, and hop `i` links position `i` to position `i + 1`.
struct HandlerChain {
  explicit HandlerChain(size_t relays, Access access = Access::writable) : access(access) {
    handlers.push_back(configCopyHandlerFactory(nullptr));
    handlers[0]->copiedIs("copied");
    configs.push_back(pmapConfigFactory("pc"));
    configs[0]->groupIs("g1");
    for (size_t hop = 0; hop <= relays; ++hop) mountFrom(hop);
  }

  /// A new link on which a new position mounts both roots from that one.
  void mountFrom(size_t at) {
    LinkPair& hop = hops.emplace_back(tightLimits);
    from.push_back(at);
    hop.owner->publish("config", configs[at], access);
    hop.owner->publish("handler", handlers[at], access);
    configMounts.push_back(hop.replica->mount("config"));
    mounts.push_back(hop.replica->mount("handler"));
    drain();
    configs.push_back(configMounts.back()->root<PmapConfig>());
    handlers.push_back(mounts.back()->root<ConfigCopyHandler>());
  }

  size_t leaf() const { return handlers.size() - 1; }
  /// The owner makes `count` copies whose fixed source is its group g1, deletes g1, and the bytes
  /// drain; what the hosts heard is taken.
  void copiesOfALostGroup(int count) {
    for (int copy = 0; copy < count; ++copy) {
      handlers[0]->postAttributeCopyEnq(nullptr, configs[0]->group("g1"), "a", "b");
    }
    drain();
    configs[0]->groupDel("g1");
    drain();
    heard();
  }
  /// Until every hop is quiet, in steps of at most `step` bytes.
  void drain(size_t step = std::string::npos) {
    const auto busy = [](const LinkPair& hop) {
      return hop.owner->hasOutput() || hop.replica->hasOutput();
    };
    while (std::ranges::any_of(hops, busy)) {
      for (LinkPair& hop : hops) {
        transfer(*hop.replica, *hop.owner, step);
        transfer(*hop.owner, *hop.replica, step);
      }
    }
  }
  /// Moves the bytes of every hop towards the leaves, and none back.
  void drainDown() {
    const auto busy = [](const LinkPair& hop) { return hop.owner->hasOutput(); };
    while (std::ranges::any_of(hops, busy)) {
      for (LinkPair& hop : hops) transfer(*hop.owner, *hop.replica);
    }
  }
  /// Moves what the positions below hop `held` write up to the top of that hop, and no further.
  void sendUpTo(size_t held) {
    for (size_t hop = hops.size() - 1; hop > held; --hop) {
      transfer(*hops[hop].replica, *hops[hop].owner);
    }
  }

  /// Position `writer` refers to its copy of the owner's group `group`, which the owner deletes as
  /// the write waits at the top of hop 0. The owner refuses the write, and `writer` writes `next`
  /// as the relays pass the answer down.
  void writeAsTheAnswerPasses(size_t writer, const char* group, const Ptr<Kiv::Entity>& next) {
    handlers[writer]->externalDestIs(configs[writer]->group(group));
    sendUpTo(0);
    configs[0]->groupDel(group);
    drainDown();
    transfer(*hops[0].replica, *hops[0].owner);
    handlers[writer]->externalDestIs(next);
    drainDown();
  }

  /// Where each position's `externalDest` leads, in its own trees.
  std::vector<std::string> dests() const {
    std::vector<std::string> all;
    for (size_t at = 0; at < handlers.size(); ++at) {
      const Kiv::Entity* dest = handlers[at]->externalDest().get();
      all.emplace_back(!dest                                    ? "null"
                       : dest == handlers[at]->copied().get()   ? "copied"
                       : dest == configs[at].get()              ? "pc"
                       : dest == configs[at]->group("g1").get() ? "g1"
                                                                : "elsewhere");
    }
    return all;
  }
  size_t waiting() const {
    size_t count = 0;
    for (const LinkPair& hop : hops) {
      count += hop.owner->waitingReferences().size() + hop.replica->waitingReferences().size();
    }
    return count;
  }
  /// What each position's host has heard, taken.
  std::vector<std::vector<Error>> heard() {
    std::vector<std::vector<Error>> all(hops.size() + 1);
    for (size_t hop = 0; hop < hops.size(); ++hop) {
      for (auto [errors, at] : {std::pair{&hops[hop].ownerErrors, from[hop]},
                                std::pair{&hops[hop].replicaErrors, hop + 1}}) {
        std::ranges::move(*errors, std::back_inserter(all[at]));
        errors->clear();
      }
    }
    return all;
  }

  std::vector<ConfigCopyHandler::Ptr> handlers;
  std::vector<PmapConfig::Ptr> configs;
  std::deque<LinkPair> hops;
  std::vector<size_t> from;  ///< The position on the publishing side of each hop.
  std::vector<Ptr<Mount>> mounts;
  std::vector<Ptr<Mount>> configMounts;
  Access access;
};

// What a reference waits for, and what a refused one is answered with, leave every replica as the
// owner once the bytes drain; and the host whose reference is replaced as it waits, or waits for
// good, hears.
TEST(References, EveryReplicaEndsAsTheOwnerAndAWaitThatNothingEndsIsHeard) {
  enum class Play {
    refusedThenRewritten,  ///< The leaf's write, held at hop `at`, is refused there; it writes
                           ///< again.
    answerCrossesRewrite,  ///< The same, and the answer goes down as the second write goes up.
    answerPassedOn,        ///< The same, refused by the owner: the leaf writes again only as the
                           ///< relays pass the answer down.
    answerWaits,           ///< The same, and the owner deletes both referents, so its answer waits.
    waitingOverwritten,    ///< Position `at`'s reference waits, and the far end sets another.
    referentDeleted,       ///< The owner deletes the referent, and a new peer of `at` mounts.
    argumentDeleted,       ///< The same, for the fixed source of one of the owner's copies.
    writersArgumentDeleted,  ///< The same, for a copy that the leaf made and the owner holds.
  };
  struct Case {
    Play play;
    size_t relays;
    size_t at;
  };
  std::vector<Case> cases;
  for (size_t relays = 0; relays <= 2; ++relays) {
    for (size_t at = 0; at <= relays; ++at) {
      cases.push_back({Play::refusedThenRewritten, relays, at});
      cases.push_back({Play::answerCrossesRewrite, relays, at});
      if (at == 0 && relays > 0) cases.push_back({Play::answerPassedOn, relays, at});
      cases.push_back({Play::answerWaits, relays, at});
    }
    for (size_t at = 0; at <= relays + 1; ++at) {
      cases.push_back({Play::waitingOverwritten, relays, at});
    }
    cases.push_back({Play::referentDeleted, relays, relays});
    cases.push_back({Play::argumentDeleted, relays, relays});
    for (size_t at = 0; at <= relays; ++at) {
      cases.push_back({Play::writersArgumentDeleted, relays, at});
    }
  }
  using Heard = testing::Matcher<const std::vector<Error>&>;
  const auto wentNoFurther = IsError(Error::omittedByPeer, "went no further");
  for (const auto& [play, relays, at] : cases) {
    SCOPED_TRACE(testing::Message()
                 << "play " << static_cast<int>(play) << ", " << relays << " relays, at " << at);
    HandlerChain chain(relays);
    const size_t leaf = chain.leaf();
    auto& handlers = chain.handlers;
    std::vector<Heard> expected(leaf + 2, IsEmpty());
    // The hop that refuses the leaf's write hears so, and every position below it that it went no
    // further.
    const auto refusedAt = [&](size_t hop) {
      expected[hop] = testing::ElementsAre(isRefusal("a reference names no entity here"));
      for (size_t below = hop + 1; below <= leaf; ++below) {
        expected[below] = testing::ElementsAre(wentNoFurther);
      }
    };
    std::string dest;
    if (play == Play::answerPassedOn) {
      chain.writeAsTheAnswerPasses(leaf, "g1", handlers[leaf]->copied());
      chain.drain();
      dest = "copied";
      refusedAt(0);
    } else if (play == Play::refusedThenRewritten || play == Play::answerCrossesRewrite) {
      handlers[leaf]->externalDestIs(chain.configs[leaf]->group("g1"));
      chain.sendUpTo(at);
      const size_t firstWrite = chain.hops[at].replica->output().size();
      chain.configs[0]->groupDel("g1");
      chain.drainDown();
      handlers[leaf]->externalDestIs(handlers[leaf]->copied());
      chain.sendUpTo(at);
      if (play == Play::answerCrossesRewrite) {
        transfer(*chain.hops[at].replica, *chain.hops[at].owner, firstWrite);
        chain.drainDown();
      }
      chain.drain();
      dest = "copied";
      refusedAt(at);
    } else if (play == Play::answerWaits) {
      // Every position refers to g1, and the leaf then to g2, which the owner deletes with g1 while
      // the leaf's write is held. The refusing hop's own reference leads to its deleted copy of g1,
      // which no record can name, and waits on its link; its answer waits with it, and the leaf
      // keeps g2, until the owner's host sets the reference anew.
      handlers[0]->externalDestIs(chain.configs[0]->group("g1"));
      chain.configs[0]->groupIs("g2");
      chain.drain();
      handlers[leaf]->externalDestIs(chain.configs[leaf]->group("g2"));
      chain.sendUpTo(at);
      chain.configs[0]->groupDel("g1");
      chain.configs[0]->groupDel("g2");
      chain.drainDown();
      chain.drain();
      EXPECT_THAT(waitingOn(*chain.hops[at].owner), ElementsAre(".externalDest"));
      handlers[0]->externalDestIs(chain.configs[0]);
      chain.drain();
      dest = "pc";
      refusedAt(at);
      // The owner's host, which alone can end it, hears that its answer waits.
      if (at == 0) {
        expected[0] = testing::ElementsAre(
            isRefusal("a reference names no entity here"),
            IsError(Error::refusedWrite, "an answer to the peer's write waits for it"));
      }
    } else if (play == Play::waitingOverwritten) {
      handlers[at]->externalDestIs(Cli::Session::statusFactory("stranger"));
      chain.drain();
      EXPECT_NE(chain.waiting(), 0U);
      const size_t far = at == 0 ? leaf : 0;
      handlers[far]->externalDestIs(chain.configs[far]);
      chain.drain();
      dest = "pc";
      expected[at] = testing::ElementsAre(IsError(Error::refusedWrite, "was replaced"));
    } else {
      const bool isArgument = play != Play::referentDeleted;
      const size_t maker = play == Play::writersArgumentDeleted ? leaf : 0;
      Ptr<Cli::Session::PostCopyAttribute> copy;
      if (isArgument) {
        const auto made = handlers[maker]->postAttributeCopyEnq(
            nullptr, chain.configs[maker]->group("g1"), "a", "b");
        chain.drain();
        copy = handlers[0]->postAttributeCopy(made->index());
        ASSERT_TRUE(copy);
      } else {
        handlers[0]->externalDestIs(chain.configs[0]->group("g1"));
      }
      chain.drain();
      chain.configs[0]->groupDel("g1");
      chain.drain();
      chain.mountFrom(at);
      chain.drain();
      EXPECT_EQ(chain.mounts.back()->state(), Mount::syncing);
      // The owner's host sets the reference anew, or deletes the copy, and the mount completes.
      if (isArgument) {
        handlers[0]->postAttributeCopyDel(copy->index());
      } else {
        handlers[0]->externalDestIs(nullptr);
      }
      chain.drain();
      EXPECT_TRUE(chain.mounts.back()->isComplete());
      dest = "null";
      expected[at] = testing::ElementsAre(IsError(Error::refusedWrite, "on no link"));
    }
    EXPECT_THAT(chain.dests(), testing::Each(dest));
    EXPECT_EQ(chain.waiting(), 0U);
    const auto heard = chain.heard();
    for (size_t position = 0; position < heard.size(); ++position) {
      EXPECT_THAT(heard[position], expected[position]) << "at position " << position;
    }
  }
}

// Where the owner answers the leaf's writes, only the answer to the leaf's last write there is
// taken, at every hop: an answer to an earlier one, a null or an equal value among them, undoes no
// later write, be it held for room or sent, and a last write equal to an interim value still goes
// up. Each case ends with every position holding the leaf's last write.
TEST(References, AnAnsweredWritersLastWriteOutlastsTheAnswersToItsEarlierOnes) {
  enum class Play {
    nullAnsweredOverHeld,  ///< The leaf writes null, then a reference held for room.
    equalAtTheHost,        ///< The leaf writes pc, null and pc again, the answers crossing.
    equalAtTheRelay,       ///< The same, with the first answer reaching the relay first.
  };
  for (size_t relays = 0; relays <= 2; ++relays) {
    for (const Play play :
         {Play::nullAnsweredOverHeld, Play::equalAtTheHost, Play::equalAtTheRelay}) {
      if (play == Play::equalAtTheRelay && relays == 0) continue;
      SCOPED_TRACE(testing::Message()
                   << "play " << static_cast<int>(play) << ", " << relays << " relays");
      HandlerChain chain(relays);
      const size_t leaf = chain.leaf();
      auto& hops = chain.hops;
      chain.writeAsTheAnswerPasses(leaf, "g1", chain.handlers[leaf]->copied());
      chain.drain();
      chain.heard();
      const auto set = [&](bool toConfig) {
        chain.handlers[leaf]->externalDestIs(toConfig ? Ptr<Kiv::Entity>(chain.configs[leaf])
                                                      : nullptr);
      };
      const auto upToTheOwner = [&] {
        chain.sendUpTo(0);
        transfer(*hops[0].replica, *hops[0].owner);
      };
      if (play == Play::nullAnsweredOverHeld) {
        set(false);
        upToTheOwner();
        LinkPair& last = hops.back();
        size_t filler = 0;
        for (; last.replica->out()->freeSpace() > 0; ++filler) last.replica->out()->put(Kiv::U8{});
        set(true);
        chain.drainDown();
        last.replica->outputSent(filler);
      } else if (play == Play::equalAtTheHost) {
        set(true);
        upToTheOwner();
        set(false);
        chain.drainDown();
        set(true);
      } else {
        set(true);
        upToTheOwner();
        set(false);
        chain.sendUpTo(leaf - 2);
        transfer(*hops[leaf - 2].owner, *hops[leaf - 2].replica);
        chain.drainDown();
        set(true);
      }
      chain.drain();
      EXPECT_THAT(chain.dests(), testing::Each(std::string("pc")));
      for (const auto& each : chain.heard()) EXPECT_THAT(each, IsEmpty());
    }
  }
}

// In a chain that may only be read, a relay's host cannot set a reference: a wait that a new peer's
// mount begins at a relay, for a referent that the owner deleted, is told back up the chain, and
// the owner's host, which can end it, hears; the relay's host hears nothing. So whatever path each
// side's replica has: the wait goes by the mount that waits, not by the words of a path.
TEST(References, AWaitThatOnlyTheOwnerCanEndIsToldToTheOwner) {
  for (const auto& [relays, named] :
       std::vector<std::pair<size_t, size_t>>{{1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}}) {
    SCOPED_TRACE(testing::Message()
                 << relays << " relays, the replica named under a directory at " << named);
    HandlerChain chain(relays, Access::readOnly);
    if (named) chain.handlers[named]->parentIs(Kiv::makePtr<Kiv::Dir>("dir"));
    chain.handlers[0]->externalDestIs(chain.configs[0]->group("g1"));
    chain.drain();
    chain.configs[0]->groupDel("g1");
    chain.drain();
    chain.heard();
    chain.mountFrom(relays);
    chain.drain();
    EXPECT_EQ(chain.mounts.back()->state(), Mount::syncing);
    const auto heard = chain.heard();
    EXPECT_THAT(heard[0], ElementsAre(IsError(Error::omittedByPeer, "on no link")));
    EXPECT_THAT(heard[relays], IsEmpty());
    chain.handlers[0]->externalDestIs(nullptr);
    chain.drain();
    EXPECT_TRUE(chain.mounts.back()->isComplete());
  }
}

// The owner refuses the leaf's reference, whose referent it deleted as the write came up, and the
// relay, whose replica still holds the leaf's write, acknowledges that its writes there are
// answered. Before the owner's answer to that arrives, the leaf writes there again, or a new leaf
// mounts from the relay. The relay's host wrote nothing there, and hears only that the leaf's write
// went no further; every position ends with the leaf's last write, or the owner's value.
TEST(References, ARelayHearsNothingOfAWaitForAnAnswerToItsWriter) {
  for (const bool leafWrites : {true, false}) {
    SCOPED_TRACE(leafWrites ? "the leaf writes" : "a new leaf mounts");
    HandlerChain chain(1);
    auto& hops = chain.hops;
    chain.handlers[2]->externalDestIs(chain.configs[2]->group("g1"));
    transfer(*hops[1].replica, *hops[1].owner);
    chain.configs[0]->groupDel("g1");
    transfer(*hops[0].owner, *hops[0].replica);
    transfer(*hops[0].replica, *hops[0].owner);  // Refused, and answered.
    transfer(*hops[0].owner, *hops[0].replica);  // The relay acknowledges.
    if (leafWrites) {
      transfer(*hops[1].owner, *hops[1].replica);  // The leaf acknowledges too.
      chain.handlers[2]->externalDestIs(chain.handlers[2]->copied());
      transfer(*hops[1].replica, *hops[1].owner);
    } else {
      LinkPair& hop = hops.emplace_back(tightLimits);
      chain.from.push_back(1);
      hop.owner->publish("handler", chain.handlers[1], Access::writable);
      chain.mounts.push_back(hop.replica->mount("handler"));
      hop.drain();
    }
    chain.drain();
    if (!leafWrites) {
      EXPECT_TRUE(chain.mounts.back()->isComplete());
      chain.handlers.push_back(chain.mounts.back()->root<ConfigCopyHandler>());
      chain.configs.push_back(chain.configs[2]);
    }
    EXPECT_THAT(chain.dests(), testing::Each(leafWrites ? "copied" : "null"));
    EXPECT_EQ(chain.waiting(), 0U);
    EXPECT_THAT(chain.heard()[1], ElementsAre(IsError(Error::omittedByPeer, "went no further")));
  }
}

// So too where the owner's own value leads to what its host has deleted, g2: its answer waits for
// good, and the relay's new leaf waits for it. The owner's host, which alone can end that, hears of
// it once, and the relay's hears nothing; once it sets the reference anew, every position has it.
TEST(References, AnAnswerThatWaitsForGoodIsToldToTheOwnersHost) {
  HandlerChain chain(1);
  auto& hops = chain.hops;
  chain.configs[0]->groupIs("g2");
  chain.handlers[0]->externalDestIs(chain.configs[0]->group("g2"));
  chain.drain();
  chain.handlers[2]->externalDestIs(chain.configs[2]->group("g1"));
  transfer(*hops[1].replica, *hops[1].owner);
  chain.configs[0]->groupDel("g1");
  chain.configs[0]->groupDel("g2");
  transfer(*hops[0].owner, *hops[0].replica);
  transfer(*hops[0].replica, *hops[0].owner);  // Refused, and answered with what waits.
  transfer(*hops[0].owner, *hops[0].replica);  // The relay acknowledges.
  LinkPair& hop = hops.emplace_back(tightLimits);
  chain.from.push_back(1);
  hop.owner->publish("handler", chain.handlers[1], Access::writable);
  chain.mounts.push_back(hop.replica->mount("handler"));
  chain.drain();
  EXPECT_EQ(chain.mounts.back()->state(), Mount::syncing);
  const auto heard = chain.heard();
  EXPECT_THAT(heard[0], ElementsAre(isRefusal("a reference names no entity here"),
                                    IsError(Error::refusedWrite,
                                            "an answer to the peer's write "
                                            "waits for it")));
  EXPECT_THAT(heard[1], ElementsAre(IsError(Error::omittedByPeer, "went no further")));

  chain.handlers[0]->externalDestIs(nullptr);
  chain.drain();
  EXPECT_TRUE(chain.mounts.back()->isComplete());
  chain.handlers.push_back(chain.mounts.back()->root<ConfigCopyHandler>());
  chain.configs.push_back(chain.configs[2]);
  EXPECT_THAT(chain.dests(), testing::Each("null"));
  EXPECT_EQ(chain.waiting(), 0U);
}

// The leaf adds `postAttributeCopy[5]`, whose fixed source is its copy of g1, as the owner deletes
// g1. The owner refuses the member and sends back that it lacks [5]; before that arrives, the leaf
// makes [5] anew with a source that is on the link, and the owner applies it. That answer is to an
// earlier write, and undoes nothing: once the bytes drain, a few at a time, every position holds
// the new [5], and the leaf has heard only of its first write. So too if the owner's host adds a
// member of its own meanwhile.
TEST(References, AMemberWrittenAgainOutlastsTheAnswerToItsRefusal) {
  for (const size_t relays : {0, 1}) {
    for (const bool ownerWrites : {false, true}) {
      SCOPED_TRACE(testing::Message() << relays << " relays, the owner writes: " << ownerWrites);
      HandlerChain chain(relays);
      const size_t leaf = chain.leaf();
      auto& handlers = chain.handlers;
      handlers[leaf]->postAttributeCopyIs(5, chain.configs[leaf]->group("g1"), nullptr, "a", "b");
      chain.sendUpTo(0);
      chain.configs[0]->groupDel("g1");
      transfer(*chain.hops[0].replica, *chain.hops[0].owner);  // Refused, and answered.
      handlers[leaf]->postAttributeCopyDel(5);
      handlers[leaf]->postAttributeCopyIs(5, chain.configs[leaf], nullptr, "a", "b");
      if (ownerWrites) handlers[0]->postAttributeCopyIs(6, nullptr, chain.configs[0], "a", "b");
      chain.drain(5);
      for (size_t at = 0; at <= leaf; ++at) {
        SCOPED_TRACE(at);
        const auto copy = handlers[at]->postAttributeCopy(5);
        EXPECT_EQ(copy ? copy->dest() : nullptr, chain.configs[at]);
        EXPECT_EQ(bool(handlers[at]->postAttributeCopy(6)), ownerWrites);
      }
      EXPECT_EQ(chain.waiting(), 0U);
      const auto heard = chain.heard();
      EXPECT_THAT(heard[0], ElementsAre(isRefusal("a reference names no entity here")));
      for (size_t below = 1; below <= leaf; ++below) {
        EXPECT_THAT(heard[below], ElementsAre(IsError(Error::omittedByPeer, "went no further")));
      }
    }
  }
}

// Where the owner answers the writer, its answer to the writer's reference to g2 crosses the
// writer's deletion of g2. The answer names what the writer has deleted, and changes nothing: both
// sides end with a reference to their deleted copy of g2, and not the writer alone with a null.
TEST(References, AnAnswerThatCrossesTheWritersDeletionOfItsReferentChangesNothing) {
  HandlerChain chain(0);
  chain.writeAsTheAnswerPasses(1, "g1", chain.handlers[1]->copied());
  chain.configs[0]->groupIs("g2");
  chain.drain();
  chain.heard();
  chain.handlers[1]->externalDestIs(chain.configs[1]->group("g2"));
  transfer(*chain.hops[0].replica, *chain.hops[0].owner);
  chain.configs[1]->groupDel("g2");
  chain.drain();
  EXPECT_THAT(chain.dests(), ElementsAre("elsewhere", "elsewhere"));
  const auto heard = chain.heard();
  EXPECT_THAT(heard[0], IsEmpty());
  EXPECT_THAT(heard[1], ElementsAre(isRefusal("an answer's reference names no entity here")));
}

// The owner's host replaces the writer's refused copy handler with one of its own, whose records
// follow its element record, as the writer makes another. The owner's element record answers a
// write that the writer's later one has overtaken: the writer passes it over, and with it the
// records to that handler, which it never has. Both sides end with the writer's last handler.
TEST(References, AMemberThatIsPassedOverTakesItsRecordsWithIt) {
  LinkPair log;
  const auto config = pmapConfigFactory("pc");
  const auto leaving = pmapConfigFactory("leaving");
  const auto other = pmapConfigFactory("other");
  const auto dir = tapAggPmapConfigCopyHandlerDirFactory("dir");
  dir->copyHandlerIs(config);
  log.owner->publish("config", config);
  log.owner->publish("leaving", leaving);
  log.owner->publish("other", other);
  log.owner->publish("dir", dir, Access::writable);
  const auto configCopy = mounted(log, "config")->root<PmapConfig>();
  const auto leavingCopy = mounted(log, "leaving")->root<PmapConfig>();
  mounted(log, "other");
  const auto dirCopy = mounted(log, "dir")->root<TapAggPmapConfigCopyHandlerDir>();

  dirCopy->copyHandlerIs(leavingCopy);
  leaving->kivNboAttrLogSaDel(log.owner->out());
  transfer(*log.replica, *log.owner);  // Refused, and answered.
  dir->copyHandlerIs(other)->copiedIs("the host's");
  dirCopy->copyHandlerIs(configCopy)->externalDestIs(configCopy);
  log.drain(7);

  EXPECT_THAT(log.replicaErrors, ElementsAre(IsError(Error::endedMount, "leaving"),
                                             IsError(Error::omittedByPeer, "went no further")));
  EXPECT_EQ(dir->copyHandler()->externalDest(), config);
  EXPECT_EQ(dirCopy->copyHandler()->externalDest(), configCopy);
  EXPECT_EQ(dirCopy->copyHandler()->copied(), nullptr);
}

// However many members a mount waits for, the host hears each wait as one: beyond what the link
// keeps for the host, the waits are counted as waits, not as refused writes.
TEST(References, WaitsBeyondWhatTheHostKeepsAreCountedAsWaits) {
  HandlerChain chain(0);
  chain.copiesOfALostGroup(1003);
  chain.mountFrom(0);

  const std::vector<Error> heard = chain.heard()[0];
  for (const Error& error : heard) EXPECT_THAT(error, IsError(Error::refusedWrite, "on no link"));
  ASSERT_FALSE(heard.empty());
  EXPECT_THAT(heard.back(), IsError(Error::refusedWrite, "3 more"));
}

// A relay that may only read tells the owner of 150 waits while the owner does not read. The owner
// hears 100 of them by name, and the rest by their number and the reason that each would have
// given, so that its host knows to look for the members that refer to what it deleted.
TEST(References, WaitsToldToAnOwnerThatDoesNotReadKeepTheirReasonBeyondTheBound) {
  HandlerChain chain(1, Access::readOnly);
  chain.copiesOfALostGroup(150);
  Link& upwards = *chain.hops[0].replica;
  size_t filler = 0;
  for (; upwards.out()->freeSpace() > 0; ++filler) upwards.out()->put(Kiv::U8{});
  LinkPair& hop = chain.hops.emplace_back(tightLimits);
  chain.from.push_back(1);
  hop.owner->publish("handler", chain.handlers[1]);
  const auto mount = hop.replica->mount("handler");
  hop.drain();
  upwards.outputSent(filler);
  chain.drain();
  EXPECT_EQ(mount->state(), Mount::syncing);

  const std::vector<Error> heard = chain.heard()[0];
  ASSERT_EQ(heard.size(), 101U);
  for (const Error& error : heard) EXPECT_THAT(error, IsError(Error::omittedByPeer, "on no link"));
  EXPECT_THAT(heard.back(), IsError(Error::omittedByPeer,
                                    "it went no further: 50 more changes could not be sent, while "
                                    "this side did not read, each for this reason: a mount waits"));
  chain.handlers[0]->postAttributeCopyDelAll();
  chain.drain();
  EXPECT_TRUE(mount->isComplete());
}

// The writer replaces the entity whose reference the owner refused, while the owner's answer waits
// for room, or while its answer to a later write there is on its way. The answer goes with the
// entity: each host hears only of the refusal, whether the writer heard that its writes there are
// answered before it replaced the entity or only after, and both sides hold the new entity. A
// change that the owner's host made to that entity meanwhile is its own, and it hears of its loss.
TEST(References, AnAnswerGoesWithTheEntityThatTheWriterReplaces) {
  enum class Play { held, onItsWay, hostsChangeHeld };
  for (const Play play : {Play::held, Play::onItsWay, Play::hostsChangeHeld}) {
    SCOPED_TRACE(static_cast<int>(play));
    const bool isHeld = play != Play::onItsWay;
    LinkPair log;
    const auto config = pmapConfigFactory("pc");
    config->groupIs("g1");
    const auto dir = tapAggPmapConfigCopyHandlerDirFactory("dir");
    dir->copyHandlerIs(config);
    log.owner->publish("config", config);
    log.owner->publish("other", pmapConfigFactory("other"));
    log.owner->publish("dir", dir, Access::writable);
    const auto configCopy = mounted(log, "config")->root<PmapConfig>();
    const auto otherCopy = mounted(log, "other")->root<PmapConfig>();
    const auto dirCopy = mounted(log, "dir")->root<TapAggPmapConfigCopyHandlerDir>();

    dirCopy->copyHandler()->externalDestIs(configCopy->group("g1"));
    config->groupDel("g1");
    transfer(*log.owner, *log.replica);
    size_t filler = 0;
    for (; isHeld && log.owner->out()->freeSpace() > 0; ++filler) log.owner->out()->put(Kiv::U8{});
    transfer(*log.replica, *log.owner);  // Refused, and answered.
    if (!isHeld) {
      transfer(*log.owner, *log.replica);
      dirCopy->copyHandler()->externalDestIs(configCopy);
      transfer(*log.replica, *log.owner);  // Answered too.
    }
    if (play == Play::hostsChangeHeld) dir->copyHandler()->copiedIs("the host's");
    dirCopy->copyHandlerIs(otherCopy);
    if (play == Play::hostsChangeHeld) transfer(*log.replica, *log.owner);  // Still held.
    log.owner->outputSent(filler);
    transfer(*log.owner, *log.replica);
    log.drain();

    const auto refused = isRefusal("a reference names no entity here");
    if (play == Play::hostsChangeHeld) {
      EXPECT_THAT(log.ownerErrors, ElementsAre(refused, IsError(Error::refusedWrite,
                                                                "replaced before its changes")));
    } else {
      EXPECT_THAT(log.ownerErrors, ElementsAre(refused));
    }
    EXPECT_THAT(log.replicaErrors,
                ElementsAre(IsError(Error::omittedByPeer, "a reference names no entity here")));
    EXPECT_EQ(dir->copyHandler()->tapAggPmapConfig()->name(), "other");
    EXPECT_EQ(dirCopy->copyHandler()->tapAggPmapConfig(), otherCopy);
  }
}

/// A writable replica of a policy-map group configuration whose entry `key` the owner answers: the
/// replica refers there to its copy of a map that the owner has taken off the log, which the owner
/// refuses. `kept` is a map that stays mounted, and `keptCopy` the replica's copy of it.
struct AnsweredEntry : Synced<PmapGroupConfig> {
  explicit AnsweredEntry(const Kiv::String8& at)
      : Synced(pmapGroupConfigFactory("groups"), Access::writable, tightLimits), key(at) {
    owner->publish("kept", kept);
    owner->publish("leaving", leaving);
    keptCopy = mounted(*this, "kept")->root<TapAggInternalGroupToIdMap>();
    const auto leavingCopy = mounted(*this, "leaving")->root<TapAggInternalGroupToIdMap>();
    leaving->kivNboAttrLogSaDel(owner->out());
    copy()->tapAggInternalGroupToIdMapIs(key, leavingCopy);
    drain();
    expectErrors(ownerErrors, IsError(Error::endedMount, "leaving"), isRefusal("names no entity"));
    expectErrors(replicaErrors, IsError(Error::endedMount, "leaving"),
                 IsError(Error::omittedByPeer, "went no further"));
  }

  Kiv::String8 key;
  TapAggInternalGroupToIdMap::Ptr kept = tapAggInternalGroupToIdMapFactory();
  TapAggInternalGroupToIdMap::Ptr leaving = tapAggInternalGroupToIdMapFactory();
  TapAggInternalGroupToIdMap::Ptr keptCopy;
};

// However long the key, the owner tells the writer that it answers there, and its answer undoes the
// refused write.
TEST(References, AnAnsweredEntryOfAnyKeyIsUndone) {
  for (const Kiv::String8& key : {Kiv::String8("k"), Kiv::String8(std::string(10'000, '\x01'))}) {
    SCOPED_TRACE(key.size());
    AnsweredEntry log(key);
    EXPECT_FALSE(log.root->tapAggInternalGroupToIdMap(key));
    EXPECT_FALSE(log.copy()->tapAggInternalGroupToIdMap(key));
  }
}

// The writer removes the answered entry, and adds it again while the answer to the removal comes:
// held for room, its entry outlasts that answer.
TEST(References, AnAnsweredRemovalUndoesNoEntryThatIsHeld) {
  AnsweredEntry log("k");
  log.copy()->tapAggInternalGroupToIdMapIs("k", log.keptCopy);
  log.drain();
  log.copy()->tapAggInternalGroupToIdMapDel("k");
  transfer(*log.replica, *log.owner);
  size_t filler = 0;
  for (; log.replica->out()->freeSpace() > 0; ++filler) log.replica->out()->put(Kiv::U8{});
  log.copy()->tapAggInternalGroupToIdMapIs("k", log.keptCopy);
  transfer(*log.owner, *log.replica);
  log.replica->outputSent(filler);
  log.drain();
  EXPECT_EQ(log.root->tapAggInternalGroupToIdMap("k"), log.kept);
  EXPECT_EQ(log.copy()->tapAggInternalGroupToIdMap("k"), log.keptCopy);
}

// An acknowledgement that the owner cannot take is refused with what was wrong with it: one that
// repeats the writer's, or one of a place where the owner never said that it answers.
TEST(References, AnAcknowledgementThatCannotBeTakenIsRefusedSayingWhy) {
  for (const auto& [key, why] : {std::pair{"k", "acknowledged these answers already"},
                                 std::pair{"other", "does not answer the peer's writes there"}}) {
    SCOPED_TRACE(key);
    AnsweredEntry log("k");
    log.owner->receive(encode({Record::variable(
        log.id().mirrored(), 138,
        Payload().u32(0).u32(PmapGroupConfig::Id::tapAggInternalGroupToIdMap).text(key))}));
    log.expectErrors(log.ownerErrors, isRefusal(why));
  }
}

// A publisher that says it answers entities that this side never had makes it drop nothing that
// comes to them later.
TEST(References, AnAnsweredRecordToNoEntityChangesNothing) {
  Synced log(pmapGroupConfigFactory("groups"), Access::writable);
  Records forged;
  for (Kiv::U64 number = 1000; number < 11'000; ++number) {
    forged.push_back(
        Record::variable(Kiv::EntityId::local(number), 138, Payload().u32(0).u32(258)));
  }
  log.forge(forged);
  log.forge({Record::fixed(Kiv::EntityId::local(1000), 258, Payload().u8(1))});
  log.expectErrors(log.replicaErrors, IsError(Error::refusedRecord, "no entity has the id 4001"));
}

// A writer that mounts at a relay after the owner began to answer the relay is answered there as it
// writes, as the relay's first writers are.
TEST(References, AWriterThatMountsLaterIsAnsweredAtTheRelayToo) {
  HandlerChain chain(1);
  chain.writeAsTheAnswerPasses(chain.leaf(), "g1", chain.handlers[chain.leaf()]->copied());
  chain.drain();
  chain.configs[0]->groupIs("g2");
  chain.mountFrom(1);
  const size_t late = chain.leaf();
  chain.writeAsTheAnswerPasses(late, "g2", chain.configs[late]);
  chain.drain();
  EXPECT_THAT(chain.dests(), testing::Each("pc"));
  EXPECT_EQ(chain.waiting(), 0U);
}

// A relay answers its writer at a place only while its feed answers it there: once the relay's host
// takes the member off the feed's link, the writer's next write there is applied at the relay, and
// nothing comes back.
TEST(References, ARelayAnswersItsWriterNoMoreOnceItsFeedAnswersItNoMore) {
  std::deque<LinkPair> hops(2);
  const auto config = pmapConfigFactory("pc");
  config->groupIs("g1");
  std::vector<TapAggPmapConfigCopyHandlerDir::Ptr> dirs{tapAggPmapConfigCopyHandlerDirFactory("d")};
  std::vector<PmapConfig::Ptr> configs{config};
  dirs[0]->copyHandlerIs(config);
  for (LinkPair& hop : hops) {
    hop.owner->publish("config", configs.back(), Access::writable);
    hop.owner->publish("dir", dirs.back(), Access::writable);
    configs.push_back(mounted(hop, "config")->root<PmapConfig>());
    dirs.push_back(mounted(hop, "dir")->root<TapAggPmapConfigCopyHandlerDir>());
  }
  // The owner refuses the leaf's write, as the group that it names has gone on the way, and answers
  // the relay there, which answers the leaf too.
  dirs[2]->copyHandler()->externalDestIs(configs[2]->group("g1"));
  transfer(*hops[1].replica, *hops[1].owner);
  config->groupDel("g1");
  transfer(*hops[0].owner, *hops[0].replica);
  for (int turn = 0; turn < 10; ++turn) {
    for (LinkPair& hop : hops) hop.drain();
  }
  EXPECT_FALSE(dirs[2]->copyHandler()->externalDest());
  for (LinkPair& hop : hops) hop.ownerErrors.clear(), hop.replicaErrors.clear();

  const auto handler = dirs[1]->copyHandler();
  handler->kivNboAttrLogSaDel(hops[0].replica->out());
  dirs[2]->copyHandler()->externalDestIs(configs[2]);
  transfer(*hops[1].replica, *hops[1].owner);
  EXPECT_EQ(handler->externalDest(), configs[1]);
  EXPECT_THAT(decode(transfer(*hops[1].owner, *hops[1].replica)), IsEmpty());
}

TEST(References, FollowAReferentThatIsMountedAnew) {
  for (const Access access : {Access::readOnly, Access::writable}) {
    Synced log(pmapGroupConfigFactory("groups"), access);
    const auto map = tapAggInternalGroupToIdMapFactory();
    log.owner->publish("map", map);
    const auto first = mounted(log, "map");
    log.root->tapAggInternalGroupToIdMapIs("owner's", map);
    if (access == Access::writable) {
      log.copy()->tapAggInternalGroupToIdMapIs("replica's",
                                               first->root<TapAggInternalGroupToIdMap>());
    }
    log.drain();

    log.replica->unmount(first);
    const auto second = mounted(log, "map");
    ASSERT_NE(second->root(), first->root());
    for (const auto& [key, copy] : log.copy()->tapAggInternalGroupToIdMap()) {
      EXPECT_EQ(copy, second->root()) << key;
    }
    EXPECT_THAT(waitingOn(*log.owner), IsEmpty());
    EXPECT_THAT(waitingOn(*log.replica), IsEmpty());
    log.expectConverged();
  }
}

// The writer hears that the referent's mount has ended, mounts the referent again, and once that
// mount is complete, and not before, writes the reference, as the owner's bytes arrive a few at a
// time: the owner's reference, sent again with the new mount, arrives ahead of the record that
// completes it, so the write is the last at that place, on both sides.
TEST(References, OneSentAgainWithItsReferentsMountArrivesBeforeTheMountIsComplete) {
  enum class Ending { offTheLog, unmounted };
  for (const Ending ending : {Ending::offTheLog, Ending::unmounted}) {
    SCOPED_TRACE(static_cast<int>(ending));
    Synced log(pmapGroupConfigFactory("groups"), Access::writable);
    const auto map = tapAggInternalGroupToIdMapFactory();
    const auto kept = tapAggInternalGroupToIdMapFactory();
    log.owner->publish("map", map);
    log.owner->publish("kept", kept);
    const auto first = mounted(log, "map");
    const auto keptCopy = mounted(log, "kept")->root<TapAggInternalGroupToIdMap>();
    log.root->tapAggInternalGroupToIdMapIs("a", map);
    log.drain();
    if (ending == Ending::offTheLog) {
      map->kivNboAttrLogSaDel(log.owner->out());
      log.drain();
      for (auto* errors : {&log.ownerErrors, &log.replicaErrors}) {
        log.expectErrors(*errors, IsError(Error::endedMount, "map"));
      }
    } else {
      log.replica->unmount(first);
      log.drain();
    }

    const auto second = log.replica->mount("map");
    transfer(*log.replica, *log.owner);
    while (!second->isComplete() && log.owner->hasOutput()) transfer(*log.owner, *log.replica, 1);
    ASSERT_TRUE(second->isComplete());
    log.copy()->tapAggInternalGroupToIdMapIs("a", keptCopy);
    log.drain();
    EXPECT_EQ(log.root->tapAggInternalGroupToIdMap("a"), kept);
    EXPECT_EQ(log.copy()->tapAggInternalGroupToIdMap("a"), keptCopy);
  }
}

// The same through relays: the hop that sends the reference again, the leaf's, sends it ahead of
// the record that completes the leaf's mount, and the leaf's write is the last everywhere.
TEST(References, OneSentAgainArrivesBeforeTheMountIsCompleteAtEachHop) {
  for (size_t relays = 0; relays <= 2; ++relays) {
    SCOPED_TRACE(relays);
    HandlerChain chain(relays);
    const size_t leaf = chain.leaf();
    chain.handlers[0]->externalDestIs(chain.configs[0]);
    chain.drain();
    LinkPair& hop = chain.hops.back();
    hop.replica->unmount(chain.configMounts.back());
    chain.drain();
    const auto again = hop.replica->mount("config", chain.configs[leaf]);
    transfer(*hop.replica, *hop.owner);
    while (!again->isComplete() && hop.owner->hasOutput()) transfer(*hop.owner, *hop.replica, 1);
    ASSERT_TRUE(again->isComplete());
    chain.handlers[leaf]->externalDestIs(chain.handlers[leaf]->copied());
    chain.drain();
    EXPECT_THAT(chain.dests(), testing::Each("copied"));
    EXPECT_THAT(chain.heard(), testing::Each(IsEmpty()));
  }
}

TEST(References, OneThatCrossesItsReferentsUnmountArrivesWithTheNextMount) {
  Synced log(hwConfigFactory("hw"));
  const auto port = switchIntfConfigFactory(ethernet1);
  log.owner->publish("port", port);
  log.replica->unmount(mounted(log, "port"));
  log.root->tapPortIs(port);
  log.drain();
  log.expectErrors(log.replicaErrors, isRefusal("names no entity"), isRefusal("null _tapPort"));
  EXPECT_THAT(waitingOn(*log.owner), ElementsAre(testing::StartsWith("hw.tapPort")));

  const auto again = mounted(log, "port");
  EXPECT_EQ(log.copy()->tapPort(ethernet1), again->root());
}

// The owner takes a map off the log while the replica's write of a reference to its copy is on
// the way. The write names nothing by the time it arrives, and changes nothing that the owner
// holds: neither the new key nor the one that referred to another map. The replica's host hears
// that it went no further, and its replica gets the owner's value back.
TEST(References, AWriteThatNamesNothingOnArrivalIsRefusedAndUndone) {
  Synced log(pmapGroupConfigFactory("groups"), Access::writable);
  const auto kept = tapAggInternalGroupToIdMapFactory();
  const auto leaving = tapAggInternalGroupToIdMapFactory();
  leaving->groupIdIs(7);
  log.owner->publish("kept", kept);
  log.owner->publish("leaving", leaving);
  const auto keptCopy = mounted(log, "kept")->root<TapAggInternalGroupToIdMap>();
  const auto leavingCopy = mounted(log, "leaving")->root<TapAggInternalGroupToIdMap>();
  log.root->tapAggInternalGroupToIdMapIs("retarget", kept);
  log.drain();
  ASSERT_EQ(log.copy()->tapAggInternalGroupToIdMap("retarget"), keptCopy);

  leaving->kivNboAttrLogSaDel(log.owner->out());
  log.copy()->tapAggInternalGroupToIdMapIs("retarget", leavingCopy);
  log.copy()->tapAggInternalGroupToIdMapIs("new", leavingCopy);
  log.drain();
  EXPECT_EQ(log.root->tapAggInternalGroupToIdMap("retarget"), kept);
  EXPECT_FALSE(log.root->tapAggInternalGroupToIdMap("new"));
  EXPECT_EQ(log.copy()->tapAggInternalGroupToIdMap("retarget"), keptCopy);
  EXPECT_FALSE(log.copy()->tapAggInternalGroupToIdMap("new"));
  const auto refused = isRefusal("a reference names no entity here");
  log.expectErrors(log.ownerErrors, IsError(Error::endedMount, "leaving"), refused, refused);
  const auto wentNoFurther = IsError(Error::omittedByPeer, "went no further");
  log.expectErrors(log.replicaErrors, IsError(Error::endedMount, "leaving"), wentNoFurther,
                   wentNoFurther);
}

// The same for a collection keyed by its referent's attribute, whose record carries no key: the
// owner cannot tell which entry the replica meant, and the replica's host is told which collection
// differs.
TEST(References, AWriteKeyedByAReferentThatNamesNothingIsRefusedAndToldOfItsCollection) {
  Synced log(hwConfigFactory("hw"), Access::writable);
  const auto port = switchIntfConfigFactory(ethernet1);
  log.owner->publish("port", port);
  const auto copy = mounted(log, "port")->root<Bridging::Input::SwitchIntfConfig>();
  port->kivNboAttrLogSaDel(log.owner->out());
  log.copy()->tapPortIs(copy);
  log.drain();
  EXPECT_FALSE(log.root->tapPort(ethernet1));
  EXPECT_TRUE(log.copy()->tapPort(ethernet1));
  log.expectErrors(log.ownerErrors, IsError(Error::endedMount, "port"),
                   isRefusal("tapPort: a reference names no entity here"));
  log.expectErrors(log.replicaErrors, IsError(Error::endedMount, "port"),
                   IsError(Error::omittedByPeer, "tapPort: a reference names no entity here"));
  log.copy()->tapPortDel(ethernet1);
}

TEST(References, AReplicaDoesNotSendBackOneThatTheOwnerHasChangedMeanwhile) {
  Synced log(pmapGroupConfigFactory("groups"), Access::writable);
  const auto map = tapAggInternalGroupToIdMapFactory();
  log.root->tapAggInternalGroupToIdMapIs("a", map);
  log.owner->publish("map", map);
  const auto first = mounted(log, "map");
  log.replica->unmount(first);
  log.replica->mount("map", first->root());
  log.sentBack();
  log.step();
  log.root->tapAggInternalGroupToIdMapDel("a");
  EXPECT_THAT(log.sentBack(), IsEmpty());
  log.expectConverged();
}

TEST(References, OneToThePeersOwnEntityIsSentAgainIfThePeerMayNotWrite) {
  Synced log(hwConfigFactory("hw"));
  const auto port = switchIntfConfigFactory(ethernet1);
  const auto portCopy = switchIntfConfigFactory(ethernet1);
  log.replica->publish("port", port);
  log.owner->mount("port", portCopy);
  log.drain();
  log.root->tapPortIs(portCopy);
  port->kivNboAttrLogSaDel(log.replica->out());
  log.drain();
  ASSERT_FALSE(log.copy()->tapPort(ethernet1));
  log.ownerErrors.clear();
  log.replicaErrors.clear();

  log.owner->mount("port", portCopy);
  log.drain();
  EXPECT_EQ(log.copy()->tapPort(ethernet1), port);
}

TEST(References, OneThatWaitedAndWasReplacedNeitherIsSweptNorWaitsOn) {
  const auto groups = pmapGroupConfigFactory("groups");
  const auto stale = pmapGroupConfigFactory("groups");
  const auto map = tapAggInternalGroupToIdMapFactory();
  for (int i = 0; i < 1000; ++i) {
    for (const auto& each : {groups, stale}) {
      each->tapAggInternalGroupToIdMapIs(Kiv::format("%d", i), map);
    }
  }
  const Kiv::String8 first = groups->tapAggInternalGroupToIdMap().begin().key();
  groups->tapAggInternalGroupToIdMapIs(first, tapAggInternalGroupToIdMapFactory());
  LinkPair log(tightLimits);
  const auto mapCopy = mountBeside(log, "map", map);
  log.owner->publish("groups", groups, Access::writable);
  log.replica->mount("groups", stale);
  transfer(*log.replica, *log.owner);
  groups->tapAggInternalGroupToIdMapIs(first, map);
  const auto entry = stale->tapAggInternalGroupToIdMap().begin();
  log.drain();
  EXPECT_EQ(stale->tapAggInternalGroupToIdMap().begin(), entry);

  // And by the peer.
  groups->tapAggInternalGroupToIdMapIs("k", tapAggInternalGroupToIdMapFactory());
  stale->tapAggInternalGroupToIdMapIs("k", mapCopy);
  log.drain();
  EXPECT_FALSE(groups->kivNboAttrLogSa(log.owner->out())->flowOut());
}

TEST(References, OneThatWasUnchangedOverAReconnectionStillFollows) {
  const auto map = tapAggInternalGroupToIdMapFactory();
  const auto mapCopy = tapAggInternalGroupToIdMapFactory();
  const auto groups = pmapGroupConfigFactory("groups");
  const auto copy = pmapGroupConfigFactory("groups");
  groups->tapAggInternalGroupToIdMapIs("a", mapCopy);
  copy->tapAggInternalGroupToIdMapIs("a", map);
  Mirror log(groups, Access::writable, {}, copy);
  log.replica->publish("map", map);
  const auto first = log.owner->mount("map", mapCopy);
  log.drain();
  log.owner->unmount(first);
  const auto second = log.owner->mount("map");
  log.drain();
  EXPECT_EQ(groups->tapAggInternalGroupToIdMap("a"), second->root());
}

TEST(References, FollowingUndoesNoChangeThatTheReplicaHoldsOrElseSaysSo) {
  const auto config = pmapConfigFactory("config");
  const auto map = tapAggInternalGroupToIdMapFactory();
  Synced log(pmapGroupConfigFactory("groups"), Access::writable);
  const auto dir = tapAggPmapConfigCopyHandlerDirFactory("dir");
  dir->copyHandlerIs(config);
  log.root->tapAggInternalGroupToIdMapIs("a", map);
  log.owner->publish("dir", dir, Access::writable);
  log.owner->publish("config", config);
  log.owner->publish("map", map);
  const auto dirCopy = mounted(log, "dir")->root<TapAggPmapConfigCopyHandlerDir>();
  for (const char* name : {"config", "map"}) log.replica->unmount(mounted(log, name));

  const auto adapter = adapterOn(*log.replica, log.copy());
  adapter->hasNotificationActiveIs(false);
  adapterOn(*log.replica, dirCopy->copyHandler())->hasNotificationActiveIs(false);
  log.copy()->tapAggInternalGroupToIdMapDel("a");
  dirCopy->copyHandler()->copiedIs("lost");
  for (const char* name : {"config", "map"}) mounted(log, name);
  adapter->hasNotificationActiveIs(true);
  log.drain();
  EXPECT_TRUE(log.root->tapAggInternalGroupToIdMap().empty());
  log.expectErrors(log.replicaErrors, IsError(Error::refusedWrite, "replaced before its changes"));
  log.expectConverged();
}

TEST(References, AReferentThatIsOnlyHeldGoesOutAheadOfItsTurn) {
  const auto config = pmapConfigFactory("config");
  const auto policy = PolicyMap::policyMapSubConfigFactory("policy");
  const auto classAction = policy->classActionIs("class");
  Synced log(policy);
  mountBeside(log, "config", config);
  log.stall();
  classAction->policyActionIs(tapAggActionSetAggGroupFactory("class", uniqueId(1)));
  for (int i = 0; i < 10'000; ++i) config->groupIs(Kiv::format("%d", i));
  classAction->policyActionIs(config->tapAggActions()->aggGroupIs("class", uniqueId(2)));
  log.step();
  ASSERT_TRUE(log.owner->hasOutput());
  const auto action =
      log.copy()->classAction("class")->policyAction(PolicyMap::setAggregationGroup_);
  EXPECT_TRUE(action && action->id() == uniqueId(2));
}

TEST(References, AFixedOneReplacesItsMemberOrEndsItsMount) {
  const auto config = pmapConfigFactory("config");
  Synced log(tapAggPmapConfigCopyHandlerDirFactory("dir"));
  log.root->copyHandlerIs(config)->copiedIs("copied");
  log.owner->publish("handler", configCopyHandlerFactory(config));
  log.owner->publish("config", config);
  const auto handler = mounted(log, "handler");
  EXPECT_THAT(waitingOn(*log.owner), ElementsAre(".tapAggPmapConfig", "dir.copyHandler"));
  log.replica->unmount(mounted(log, "config"));
  ASSERT_TRUE(handler->isComplete());

  const auto second = mounted(log, "config");
  EXPECT_EQ(log.copy()->copyHandler()->tapAggPmapConfig(), second->root());
  log.expectConverged();
  EXPECT_EQ(handler->state(), Mount::ended);
  for (auto* errors : {&log.ownerErrors, &log.replicaErrors}) {
    log.expectErrors(*errors, IsError(Error::endedMount, "tapAggPmapConfig was mounted anew"));
  }
  EXPECT_EQ(mounted(log, "handler")->root<ConfigCopyHandler>()->tapAggPmapConfig(), second->root());
}

TEST(References, OneThatWaitsIsListedAndReportedWhenTheLinkEnds) {
  for (const bool peerGoes : {false, true}) {
    Synced log(pmapGroupConfigFactory("groups"));
    log.root->tapAggInternalGroupToIdMapIs("a", tapAggInternalGroupToIdMapFactory());
    log.root->tapAggInternalGroupToIdMapIs("gone", tapAggInternalGroupToIdMapFactory());
    log.root->tapAggInternalGroupToIdMapDel("gone");
    log.drain();
    EXPECT_THAT(waitingOn(*log.owner), ElementsAre("groups.tapAggInternalGroupToIdMap'a'"));
    peerGoes ? log.owner->endOfInput() : log.owner->close();
    log.expectErrors(log.ownerErrors, IsError(Error::brokenLink,
                                              "tapAggInternalGroupToIdMap['a'] of 'groups' waits"));
  }
}

TEST(References, AReplicaIsToldOfOneThatItsUnmountDrops) {
  Synced log(pmapGroupConfigFactory("groups"), Access::writable);
  log.copy()->tapAggInternalGroupToIdMapIs("a", tapAggInternalGroupToIdMapFactory());
  log.replica->unmount(log.mount);
  log.drain();
  log.expectErrors(log.replicaErrors, IsError(Error::refusedWrite, "a reference waits"));
}

TEST(References, OneThatComesAndGoesUnmountedLeavesNothingBehind) {
  Synced log(hwConfigFactory("hw"));
  const auto port = switchIntfConfigFactory(ethernet1);
  const auto other = hwConfigFactory("other");
  other->toolPortIs(port);
  log.owner->publish("other", other);
  const auto bytesAfter = [&](int times) {
    while (times-- > 0) {
      log.root->tapPortIs(port);
      log.drain();
      log.root->tapPortDel(ethernet1);
      log.replica->unmount(mounted(log, "other"));
    }
    return liveBytes();
  };
  const long before = bytesAfter(100);
  EXPECT_LT(bytesAfter(5000) - before, 10'000);
}

TEST(References, ThoseThatWaitCostNothingWhileOthersGoOut) {
  Synced log(pmapGroupConfigFactory("groups"));
  for (int i = 0; i < 100; ++i) {
    log.root->tapAggInternalGroupToIdMapIs(Kiv::format("%d", i),
                                           tapAggInternalGroupToIdMapFactory());
  }
  const auto map = log.root->tapAggInternalGroupToIdMap("50");
  log.drain();
  const Kiv::U32 lookups = log.root->lookupCounter();
  log.owner->publish("map", map);
  mounted(log, "map");
  EXPECT_EQ(log.root->lookupCounter() - lookups, 1U);
  EXPECT_EQ(log.copy()->tapAggInternalGroupToIdMap().size(), 1U);
}

TEST(References, ABurstOfMountsThatWriteLittleCostsATurnOneMount) {
  const auto groups = pmapGroupConfigFactory("groups");
  for (int i = 0; i < 1000; ++i) {
    groups->tapAggInternalGroupToIdMapIs(Kiv::format("%d", i), tapAggInternalGroupToIdMapFactory());
  }
  LinkPair log;
  for (const char* name : {"0", "1", "2"}) log.owner->publish(name, groups);
  const auto costOf = [&](int times) {
    while (times-- > 0) log.replica->unmount(log.replica->mount(Kiv::format("%d", times % 3)));
    return allocationsOf([&] { log.drain(); });
  };
  const size_t once = costOf(1);
  EXPECT_LT(costOf(100), 2 * once);
}

}  // namespace
