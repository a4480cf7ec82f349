// The check of a link's books finds a rule of the table in Mount.h that is broken, here by hand,
// where the engine would never break it.

#include <kiv/log/KeptOmissions.h>
#include <kiv/log/LinkBooks.h>
#include <kiv/log/MountedTrees.h>
#include <support/Mirror.h>

#include <functional>

namespace {

using namespace Support;
using Kiv::NboAttrLog::KeptOmissions;
using Kiv::NboAttrLog::LinkBooks;
using Kiv::NboAttrLog::Mount;
using Kiv::NboAttrLog::MountedTrees;
using Kiv::NboAttrLog::OwnMountNumber;

struct Books {
  Kiv::Ptr<Link> link = Kiv::makePtr<Link>();
  MountedTrees trees;
  KeptOmissions kept{*link};
  LinkBooks books{trees, kept};
};

TEST(Books, EachBrokenRuleIsFound) {
  struct Case {
    const char* broken;
    /// Breaks it, and returns the mount to check, with the state that it had before.
    std::function<std::pair<Kiv::Ptr<Mount>, Mount::State>(LinkBooks&)> breakIt;
  };
  const Case cases[] = {
      {"an open mount is off its link's books",
       [](LinkBooks&) {
         return std::pair(Kiv::makePtr<Mount>(OwnMountNumber(7), "stray", nullptr),
                          Mount::requested);
       }},
      {"a mount moved against the arrows of its table",
       [](LinkBooks& books) {
         return std::pair(books.request("asked", nullptr).mount, Mount::ended);
       }},
  };
  for (const auto& [broken, breakIt] : cases) {
    SCOPED_TRACE(broken);
    Books one;
    const Kiv::Ptr<Mount> sound = one.books.request("sound", nullptr).mount;
    EXPECT_EQ(one.books.faultOf(*sound, Mount::requested), nullptr);
    EXPECT_EQ(one.books.fault(), nullptr);
    const auto [mount, before] = breakIt(one.books);
    ASSERT_NE(one.books.faultOf(*mount, before), nullptr);
    EXPECT_STREQ(one.books.faultOf(*mount, before), broken);
  }
}

// In a build with assertions, the books check each move as it ends: one that breaks a rule stops
// the process there, saying which.
TEST(Books, AMoveThatBreaksARuleStopsThere) {
#ifdef NDEBUG
  GTEST_SKIP() << "a build without assertions checks no move";
#else
  Books one;
  const Kiv::Ptr<Mount> asked = one.books.request("asked", nullptr).mount;
  EXPECT_DEATH(one.books.unmounting(*asked), "an unmount in flight is of a mount that is open");
#endif
}

}  // namespace
