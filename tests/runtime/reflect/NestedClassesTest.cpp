// The classes nested in a type, used directly rather than through a descriptor or a link.

#include <mirroring/MirroringReflection.h>
#include <tapagg/Common.h>

namespace {

using namespace Mirroring;
using namespace Support;

static_assert(std::derived_from<Session::_Type, KivType> &&
              std::derived_from<Direction__Type, KivType>);
// Asked through a const reflection object, obj() has to yield the pointer to const.
static_assert(
    std::same_as<decltype(std::declval<const Session::GenericIf_>().obj()), Session::PtrConst>);
static_assert(std::same_as<decltype(std::declval<Session::Notifiee>().name()), Kiv::Name>);
static_assert(
    std::same_as<decltype(GenericIf::attributeIterator_iterKey({})), Kiv::Ptr<const GenericIf>>);
static_assert(std::same_as<TapAgg::PmapGroupConfig::TapAggInternalGroupToIdMapCollection,
                           Kiv::HashMap<TapAgg::PmapGroupConfig::KivTapAggInternalGroupToIdMap,
                                        Kiv::String8, TapAgg::TapAggInternalGroupToIdMap>>);

TEST(NestedClasses, AReflectionObjectsEntityOutlivesIt) {
  // The reflection object and the first pointer to the session are temporaries that die at the end
  // of this statement. What obj() returned is then the sole owner, which is why the count is 1.
  const auto session = Kiv::makePtr<Session::GenericIf_>(Kiv::makePtr<Session>("s"), false)->obj();
  EXPECT_EQ(session->references(), 1U);
}

TEST(NestedClasses, AForwarderMadeByHandHoldsNeitherItsEntityNorItsOwner) {
  const auto session = Kiv::makePtr<Session>("s");
  const auto view = Kiv::makePtr<Session::GenericIf_>(nullptr, false);
  const auto forwarder =
      Session::GenericIf_::GenericIf_Adapter_::GenericIf_Adapter_Is(session, view);
  int heard = 0;
  view->clientIs([&](Kiv::AttributeId, const auto&) { ++heard; });
  session->sessionIdIs(1);
  // Deregistering works on a const forwarder and takes effect at once: the change to 1 is heard,
  // the change to 2 is not.
  std::as_const(*forwarder).isRegisteredNotifieeIs(false);
  session->sessionIdIs(2);
  EXPECT_EQ(heard, 1);
  // One reference each, from the two local pointers. A forwarder that owned either side would make
  // the sum at least 3.
  EXPECT_EQ(session->references() + view->references(), 2U);
}

TEST(NestedClasses, TheHooksMoveAConstIterator) {
  const auto config = configFactory("config");
  for (const char* name : {"a", "b"}) config->sessionIs(name);
  const auto it = viewOf(config)->attributeIteratorConst(Config::Id::session);
  const Kiv::String8 first = it.key()->strRep();
  GenericIf::attributeIterator_iterInc(it);
  EXPECT_NE(it.key()->strRep(), first);
  // iterDel ends the iterator, although it still stood on the second of the two sessions.
  GenericIf::attributeIterator_iterDel(it);
  EXPECT_FALSE(it);
}

}  // namespace
