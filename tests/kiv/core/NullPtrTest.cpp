// A debug build's check of a null Ptr. This file is built as one, whatever the build's type: the
// types that it dereferences are its own, so no other file's unchecked Ptr stands in for theirs.
#undef NDEBUG

#include <gmock/gmock.h>
#include <kiv/core/Ptr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Widget : Kiv::PtrInterface {
  int size = 0;
};

TEST(NullPtr, StopsWithTheNameOfThePointeesType) {
  const Kiv::Ptr<Widget> none;
  const Kiv::Ptr<const Widget> constNone;
  EXPECT_DEATH((void)none->size, "^trafficmodel: -> or \\* on a null Kiv::Ptr<.*Widget>\n$");
  EXPECT_DEATH((void)*constNone, "Kiv::Ptr<const .*Widget>");

  const auto widget = Kiv::makePtr<Widget>();
  widget->size = 2;
  EXPECT_EQ((*widget).size, 2);
}

// A daemon that sends standard error to a file makes it fully buffered, and abort() flushes
// nothing.
TEST(NullPtr, TheLineReachesAFullyBufferedStandardError) {
  std::string path = testing::TempDir() + "null-ptr-XXXXXX";
  const int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  close(fd);
  const Kiv::Ptr<Widget> none;
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");  // The child must write to the file made here.
  EXPECT_DEATH(
      {
        if (!std::freopen(path.c_str(), "w", stderr)) std::_Exit(2);
        std::setvbuf(stderr, nullptr, _IOFBF, BUFSIZ);
        std::fputs("before, ", stderr);
        (void)none->size;
      },
      "");
  GTEST_FLAG_SET(death_test_style, style);

  std::ostringstream written;
  written << std::ifstream(path).rdbuf();
  std::remove(path.c_str());
  EXPECT_THAT(written.str(), testing::MatchesRegex("before, trafficmodel: -> or \\* on a null "
                                                   "Kiv::Ptr<.*Widget>\n"));
}

}  // namespace
