/*
 * Holds String8 against std::string, which serves as the model for content, order and copies, and
 * checks format and murmurHash3 against fixed results. The tests of String8 itself run over the
 * same list of texts, which must all differ, as one test counts their hashes.
 */
#include <gtest/gtest.h>
#include <kiv/core/String8.h>

#include <set>

namespace Kiv {
namespace {

// On both sides of the size at which a text leaves the object, and with the bytes that could be
// taken for padding, for a size or for a sign.
std::vector<std::string> awkwardTexts() {
  std::vector<std::string> texts{""};
  // Seven sizes with five last bytes, and the empty text, make 36. Size 16 gives fifteen times 'a'
  // and then the last byte.
  for (const size_t size : {1, 14, 15, 16, 17, 64, 300}) {
    for (const char last : {'\0', '\x0f', '@', 'a', '\xff'}) {
      texts.push_back(std::string(size - 1, 'a') + last);
    }
  }
  return texts;
}

TEST(String8, HoldsAnyBytesAndEndsWithANul) {
  for (const std::string& text : awkwardTexts()) {
    const String8 string = text;
    EXPECT_EQ(string.view(), text);
    EXPECT_EQ(string.empty(), text.empty());
    EXPECT_EQ(string.c_str()[text.size()], '\0');
  }
  EXPECT_TRUE(String8(static_cast<const char*>(nullptr)).empty());
}

TEST(String8, ComparesAndHashesByContent) {
  std::set<U32> hashes;
  for (const std::string& a : awkwardTexts()) {
    for (const std::string& b : awkwardTexts()) {
      EXPECT_EQ(String8(a) == String8(b), a == b);
      // std::string compares bytes as unsigned, so '\xff' must sort after 'a' here too.
      EXPECT_EQ(String8(a) < String8(b), a < b);
    }
    // Joins the text again from its first byte and the rest. For the empty text the rest starts at
    // 0, since substr(1) would throw.
    EXPECT_EQ(String8(a).hash(), Name(String8(a.substr(0, 1)) + a.substr(!a.empty())).hash());
    hashes.insert(String8(a).hash());
  }
  EXPECT_EQ(hashes.size(), awkwardTexts().size());
}

TEST(String8, CopiesAndPositionsOutliveTheOriginal) {
  for (const std::string& text : awkwardTexts()) {
    String8 original = text;
    String8 copy = "a text that is too long to lie in the object";
    copy = original;
    const String8::IteratorConst position = original.begin();
    const String8& same = copy;
    copy = same;
    const String8 moved = std::move(original);
    original = "another";

    EXPECT_EQ(copy, text);
    EXPECT_EQ(moved, text);
    // The iterator still reads the old text, though original has since been moved from and
    // reassigned.
    EXPECT_EQ(position.rest(), text);
  }
}

TEST(String8, FormatHasNoLimit) {
  const std::string wide(5000, 'x');
  EXPECT_EQ(format("%s %lld", wide.c_str(), -7LL), wide + " -7");
}

TEST(MurmurHash3, GivesThePublishedValues) {
  EXPECT_EQ(murmurHash3(""), 0U);
  // One to three bytes are all tail to the hash, and four make one block without a tail.
  EXPECT_EQ(murmurHash3("\x21"), 0x72661cf4U);
  EXPECT_EQ(murmurHash3("\x21\x43"), 0xa0f7b07aU);
  EXPECT_EQ(murmurHash3("\x21\x43\x65"), 0x7e4a8634U);
  EXPECT_EQ(murmurHash3("\xff\xff\xff\xff"), 0x76293b50U);
  EXPECT_EQ(murmurHash3("The quick brown fox jumps over the lazy dog"), 0x2e4ff723U);
}

}  // namespace
}  // namespace Kiv
