// A debug build's check of a null Ptr. This file is built as one, whatever the build's type: the
// types that it dereferences are its own, so no other file's unchecked Ptr stands in for theirs.
#undef NDEBUG

#include <gmock/gmock.h>
#include <kiv/core/Ptr.h>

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

}  // namespace
