// The C++ of a model that uses the language's rarer corners.

#include <support/Mirror.h>
#include <tests/modelc/Unusual.h>

namespace {

using namespace Unusual;

TEST(UnusualModel, KeepsItsDefaults) {
  EXPECT_EQ(Outer().key(), ~Kiv::U64{0});
  // The attribute has a default of its own, 5, which wins over the -3 that its type starts with.
  EXPECT_EQ(Outer().offset().value(), 5);
  EXPECT_EQ(Offset().value(), -3);
  // The default of -3 is accepted while -4, just below it, is not.
  EXPECT_THROW(Offset(-4), Kiv::RangeException);
  const auto derived = derivedFactory(9, "name", "label");
  EXPECT_EQ(derived->name(), "name");
  EXPECT_EQ(derived->size(), 9);
  EXPECT_EQ(derived->scale(), 0.5);
  EXPECT_EQ(derived->single()->key(), -1);
}

// A second call with the same key must not make a second member. The pointers kept from the first
// calls show the later values, which proves that the existing object was updated in place.
TEST(UnusualModel, UpdatesTheMutableParametersOfAMemberThatExists) {
  const auto root = rootFactory("root");
  const Derived::Ptr derived = root->derivedIs(1, "name", "old");
  root->derivedIs(2, "name", "new");
  EXPECT_EQ(derived->size(), 2);
  EXPECT_EQ(derived->label(), "new");

  const Pair::Ptr pair = derived->pairIs(-5, "old");
  derived->pairIs(-5, "new");
  EXPECT_EQ(pair->value(), "new");
}

// Places count from 0, so the second member is named "1". The queue gives back the one that was
// put in first.
TEST(UnusualModel, NamesTheMembersOfAQueueByTheirPlace) {
  const auto derived = derivedFactory(0, "name", "");
  derived->lineEnq("first");
  EXPECT_EQ(derived->lineEnq("second")->name(), "1");
  EXPECT_EQ(derived->lineDeq()->note(), "first");
}

TEST(UnusualModel, ReplicatesTheAttributesOfEveryDirtyWord) {
  const auto derived = derivedFactory(1, "name", "label");
  derived->a31Is(1);
  derived->textIs("first");
  Support::Synced log(derived);
  // Stalled before the changes, so that they are held and go out together instead of one at a
  // time. One of them is a text of 70,000 characters, and a31 and text already had values when the
  // mirror was made.
  log.stall();
  derived->a30Is(2);
  derived->a31Is(3);
  derived->scaleIs(4);
  derived->textIs(Support::longText(70'000));
  derived->byNumberIs(-1, Outer());
  derived->labelIs("held");
  derived->namesIs(5, "five");
  log.expectConverged();
}

// The replica exists before the mount, with the same name but another size and label. Mounting
// onto it has to overwrite both, although they were constructor arguments.
TEST(UnusualModel, ARemountBringsTheRootsMutableParametersUpToDate) {
  const auto replica = derivedFactory(1, "name", "old");
  Support::Mirror log(derivedFactory(2, "name", "new"), Support::Access::readOnly, {}, replica);
  log.expectConverged();
  EXPECT_EQ(replica->label(), "new");
}

TEST(UnusualModel, ANewMemberBringsTheChildThatItsConstructorMade) {
  Support::Synced log(rootFactory("root"));
  // Here the child changes after its parent has joined the root.
  log.root->derivedIs(1, "plain", "")->single()->valueIs("after");
  // Here the child changes while its parent is still unannounced, so derivedNotify has to bring
  // that value along.
  log.root->newDerived(1, "silent", "")->single()->valueIs("before");
  log.root->derivedNotify("silent");
  log.expectConverged();
}

}  // namespace
