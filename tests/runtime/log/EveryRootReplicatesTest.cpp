// Every type that can be a root, filled through reflection, on the attribute log.

#include <gtest/gtest.h>
#include <support/Catalogue.h>
#include <support/LinkPair.h>

namespace {

using namespace Support;

class EveryRoot : public testing::TestWithParam<KivType*> {};

// Runs twice for each root type: once into a new replica and once onto the replica that the first
// round left behind. The two sides are compared after the mount and again after changes to the
// mounted tree.
TEST_P(EveryRoot, IsMountedFollowedAndRemounted) {
  Generator generator(1);
  const Ptr<GenericIf> root = generator.newRoot(*GetParam());
  const auto entity = Kiv::unwrap<Ptr<Kiv::Entity>>(root);
  generator.fill(root, 3);
  // Erases the stored attributes of each object in the tree before filling it again, so that
  // removals have to be replicated as well as new values.
  const auto changeEverything = [&] {
    for (const Ptr<GenericIf>& object : subtree(root)) {
      for (const KivAttr* attribute : storedAttributes(*object->type())) {
        generator.erase(*object, *attribute);
      }
    }
    generator.fill(root, 2);
  };

  // Outlives the rounds on purpose. It is null for the first mount, and the second one receives
  // the root that the first produced.
  Ptr<Kiv::Entity> replica;
  for (const char* round : {"first mount", "remount"}) {
    SCOPED_TRACE(round);
    LinkPair pair;
    pair.owner->publish("root", entity);
    const auto mount = pair.replica->mount("root", replica);
    pair.drain(7);
    ASSERT_TRUE(mount->isComplete()) << mount->reason();
    replica = mount->root();
    EXPECT_EQ(describe(*replica), describe(root));

    changeEverything();
    while (pair.owner->hasOutput()) transfer(*pair.owner, *pair.replica);
    EXPECT_EQ(describe(*replica), describe(root));
    // Following the owner must not make the replica send anything back.
    EXPECT_FALSE(pair.replica->hasOutput());
    EXPECT_TRUE(pair.ownerErrors.empty() && pair.replicaErrors.empty());

    // With the link closed, the next changes do not reach the replica, so the remount finds it out
    // of date.
    pair.owner->close();
    changeEverything();
  }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EveryRoot, testing::ValuesIn(rootTypes()),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so A::B becomes AB.
                           std::string name(info.param->fullName());
                           std::erase(name, ':');
                           return name;
                         });

}  // namespace
