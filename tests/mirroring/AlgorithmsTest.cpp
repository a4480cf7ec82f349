// Each kind of collection under the standard algorithms.

#include <gmock/gmock.h>
#include <mirroring/Mirroring.h>
#include <tapagg/TapAgg.h>

#include <algorithm>
#include <map>
#include <ranges>
#include <vector>

namespace {

// The collection has three entries.
template <std::ranges::forward_range Collection>
void expectStandard(const Collection& collection) {
  const std::vector copy(collection.begin(), collection.end());
  ASSERT_EQ(copy.size(), 3U);
  EXPECT_TRUE(std::ranges::equal(collection, copy));

  const auto isLast = [&](const auto& entry) { return entry == copy.back(); };
  EXPECT_EQ(std::count_if(collection.begin(), collection.end(), isLast), 1);
  EXPECT_TRUE(std::ranges::any_of(collection, isLast));
  EXPECT_TRUE(std::ranges::equal(collection | std::views::filter(isLast), std::array{copy.back()}));

  // What an iterator gave stays as it is when that iterator moves on.
  auto it = collection.begin();
  auto& first = *it;
  EXPECT_TRUE(*it++ == first);
  EXPECT_TRUE(*it == copy[1]);
  EXPECT_TRUE(first == copy[0]);
}

TEST(Algorithms, TakeEveryKindOfCollection) {
  const auto config = Mirroring::configFactory("config");
  const auto status = TapAgg::pmapGroupStatusFactory("status");
  const auto group = TapAgg::tapAggInternalGroupToIdMapFactory();
  const auto ports = TapAgg::hwConfigFactory("ports");
  Mirroring::NextHopIntfSet hops;
  using Session = Mirroring::Session;
  Kiv::RbTreeMap<Session, Kiv::Name, Session> orderedMembers;
  for (const char* name : {"b", "c", "a"}) {
    orderedMembers.newMemberG(*config->sessionIs(name));
    status->groupNameToIdIs(name, *name);
    group->aggGroupIs(name, true);
    ports->tapPortIs(Bridging::Input::switchIntfConfigFactory(Bexil::IntfId(name)));
    hops.nextHopIntfIs(Bexil::IntfId(name), true);
  }
  expectStandard(config->session());
  expectStandard(orderedMembers);
  expectStandard(status->groupNameToId());
  expectStandard(group->aggGroup());
  expectStandard(ports->tapPort());
  expectStandard(hops.nextHopIntf());

  const auto& ids = status->groupNameToId();
  EXPECT_EQ(std::ranges::max_element(ids)->first, "c");
  EXPECT_EQ(std::map(ids.begin(), ids.end()).at("b"), Kiv::U32{'b'});
}

TEST(Algorithms, AViewSurvivesTheDeletionOfWhatItGives) {
  const auto status = TapAgg::pmapGroupStatusFactory("status");
  for (Kiv::U32 id = 0; id < 20; ++id) status->groupNameToIdIs(Kiv::format("group%u", id), id);

  const auto isOdd = [](const auto& entry) { return entry.second % 2 == 1; };
  for (const auto& [name, id] : status->groupNameToId() | std::views::filter(isOdd)) {
    status->groupNameToIdDel(name);
    EXPECT_EQ(name, Kiv::format("group%u", id));
  }
  EXPECT_EQ(status->groupNameToId().size(), 10U);
  EXPECT_TRUE(std::ranges::none_of(status->groupNameToId(), isOdd));
}

}  // namespace
