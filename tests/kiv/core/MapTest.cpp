// HashMap and RbTreeMap, each against a std::set that has the order which the map promises.

#include <gtest/gtest.h>
#include <kiv/core/HashMap.h>
#include <kiv/core/RbTreeMap.h>

#include <algorithm>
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

// All share one bucket until the table has 2^16 of them, and 64 neighbours share a hash: chains
// grow long enough to be searched through trees, which must keep the same order.
struct CrowdedKey {
  U32 number;
  U32 hash() const { return number / 64 << 16; }
  auto operator<=>(const CrowdedKey&) const = default;
};

using Entry = MapEntry<Key, int>;
using Hashed = HashMap<Entry, Key, int>;
using Ordered = RbTreeMap<Entry, Key, int>;
using Crowded = HashMap<MapEntry<CrowdedKey, int>, CrowdedKey, int>;

template <class Map>
auto* atOrAfter(const Map& map, typename Map::Key key) {
  if constexpr (Map::isOrdered) {
    return map.lowerBound(key);
  } else {
    return map.startAtHash(key);
  }
}

template <class AnyEntry>
std::optional<U32> numberOf(const AnyEntry* entry) {
  return entry ? std::optional(entry->key().number) : std::nullopt;
}

template <class Map>
class KeyedMap : public testing::Test {
 protected:
  using Key = typename Map::Key;
  using Entry = typename Map::Entry;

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

using Maps = testing::Types<Hashed, Ordered, Crowded>;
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
    while (const auto* first = this->map.first()) this->toggle(first->key().number);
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

// Enough members for a bitmap of three levels, whose front empties as the queue moves on, and
// then a table that shrinks as it is emptied in no order.
using HashQueue = KeyedMap<Hashed>;
TEST_F(HashQueue, AQueueAndAShrinkingTableFindTheirFirstMember) {
  constexpr U32 members = 20'000;
  for (U32 number = 0; number < members; ++number) toggle(number);
  for (U32 number = members; number < 3 * members; ++number) {
    toggle(map.first()->key().number);
    toggle(number);
    ASSERT_EQ(numberOf(map.first()), expected(model.begin()));
  }
  std::vector<U32> order(model.begin(), model.end());
  std::shuffle(order.begin(), order.end(), random);
  order.pop_back();
  for (U32 i = 0; i < order.size(); ++i) {
    toggle(order[i]);
    if (i % 1000 == 0 || order.size() - i < 100) {
      ASSERT_NO_FATAL_FAILURE(expectModelOrder());
    }
  }
  ASSERT_EQ(map.size(), 1U);
  EXPECT_EQ(map.first(), map.find({*model.begin()}));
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
