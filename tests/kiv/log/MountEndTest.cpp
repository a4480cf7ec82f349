// How a mount ends: the event that ends it decides what the peer is told and what the host hears,
// each once, and an answer is judged by the number that it names.

#include <support/Mirror.h>

#include <concepts>
#include <optional>
#include <utility>

namespace {

using namespace Mirroring;
using namespace Support;
using Kiv::NboAttrLog::CompletionDelay;
using Kiv::NboAttrLog::FirstState;
using Kiv::NboAttrLog::Mount;
namespace RecordId = Kiv::NboAttrLog::RecordId;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;
using P = Payload;

// The mount is bound before its creation record is written: one that is over the limit leaves the
// peer's mount requested unless the peer hears that it is refused.
TEST(MountEnd, ARootWhoseCreationRecordIsOverTheLimitIsRefused) {
  LinkPair pair(tightLimits);
  pair.owner->publish("big", configFactory(std::string(tightLimits.maxRecordSize + 1, 'n')));
  const auto mount = pair.replica->mount("big");
  pair.drain();
  EXPECT_EQ(mount->state(), Mount::refused);
  EXPECT_THAT(mount->reason().view(), testing::HasSubstr("longer than the limit"));
  EXPECT_THAT(pair.replicaErrors, ElementsAre(IsError(Error::refusedMount, "longer")));
  EXPECT_THAT(pair.ownerErrors, ElementsAre(IsError(Error::refusedMount, "longer")));
}

// The peer accepts, and then sends another record where the root belongs, one over the limit or
// any other: the mount is refused the one way, and a relay's onward mount that waited for it as
// its feed completes with the replica as the relay has it. One that the host unmounted meanwhile
// has ended already, and hears nothing more.
TEST(MountEnd, AnAcceptedMountWhoseRootDoesNotComeIsRefusedOneWay) {
  const std::pair<const char*, Record> instead[] = {
      {"a record over the limit",
       Record::control(RecordId::omission, P().text(std::string(tightLimits.maxRecordSize, 'x')))},
      {"another record", Record::control(RecordId::omission, P().text("something else"))},
  };
  for (const auto& [name, record] : instead) {
    for (const bool unmounted : {false, true}) {
      SCOPED_TRACE(std::string(name) + (unmounted ? ", unmounted first" : ""));
      LinkPair upstream(tightLimits);
      LinkPair onward(tightLimits);
      const auto replica = configFactory("config");
      const auto feed = upstream.replica->mount("config", replica);
      onward.owner->publish("config", replica, Access::writable);
      const auto leaf = onward.replica->mount("config");
      onward.drain();
      upstream.replica->output();
      upstream.replica->outputSent(upstream.replica->output().size());
      upstream.replica->receive(
          encode({Record::control(RecordId::mountAccepted, P().u32(feed->number()).u8(1))}));
      if (unmounted) upstream.replica->unmount(feed);
      upstream.replicaErrors.clear();
      upstream.replica->receive(encode({record}));
      onward.drain();
      EXPECT_EQ(feed->state(), unmounted ? Mount::ended : Mount::refused);
      EXPECT_THAT(upstream.replicaErrors, Not(Contains(IsError(Error::endedMount, ""))));
      if (unmounted) {
        EXPECT_THAT(upstream.replicaErrors, Not(Contains(IsError(Error::refusedMount, ""))));
      } else {
        EXPECT_THAT(upstream.replicaErrors, Contains(IsError(Error::refusedMount, "")));
      }
      EXPECT_TRUE(leaf->isComplete()) << leaf->reason();
    }
  }
}

// The peer's end of a mount that the host unmounted is told once; a second is refused, as is an
// answer for a number that this side never asked, whatever else is in flight.
TEST(MountEnd, EachAnswerIsJudgedByItsOwnNumber) {
  Synced log(Kiv::makePtr<Session>("s"));
  const auto other = log.replica->mount("other");
  log.replica->unmount(log.mount);
  const Kiv::U32 unmounted = log.mount->number();
  const Kiv::U32 never = other->number() + 5;
  log.forge({Record::control(RecordId::mountEnded, P().u32(unmounted).text("gone")),
             Record::control(RecordId::mountEnded, P().u32(unmounted).text("gone again"))});
  log.expectErrors(log.replicaErrors, IsError(Error::endedMount, "'gone'"),
                   IsError(Error::refusedRecord, "nothing awaits"));
  for (const Record& record : {Record::control(RecordId::mountAccepted, P().u32(never).u8(1)),
                               Record::control(RecordId::mountRefused, P().u32(never).text("no")),
                               Record::control(RecordId::mountEnded, P().u32(never).text("no")),
                               Record::control(RecordId::unmounted, P().u32(never))}) {
    SCOPED_TRACE(record);
    log.forge({record});
    log.expectErrors(log.replicaErrors, IsError(Error::refusedRecord, "nothing awaits"));
  }
  log.owner->close();
  log.ownerErrors.clear();
}

// Only the engine moves a mount: the host sees its questions and unmounts it through its link.
// Each of the mount's own moves is named here, so that none becomes public unseen.
template <class T>
concept MovesAMount = requires(T& mount) {
  mount.accept(Access::writable);
}
|| requires(T& mount) { mount.rootIs(Kiv::Ptr<Kiv::Entity>()); }
|| requires(T& mount) { mount.outIs(nullptr); }
|| requires(T& mount, Mount::Completer& link) { mount.bind(Kiv::EntityId(), link); }
|| requires(T& mount) { mount.tryComplete(); }
|| requires(T& mount) { mount.endsFor(Kiv::String8()); }
|| requires(T& mount) { mount.end(Mount::ended, Kiv::String8()); }
|| requires(T& mount) { mount.delayCompletion(); }
|| requires(T& mount) { mount.endDelay(); }
|| requires(T& mount) { mount.waitForFeed(true); }
|| requires(T& mount) { mount.narrowTo(Access::readOnly); }
|| requires(T& mount) { mount.await(Kiv::NboAttrLog::MissingArgument()); }
|| requires(T& mount) { mount.accessIs(Access::writable); }
|| requires(T& mount) { mount.countAsNested(true); }
|| requires(T& mount) { mount.omissionsKeptIn(nullptr); }
|| requires(T& mount) { mount.sharingIs(nullptr); }
|| requires(T& mount) { mount.countingChanged(); }
|| requires(T& mount) { mount.unindex(); }
|| requires(T& mount) { mount.reindex(); };
static_assert(!MovesAMount<Mount>);

// Nor can a host hold back a served mount, or let it go, which would complete its own mount before
// its state is all there: it cannot make a delay, and the FlowOut that an adapter hands out keeps
// the moves of the delay that it holds to itself.
template <class Delay, class Flow>
concept DelaysAMount = std::constructible_from<Delay, Mount&> || requires(Flow& flowOut) {
  flowOut.beginFirstState(FirstState::whole, std::nullopt);
} || requires(Flow& flowOut, Delay&& delay) {
  flowOut.delayUntilARoundEnds(std::move(delay));
} || requires(Flow& flowOut) {
  flowOut.endFirstState();
};
static_assert(!DelaysAMount<CompletionDelay, Kiv::NboAttrLog::FlowOut>);

}  // namespace

namespace {

// What a link holds goes only once it is closed: a reactor that hears its entity go then cannot
// make the link mount or publish anything.
TEST(MountEnd, ALinkThatEndsIsClosedBeforeWhatItHeldGoes) {
  struct Remounting : Config::NotifieeConst {
    void onZeroReferences() override {
      for (const auto& call : {std::function<void()>([&] { link->mount("again"); }),
                               std::function<void()>([&] { link->publish("again", fresh); })}) {
        try {
          call();
          ++madeWhileOpen;
        } catch (const Kiv::InternalException&) {
          ++refused;
        }
      }
    }
    Ptr<Link> link;
    Ptr<Config> fresh = configFactory("fresh");
    int madeWhileOpen = 0;
    int refused = 0;
  };
  for (const bool served : {false, true}) {
    SCOPED_TRACE(served ? "a published root" : "a replica");
    LinkPair pair;
    const auto reactor = Kiv::makePtr<Remounting>();
    reactor->isWeakReferenceIs(true);
    reactor->link = served ? pair.owner : pair.replica;
    {
      const auto config = configFactory("config");
      pair.owner->publish("config", config, Access::writable);
      const auto mount = pair.replica->mount("config");
      pair.drain();
      reactor->notifierIs(served ? config : mount->root<Config>());
      reactor->isRegisteredNotifieeIs(true);
    }
    reactor->link->close();
    EXPECT_EQ(reactor->madeWhileOpen, 0);
    EXPECT_EQ(reactor->refused, 2);
    reactor->link = nullptr;
  }
}

}  // namespace
