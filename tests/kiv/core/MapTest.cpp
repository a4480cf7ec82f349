// HashMap and RbTreeMap, each against a std::set that has the order which the map promises.

#include <gtest/gtest.h>
#include <kiv/core/HashMap.h>
#include <kiv/core/RbTreeMap.h>

#include <optional>
#include <random>
#include <set>

namespace Kiv {
namespace {

// Four neighbours share a hash, so that the keys themselves must settle their order.
struct Key {
  U32 number;
  U32 hash() const { return number / 4 * 2654435761U; }
  auto operator<=>(const Key&) const = default;
};

using Entry = MapEntry<Key, int>;
using Hashed = HashMap<Entry, Key, int>;
using Ordered = RbTreeMap<Entry, Key, int>;

Entry* atOrAfter(const Hashed& map, Key key) { return map.startAtHash(key); }
Entry* atOrAfter(const Ordered& map, Key key) { return map.lowerBound(key); }

std::optional<U32> numberOf(const Entry* entry) {
  return entry ? std::optional(entry->key().number) : std::nullopt;
}

template <class Map>
class KeyedMap : public testing::Test {
 protected:
  struct Order {
    static std::pair<U32, U32> place(U32 number) {
      return {Map::isOrdered ? 0 : bitReverse(Key{number}.hash()), number};
    }
    bool operator()(U32 a, U32 b) const { return place(a) < place(b); }
  };
  using Model = std::set<U32, Order>;

  void toggle(U32 number) {
    const U32 stamp = map.stamp();
    Entry* entry = map.find({number});
    ASSERT_EQ(entry != nullptr, model.contains(number));
    if (entry) {
      EXPECT_EQ(map.deleteMember(*entry)->key().number, number);
      model.erase(number);
    } else {
      map.newMemberG(*makePtr<Entry>(Key{number}, 0));
      model.insert(number);
    }
    EXPECT_NE(map.stamp(), stamp);
  }

  std::optional<U32> expected(typename Model::iterator it) const {
    return it == model.end() ? std::nullopt : std::optional(*it);
  }

  void expectModelOrder() const {
    std::vector<U32> walked;
    for (const auto& [key, value] : map) walked.push_back(key.number);
    EXPECT_EQ(walked, std::vector<U32>(model.begin(), model.end()));
    EXPECT_EQ(map.size(), model.size());
  }

  Map map;
  Model model;
  std::mt19937 random{1};
};

using Maps = testing::Types<Hashed, Ordered>;
TYPED_TEST_SUITE(KeyedMap, Maps);

TYPED_TEST(KeyedMap, OrderAndSuccessorsDependOnTheKeysAlone) {
  // Each round grows the map from nothing, and empties it from the front.
  for (const U32 keys : {3, 2000, 40}) {
    for (U32 step = 0; step < 3 * keys; ++step) {
      this->toggle(this->random() % keys);
      const U32 probe = this->random() % keys;
      ASSERT_EQ(numberOf(atOrAfter(this->map, {probe})),
                this->expected(this->model.lower_bound(probe)));
      ASSERT_EQ(numberOf(this->map.first()), this->expected(this->model.begin()));
    }
    this->expectModelOrder();
    while (const Entry* first = this->map.first()) this->toggle(first->key().number);
    EXPECT_TRUE(this->model.empty());
    EXPECT_EQ(atOrAfter(this->map, {0}), nullptr);
  }
}

TYPED_TEST(KeyedMap, AnIteratorKeepsItsPlaceThroughGrowthAndTheLossOfItsEntry) {
  constexpr U32 keys = 1000;
  for (U32 number = 0; number < 6; ++number) this->toggle(number * 100);

  int steps = 0;
  for (auto it = this->map.begin(); it; ++steps) {
    const U32 current = it.key().number;
    // The entry stays, goes, or goes and comes back as another.
    for (int i = 0; i < steps % 3; ++i) this->toggle(current);
    for (int i = 0; i < 5; ++i) this->toggle(this->random() % keys);
    ++it;
    ASSERT_EQ(numberOf(it.entry().get()), this->expected(this->model.upper_bound(current)));
  }
  EXPECT_GT(steps, 50);
}

TYPED_TEST(KeyedMap, AnIteratorEndsWhenTheMapIsEmptiedUnderIt) {
  this->toggle(1);
  auto it = this->map.begin();
  this->map.deleteMember(*it.entry());
  EXPECT_EQ(it.key().number, 1U);
  EXPECT_FALSE(++it);
  EXPECT_FALSE(++it);
}

TEST(HashMap, ACopyIsEqualAndSharesNothing) {
  Hashed original;
  for (U32 number = 0; number < 50; ++number) original.newMemberG(*makePtr<Entry>(Key{number}, 1));
  Hashed copy;
  copy.newMemberG(*makePtr<Entry>(Key{99}, 1));
  copy = original;
  copy = std::as_const(copy);
  EXPECT_TRUE(copy == original);

  copy.find({7})->exchangeValue(2);
  EXPECT_FALSE(copy == original);
  copy.emptyAllBuckets();
  EXPECT_EQ(original.size(), 50U);
}

}  // namespace
}  // namespace Kiv
