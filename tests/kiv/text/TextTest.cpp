#include <gmock/gmock.h>
#include <kiv/text/Text.h>

#include <algorithm>

namespace Kiv {
namespace {

using testing::StrEq;
using testing::ThrowsMessage;

TEST(Text, AnyStringPrintsAsPlainCharactersAndParsesBack) {
  // What follows an escape must not be taken for a part of it.
  for (const std::string tail : {"", "0", "n", "x41", "'", "\\", "\"", " "}) {
    for (int byte = 0; byte < 256; ++byte) {
      const String8 text = static_cast<char>(byte) + tail;
      const String8 printed = valueToStrep(text);
      ASSERT_EQ(strepToValue<String8>(printed), text) << printed;
      ASSERT_TRUE(std::ranges::all_of(printed.view(), [](char c) { return c >= ' ' && c <= '~'; }));
    }
  }
  EXPECT_EQ(valueToStrep(""), "''");
  EXPECT_EQ(valueToStrep("it's \"a\"\\\n\x80"), R"('it\'s "a"\\\n\x80')");
  EXPECT_EQ(strepToValue<String8>(R"(  "it's")"), "it's");
}

TEST(Text, ABrokenStringIsRefused) {
  for (const char* text : {"", " ", "bare", "'open", "'mixed\"", R"('\)", R"('\')", R"('\q')",
                           R"('\x)", R"('\x4')", R"('\x4g')", R"('\x-1')"}) {
    EXPECT_THROW(strepToValue<String8>(text), RangeException) << text;
  }
}

template <class T>
void expectLimits(const char* below, const char* above) {
  for (const T limit : {std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max()}) {
    EXPECT_EQ(strepToValue<T>(valueToStrep(limit)), limit);
  }
  // A number out of range is named in the refusal.
  for (const char* text : {below, above}) {
    EXPECT_THAT([&] { strepToValue<T>(text); },
                ThrowsMessage<RangeException>(testing::HasSubstr(text)));
  }
  for (const char* text : {"", "-", "x"}) {
    EXPECT_THROW(strepToValue<T>(text), RangeException) << text;
  }
}

TEST(Text, ANumberParsesUpToTheLimitsOfItsTypeAndNoFurther) {
  expectLimits<U8>("-1", "256");
  expectLimits<U16>("-1", "65536");
  expectLimits<U32>("-1", "4294967296");
  expectLimits<U64>("-1", "18446744073709551616");
  expectLimits<int>("-2147483649", "2147483648");
  expectLimits<long long>("-9223372036854775809", "9223372036854775808");
  expectLimits<double>("-1e999", "1e999");
  EXPECT_EQ(valueToStrep(U8{65}), "65");
  EXPECT_EQ(strepToValue<double>(valueToStrep(0.1 + 0.2)), 0.1 + 0.2);
}

TEST(Text, ABoolIsAWord) {
  EXPECT_EQ(valueToStrep(true) + valueToStrep(false), "TrueFalse");
  EXPECT_TRUE(strepToValue<bool>(" True"));
  EXPECT_FALSE(strepToValue<bool>("False"));
  EXPECT_THROW(strepToValue<bool>("Tru"), RangeException);
}

TEST(Text, ABlankInAPatternIsAnyWhiteSpaceAndAMismatchConsumesNothing) {
  const String8 text = "( \t\n,)";
  TextIterator it = text.begin();
  EXPECT_FALSE(skipString(it, text.end(), " ( ;"));
  EXPECT_THROW(needString(it, text.end(), "(,"), RangeException);
  EXPECT_EQ(it.index(), 0U);
  needString(it, text.end(), " ( , ");
  EXPECT_EQ(it.rest(), ")");
}

TEST(Text, NoReaderLooksPastTheEndItIsGiven) {
  const String8 number = "12345";
  TextIterator it = number.begin();
  EXPECT_EQ(readText<int>(it, {number, 2}), 12);

  const String8 quoted = R"('a\x41')";
  for (size_t size = 0; size < quoted.size(); ++size) {
    it = quoted.begin();
    EXPECT_THROW(readText<String8>(it, {quoted, size}), RangeException) << size;
  }
}

TEST(Text, WhatIsLeftOverIsReportedWithItsColumn) {
  EXPECT_THAT([] { strepToValue<int>("12%s"); },
              ThrowsMessage<RangeException>(StrEq("junk at column 2 deserializing 12%s")));
  EXPECT_THROW(strepToValue<int>(std::string{'1', '\0'}), RangeException);
}

}  // namespace
}  // namespace Kiv
