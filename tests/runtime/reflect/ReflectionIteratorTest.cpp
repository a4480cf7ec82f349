// Reflection iterators that outlive changes of their collection, their view or their entity.

#include <gtest/gtest.h>
#include <mirroring/MirroringReflection.h>
#include <support/Reflect.h>
#include <tapagg/TapAgg.h>

#include <algorithm>

namespace {

using namespace Support;
using Iterator = GenericIf::AttributeIteratorConst;
using Keys = std::vector<std::string>;
using Kiv::String8;
using Kiv::wrap;

Iterator iterate(const Ptr<GenericIf>& view, const char* collection) {
  return view->attributeIteratorConst(view->attributeId(collection));
}

// The iterator is taken by value, so the caller's own stays where it is and can be read again
// after the next change.
Keys keysFrom(Iterator it) {
  Keys keys;
  for (; it; ++it) keys.emplace_back(it.key()->strRep());
  return keys;
}

TEST(ReflectionIterator, GoesOnAfterItsOwnKeyWhateverHasChanged) {
  const Ptr<GenericIf> hashed = viewOf(TapAgg::tapAggActionSetAggGroupFactory("", {}));
  const Ptr<GenericIf> ordered = viewOf(TapAgg::tapAggInternalGroupToIdMapFactory());
  for (const Ptr<GenericIf>& view : {hashed, ordered}) {
    const auto add = [&](int from, int to) {
      for (int i = from; i < to; ++i) {
        operate(view, "aggGroup", Op::write, wrap(Kiv::format("g%d", i)), wrap(true));
      }
    };
    add(0, 6);
    Iterator it = iterate(view, "aggGroup");
    // Now on the third of six keys. Growing to 200 entries must neither move the iterator to
    // another key nor make it skip or repeat one.
    ++ ++it;
    add(6, 200);
    const Keys all = keysFrom(iterate(view, "aggGroup"));
    ASSERT_EQ(all.size(), 200U);
    // The hashed collection has to come out unsorted, or the test would not cover an order
    // unrelated to the keys.
    EXPECT_EQ(std::ranges::is_sorted(all), view == ordered);
    const Keys rest(std::ranges::find(all, it.key()->strRep().view()), all.end());
    EXPECT_EQ(keysFrom(it), rest);

    operate(view, "aggGroup", Op::erase, it.key());
    // The iterator holds its own key, so the erased key still comes first and the walk goes on
    // with what followed it.
    EXPECT_EQ(keysFrom(it), rest);

    for (Iterator other = iterate(view, "aggGroup"); other; ++other) {
      operate(view, "aggGroup", Op::erase, other.key());
    }
    // With the collection empty, only the held key is left, and the next step ends the iterator.
    EXPECT_EQ(keysFrom(it), Keys{rest.front()});
  }
}

TEST(ReflectionIterator, StaysEndedAndDeletesNothing) {
  const auto config = Mirroring::configFactory("config");
  config->sessionIs("a");
  Iterator exhausted = iterate(viewOf(config), "session");
  // The clone is taken before the original moves, so it still stands on "a" when the original has
  // ended.
  Iterator released = GenericIf::attributeIterator_iterClone(exhausted);
  GenericIf::attributeIterator_iterInc(exhausted);
  EXPECT_TRUE(GenericIf::attributeIterator_nonNull(released));
  // iterDel gives up the iterator and not the entry: the session is still there.
  GenericIf::attributeIterator_iterDel(released);
  EXPECT_TRUE(config->session("a"));

  // New sessions must not revive an ended iterator, whether it ran out, was released or was
  // default-made.
  for (const char* name : {"b", "c", "d", "e"}) config->sessionIs(name);
  for (Iterator it : {exhausted, released, Iterator()}) {
    GenericIf::attributeIterator_iterInc(it);
    EXPECT_FALSE(GenericIf::attributeIterator_nonNull(it));
    EXPECT_FALSE(GenericIf::attributeIterator_iterKey(it));
    EXPECT_FALSE(GenericIf::attributeIterator_iterObj(it));
  }
}

TEST(ReflectionIterator, KeepsItsEntityAliveWhenTheViewIsReboundOrGone) {
  Ptr<Mirroring::Config> config = Mirroring::configFactory("first");
  for (const char* name : {"a", "b", "c"}) config->sessionIs(name);
  auto view = viewOf(config);
  const Iterator it = iterate(view, "session");
  config = nullptr;
  view->notifierIs(Mirroring::configFactory("second"));
  view = nullptr;

  // The iterator is now the only thing that keeps the first config alive. Its sessions still name
  // 'first' as their parent, not the config the view was moved to.
  EXPECT_EQ(keysFrom(it).size(), 3U);
  EXPECT_EQ(operate(it.obj(), "parent", Op::read)->strRep(), "Unlisted('first')");
}

TEST(ReflectionIterator, OverAValueSurvivesTheValuesReplacement) {
  Mirroring::NextHopIntfSet hops;
  for (const char* name : {"et1", "et2", "et3"}) hops.nextHopIntfIs(Bexil::IntfId(name), true);
  auto view = Mirroring::NextHopIntfSet::GenericIf_::GenericIf_Is(hops, false);
  const Iterator it = iterate(view, "nextHopIntf");
  const Keys all = keysFrom(it);

  view->valIs(hops);
  // The new value is equal but replaces the old one, so the iterator has to find its place again
  // by key.
  EXPECT_EQ(keysFrom(it), all);
  view->valIs({});
  view = nullptr;
  // As with an entity, an emptied value leaves just the key the iterator holds.
  EXPECT_EQ(keysFrom(it), Keys{all.front()});
}

}  // namespace
