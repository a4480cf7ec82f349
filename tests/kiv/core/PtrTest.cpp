/*
 * Exercises the life of counted objects through Ptr, and the refusal of null by ValidPtr. The
 * tests build Nodes that count their destruction in an int of the test's, which must outlive them.
 * A Node can also run a hook from its destructor, so that a test can look at a Ptr, or take a new
 * one, at that very moment.
 */
#include <gmock/gmock.h>
#include <kiv/core/Ptr.h>
#include <kiv/core/ScopedValue.h>

#include <functional>
#include <set>
#include <thread>
#include <unordered_set>

namespace Kiv {
namespace {

struct Node : PtrInterface {
  explicit Node(int& destroyed) : destroyed(destroyed) {}
  ~Node() override {
    ++destroyed;
    // The members are still alive in the destructor's body, so the hook may use the node.
    if (lastAct) lastAct(this);
  }

  int& destroyed;
  Ptr<Node> next;
  std::function<void(Node*)> lastAct;
};

TEST(Ptr, FreesWithTheLastReferenceWhateverItsType) {
  int destroyed = 0;
  Ptr<Node> first = makePtr<Node>(destroyed);
  first->kivMarkedForDeletionIs(true);
  Ptr<const Node> copied = first;
  Ptr<const PtrInterface> moved = std::move(first);
  // The move hands over its reference, so two remain: copied and moved.
  EXPECT_EQ(copied->references(), 2U);
  EXPECT_EQ(dynamicCast<const Node>(moved), copied);

  copied = nullptr;
  EXPECT_EQ(destroyed, 0);
  moved = nullptr;
  EXPECT_EQ(destroyed, 1);
}

TEST(Ptr, CanBeAssignedFromWhatItAloneKeepsAlive) {
  int destroyed = 0;
  Ptr<Node> head = makePtr<Node>(destroyed);
  Node* second = (head->next = makePtr<Node>(destroyed)).get();
  head->lastAct = [&](Node*) { EXPECT_EQ(head, second); };

  // The right side lies in the node that this assignment frees. The second node must gain its
  // reference before the first goes, and ends with one, as the old next is gone too.
  head = head->next;
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(head->references(), 1U);
}

TEST(Ptr, AReferenceTakenInTheDestructorDoesNotDestroyAgain) {
  int destroyed = 0;
  // The temporary Ptr dies at the end of this statement. The hook then takes the count up and back
  // to zero, and a second destruction would make destroyed 2.
  makePtr<Node>(destroyed)->lastAct = [](Node* dying) { const Ptr<Node> again = dying; };
  EXPECT_EQ(destroyed, 1);
}

TEST(Ptr, ALeakedObjectStays) {
  static int destroyed = 0;
  static Node* const immortal = new Node(destroyed);
  Ptr<Node>(immortal)->referencesLeak();
  Ptr<Node>(immortal)->referencesLeak();
  EXPECT_EQ(destroyed, 0);
}

TEST(Ptr, ThreadsCanShareAnObjectOnceTheHostSaysSo) {
  const ScopedValue atomic(VFPtrInterface::enableThreadSafePointers, true);
  int destroyed = 0;
  const Ptr<Node> shared = makePtr<Node>(destroyed);
  const auto copyOften = [&] {
    for (int i = 0; i < 200000; ++i) const Ptr<Node> copy = shared;
  };
  {
    const std::jthread one(copyOften);
    const std::jthread other(copyOften);
  }
  // Both threads have been joined at the end of the block above, so the count is final here.
  ASSERT_EQ(destroyed, 0);
  EXPECT_EQ(shared->references(), 1U);
}

TEST(Ptr, IsAKeyByTheIdentityOfItsObject) {
  int destroyed = 0;
  const Ptr<Node> a = makePtr<Node>(destroyed);
  const Ptr<Node> b = makePtr<Node>(destroyed);
  const auto expectKeys = [&](auto set) {
    for (const auto& each : {a, b, a}) set.insert(each);
    EXPECT_EQ(set.size(), 2U);
    EXPECT_EQ(set.erase(a), 1U);
    EXPECT_EQ(*set.begin(), b);
  };
  expectKeys(std::set<Ptr<const Node>>());
  expectKeys(std::set<ValidPtr<Node>>());
  expectKeys(std::unordered_set<Ptr<const Node>>());
  expectKeys(std::unordered_set<ValidPtr<Node>>());
}

TEST(ValidPtr, RefusesNull) {
  EXPECT_THAT([] { ValidPtr<Node>{Ptr<Node>()}; },
              testing::ThrowsMessage<RangeException>(testing::StrEq("null ValidPtr")));
}

}  // namespace
}  // namespace Kiv
