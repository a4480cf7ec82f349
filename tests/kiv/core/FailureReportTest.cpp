/*
 * Checks that a failure's text reaches standard error whole, past a NUL, with prefix and newline.
 */
#include <gtest/gtest.h>
#include <kiv/core/Exception.h>

namespace {

using namespace std::string_literals;

TEST(FailureReport, KeepsWhatFollowsANul) {
  testing::internal::CaptureStderr();
  Kiv::reportFailure("a\0b went: the reason"s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "trafficmodel: a\0b went: the reason\n"s);
}

}  // namespace
