// A host that turns the introspection reactor off before it loads the library.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <kiv/catalogue/IntrospectionReactor.h>
#include <kiv/entity/Entity.h>
#include <kiv/reflect/GenericIf.h>
#include <support/LinkPair.h>

namespace {

using Kiv::GenericIf;
using Kiv::KivType;
using Op = GenericIf::AttributeOp;

TEST(UnannouncedLibrary, HasWorkingTypesWithoutAttributesInTheCatalogue) {
  const auto reactor = Kiv::IntrospectionReactor::global();
  reactor->isActiveIs(false);
  ASSERT_NE(dlopen(LIBRARY_FILE, RTLD_NOW), nullptr) << dlerror();
  reactor->isActiveIs(true);

  KivType* const type = KivType::typeNode("TapAgg::CliConfig");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->base(), Kiv::Entity::_fwkType());

  constexpr Kiv::AttributeId globalTruncationSize = 264;
  const auto config = type->newEntity("config", nullptr);
  KivType::genericIf(config.get(), false)
      ->attributeOp({globalTruncationSize, Op::write}, nullptr, Kiv::wrap(Kiv::U32{169}));
  Support::LinkPair pair;
  pair.owner->publish("config", config);
  const auto mount = pair.replica->mount("config");
  pair.drain();
  ASSERT_TRUE(mount->isComplete()) << mount->reason();
  const auto replica = KivType::genericIf(mount->root().get(), true);
  EXPECT_EQ(Kiv::unwrap<Kiv::U32>(
                replica->attributeOp({globalTruncationSize, Op::read}, nullptr, nullptr)),
            169U);

  // Using the types, with the reactor on again, has not made up for the announcement.
  EXPECT_TRUE(reactor->announcements().empty());
  for (const auto& [name, each] : KivType::typeNodes()) {
    EXPECT_TRUE(std::string_view(name).starts_with("Kiv::") || each->attributeQ().empty()) << name;
  }
}

}  // namespace
