// Sound records from a peer that is out to exhaust the host's stack, memory or time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mirroring/Mirroring.h>
#include <pthread.h>
#include <support/Allocations.h>
#include <support/LinkPair.h>
#include <support/Records.h>
#include <tapagg/TapAggPmapCopy.h>

namespace {

using namespace Kiv::NboAttrLog;
using namespace Support;
using Kiv::EntityId;
using Kiv::makePtr;

template <class Work>
void runOnSmallStack(Work work) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, size_t{256} * 1024);
  const auto run = [](void* erased) -> void* {
    (*static_cast<Work*>(erased))();
    return nullptr;
  };
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &work), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

TEST(HostilePeer, ALongChainOfReferencesIsFreedWithoutExhaustingTheStack) {
  const auto root = makePtr<TapAgg::TapAggPmapConfigCopyHandlerDir>("root");
  const auto handler = root->copyHandlerIs(nullptr);
  const auto anchor = makePtr<Mirroring::Config>("anchor");
  LinkPair pair;
  pair.owner->publish("root", root, Access::writable);
  pair.owner->publish("anchor", anchor);
  pair.replica->mount("root");
  pair.replica->mount("anchor");
  pair.drain();
  const Kiv::U32 referencesBefore = anchor->references();

  // Each member refers to the one before, which is then deleted, and so lives on in the chain
  // alone.
  constexpr Kiv::AttributeId queue = TapAgg::ConfigCopyHandler::Id::postAttributeCopy;
  const EntityId parent = idOn(*pair.owner, *handler).mirrored();
  EntityId previous = idOn(*pair.owner, *anchor).mirrored();
  for (Kiv::U32 key = 1; key <= 20'000; ++key) {
    const EntityId id = EntityId::local(key);
    const Payload arguments = Payload().u32(key).u64(previous.value()).u64(0).text("").text("");
    pair.owner->receive(encode({Record::element(parent, queue, arguments, id),
                                Record::variable(parent, -queue, Payload().u32(key - 1))}));
    previous = id;
  }
  ASSERT_TRUE(pair.ownerErrors.empty()) << pair.ownerErrors.front().text;
  ASSERT_EQ(anchor->references(), referencesBefore + 1);

  runOnSmallStack([&] { handler->postAttributeCopyDelAll(); });
  EXPECT_EQ(anchor->references(), referencesBefore);
}

TEST(HostilePeer, AnErrorDoesNotGrowWithTheNameOfItsEntity) {
  const auto config = makePtr<Mirroring::Config>("config");
  const auto session = config->sessionIs(Kiv::String8(std::string(1 << 20, 'n')));
  LinkPair pair;
  pair.owner->publish("config", config);
  pair.replica->mount("config");
  pair.drain();

  pair.owner->receive(Record::variable(idOn(*pair.owner, *session).mirrored(), 1).bytes());
  ASSERT_EQ(pair.ownerErrors.size(), 1U);
  EXPECT_LT(pair.ownerErrors[0].text.size(), 1000U);
}

TEST(HostilePeer, MountingOverAndOverWithoutReadingCostsNoWalkOverTheTree) {
  const auto config = makePtr<Mirroring::Config>("config");
  for (int i = 0; i < 1000; ++i) config->sessionIs(Kiv::format("s%d", i));
  LinkPair pair;
  pair.owner->publish("config", config);
  const auto mountAndUnmount = [&] {
    pair.replica->unmount(pair.replica->mount("config"));
    transfer(*pair.replica, *pair.owner);
  };
  mountAndUnmount();
  ASSERT_FALSE(pair.owner->hasRoom());

  const Kiv::U32 lookups = config->lookupCounter();
  for (int i = 0; i < 10; ++i) mountAndUnmount();
  EXPECT_EQ(config->lookupCounter(), lookups);

  // A request that found no room is answered once there is some.
  const auto mount = pair.replica->mount("config");
  pair.drain();
  EXPECT_TRUE(mount->isComplete());
  EXPECT_TRUE(pair.ownerErrors.empty() && pair.replicaErrors.empty());
}

TEST(HostilePeer, RequestsThatAreWithdrawnWhileTheBufferIsFullLeaveNothingBehind) {
  Link owner;
  owner.publish("config", makePtr<Mirroring::Config>("config"));
  const std::string requests = encode({Record::control(128, Payload().u32(1).text("config")),
                                       Record::control(131, Payload().u32(1))});
  const auto bytesAfter = [&](int times) {
    while (times-- > 0) {
      owner.receive(requests);
      owner.outputSent(std::max<size_t>(owner.output().size(), 100'000) - 100'000);
    }
    return liveBytes();
  };
  const long before = bytesAfter(20'000);
  EXPECT_LT(bytesAfter(20'000) - before, 10'000);
}

// The root's creation follows *mount accepted* at once. A peer that sends anything else there has
// the mount refused, be it one that brought a replica or one whose root was to come.
TEST(HostilePeer, AnAcceptedMountWhoseRootDoesNotFollowIsRefused) {
  for (const bool bringsReplica : {false, true}) {
    SCOPED_TRACE(bringsReplica ? "with a replica" : "without one");
    Link replica;
    std::vector<Error> errors;
    replica.errorHandlerIs([&](const Error& error) { errors.push_back(error); });
    const auto mount = replica.mount(
        "config",
        bringsReplica ? Kiv::Ptr<Kiv::Entity>(makePtr<Mirroring::Config>("config")) : nullptr);
    replica.receive(encode(
        {Record::control(RecordId::mountAccepted, Payload().u32(mount->number()).u8(1)),
         Record::control(RecordId::mountEnded, Payload().u32(mount->number()).text("forged"))}));
    EXPECT_EQ(mount->state(), Mount::refused);
    EXPECT_THAT(errors, testing::Contains(
                            testing::Field(&Error::text, testing::HasSubstr("sent no root"))));
  }
}

// A writable peer's omissions go on to the other peers of its tree, which lack what it could not
// send. One that does not read is told as much as its buffer holds, then of up to as many as a
// mount keeps, each once, and then only how many more there were; when it reads again, it hears
// them all so.
TEST(HostilePeer, OmissionsThatAPeerSendsWaitBoundedForAnotherThatDoesNotRead) {
  const auto hw = makePtr<Mirroring::HwStatus>("hw");
  LinkPair writer;
  LinkPair reader;
  writer.owner->publish("hw", hw, Access::writable);
  reader.owner->publish("hw", hw);
  writer.replica->mount("hw");
  reader.replica->mount("hw");
  writer.drain();
  reader.drain();

  constexpr int count = 20'000;
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    const std::string text =
        "'hw', maxSupportedSessions: reason " + std::to_string(i % 10'000) + std::string(900, 'x');
    bytes += encode({Record::control(133, Payload().text(text))});
  }
  writer.owner->receive(bytes);
  EXPECT_EQ(writer.ownerErrors.size(), size_t{count});
  EXPECT_LT(reader.owner->out()->bytes().size(), size_t{Limits().bufferSize});

  reader.drain();
  ASSERT_FALSE(reader.replicaErrors.empty());
  EXPECT_LT(reader.replicaErrors.size(), 300U);
  EXPECT_THAT(reader.replicaErrors.back().text.view(),
              testing::HasSubstr("more changes could not be sent"));
  EXPECT_TRUE(reader.ownerErrors.empty());
  EXPECT_TRUE(writer.owner->isOpen() && reader.owner->isOpen());
}

// A writer mounts 200 roots that share one name, so that one path names them all. What the host
// keeps of the omissions that it reports is one copy of each, not one for each tree.
TEST(HostilePeer, AnOmissionThatNamesManyTreesIsKeptOnce) {
  LinkPair writer;
  std::vector<Kiv::Ptr<Mirroring::Config>> roots;
  for (int i = 0; i < 200; ++i) {
    roots.push_back(Mirroring::configFactory("config"));
    writer.owner->publish("config" + std::to_string(i), roots.back(), Access::writable);
    writer.replica->mount("config" + std::to_string(i));
  }
  writer.drain();
  std::string bytes;
  for (int i = 0; i < 100; ++i) {
    const std::string text = "'config/session/" + std::string(900, 'x') + std::to_string(i) +
                             "', truncationSize: left out";
    bytes += encode({Record::control(133, Payload().text(text))});
  }
  const long before = liveBytes();
  writer.owner->receive(bytes);
  EXPECT_EQ(std::exchange(writer.ownerErrors, {}).size(), 100U);
  EXPECT_LT(liveBytes() - before, 4 * static_cast<long>(bytes.size()));
}

}  // namespace
