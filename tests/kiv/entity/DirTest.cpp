// Roots in directories, and entities found again from their textual form.

#include <gtest/gtest.h>
#include <kiv/entity/Dir.h>
#include <mirroring/Mirroring.h>
#include <support/Reactors.h>
#include <support/Reflect.h>
#include <tapagg/TapAgg.h>

#include <tuple>

namespace {

using namespace Support;
using Kiv::Dir;
using Kiv::Entity;
using Kiv::unwrap;

// Gives each test a directory /lab that holds a Mirroring::Config named config.
class Directory : public testing::Test {
 protected:
  // The root directory outlives the test, and a lab left in it would make the next test's creation
  // fail as a name in use. This only removes the entry: the tree itself goes when the members
  // below let go of it, after this body.
  ~Directory() override { Dir::root().entryDel("lab"); }

  template <class T>
  static Ptr<T> create(Dir& dir, const char* name) {
    return Kiv::dynamicCast<T>(Ptr<Entity>(dir.newEntity(T::_fwkType()->fullName(), name)));
  }

  // Reads the text as a value of the named type. "None" gives a null Ptr, while a text that names
  // no such entity throws.
  static Ptr<Entity> find(const char* type, const Kiv::String8& text) {
    return unwrap<Ptr<Entity>>(KivType::typeNode(type)->genericIf(text, false));
  }

  // Must be declared before config, which is created in it.
  const Ptr<Dir> lab = create<Dir>(Dir::root(), "lab");
  const Ptr<Mirroring::Config> config = create<Mirroring::Config>(*lab, "config");
};

// Fills a root of each type that a directory can hold, then prints every entity below it and reads
// the text back, which must lead to the same object.
TEST_F(Directory, EveryEntityBelowItIsFoundFromItsText) {
  Generator generator(1);
  size_t roots = 0;
  for (KivType* type : modelTypes()) {
    Ptr<Entity> root;
    try {
      // The apostrophe and the blanks make the printed text depend on proper quoting, and the
      // type's name keeps the roots' names apart.
      root = lab->newEntity(type->fullName(), "it's a " + type->fullName());
    } catch (const Kiv::OpNotSupportedException&) {
      // Some types cannot be roots. The count of roots at the end keeps the test from passing
      // because all were skipped.
      continue;
    }
    ++roots;
    generator.fill(Kiv::wrap(root), 3);
    for (const Ptr<GenericIf>& view : subtree(Kiv::wrap(root))) {
      const Ptr<GenericIf> found = view->type()->genericIf(view->strRep(), true);
      EXPECT_EQ(unwrap<Ptr<Entity>>(found), unwrap<Ptr<Entity>>(view)) << view->strRep().view();
      EXPECT_TRUE(found->isConst());
    }
  }
  EXPECT_GE(roots, 12U);
}

TEST_F(Directory, TheTextGivesThePlaceAndThenTheWayDown) {
  // Both keys hold characters that have a meaning outside quotes: the dot and bracket of the text,
  // and the slash of a path.
  const Ptr<Entity> source = config->sessionIs("a.b]")->srcIntfIs("Et3/1", Mirroring::directionRx);
  EXPECT_EQ(viewOf(source)->strRep(), "Entity('/lab/config').session['a.b]'].srcIntf['Et3/1']");
  EXPECT_EQ(viewOf(config->defaultSessionConfig())->strRep(),
            "Entity('/lab/config').defaultSessionConfig");
  // Reading is more lenient than printing: it takes blanks between the parts, and double quotes.
  EXPECT_EQ(find("Mirroring::Config", " Entity ( \"/lab/config\" )"), config);
  EXPECT_FALSE(find("Mirroring::Config", "None"));
}

TEST_F(Directory, IsItselfReflectedOnAndFoundFromItsText) {
  const Ptr<GenericIf> parent = operate(viewOf(config), "parent", Op::read);
  EXPECT_EQ(operate(parent, "fullName", Op::read)->strRep(), "'/lab'");
  EXPECT_EQ(find("Kiv::Dir", parent->strRep()), lab);
  EXPECT_EQ(find("Kiv::Dir", operate(parent, "parent", Op::read)->strRep()), &Dir::root());
}

// Such a text is what an attribute that refers to any entity is written from.
TEST_F(Directory, AnEntityFoundAsAnyEntityIsViewedAsWhatItIs) {
  // Asks for the base type, yet the view unwraps as a Mirroring::Config.
  const Ptr<GenericIf> found = Entity::_fwkType()->genericIf("Entity('/lab/config')", false);
  EXPECT_EQ(unwrap<Ptr<Mirroring::Config>>(found), config);
  EXPECT_FALSE(find("Kiv::Entity", "None"));
}

TEST_F(Directory, RefusesATextThatNamesNoEntityOfTheType) {
  config->sessionIs("s");
  // Malformed texts come first, then well-formed ones that lead nowhere. In the last two an entity
  // is found, but it is a Config and no Session, or something follows it: the '!' comes after 34
  // characters, and columns count from 0.
  const std::pair<const char*, const char*> cases[] = {
      {"", "expected"},
      {"Unlisted('config')", "expected"},
      {"Entity('/lab/config'", "expected"},
      {"Entity('/lab/config').session", "expected"},
      {"Entity('/lab/config').session[1]", "expected"},
      {"Entity('/lab/config').session['s'", "expected"},
      {"Entity('lab/config')", "no such entity"},
      {"Entity('/lab/')", "no such entity"},
      {"Entity('/lab/../lab/config')", "no such entity"},
      {"Entity('/lab/config/session/s')", "no such entity"},
      {"Entity('/lab').config", "no such entity"},
      {"Entity('/lab/config').", "no such entity"},
      {"Entity('/lab/config').session['t']", "no such entity"},
      {"Entity('/lab/config').session['s'].truncate", "no such entity"},
      {"Entity('/lab/config')", "cannot convert /lab/config"},
      {"Entity('/lab/config').session['s']!", "junk at column 34"},
  };
  for (const auto& [text, reason] : cases) {
    const std::string refusal = refusalOf([&, &text = text] { find("Mirroring::Session", text); });
    EXPECT_TRUE(refusal.starts_with(std::string("Range: ") + reason)) << text << ": " << refusal;
  }
}

TEST_F(Directory, RefusesWhatItCannotHold) {
  // Each case is a type, a name and the whole refusal. In the fourth the existing entry is of
  // another type, so the name alone decides.
  const std::array<const char*, 3> cases[] = {
      {"Config", "new", "Range: no type is named 'Config'"},
      {"Mirroring::Config", "", "Range: '' cannot name a directory entry"},
      {"Mirroring::Config", "a/b", "Range: 'a/b' cannot name a directory entry"},
      {"Mirroring::Status", "config", "NameInUse: /lab/config exists"},
      {"Mirroring::TruncationInfo", "new",
       "NotSupported: Mirroring::TruncationInfo cannot be created in a directory (0)"},
  };
  for (const auto& [type, name, refusal] : cases) {
    EXPECT_EQ(refusalOf([&, type = type, name = name] { lab->newEntity(type, name); }), refusal);
  }
  // A refused creation leaves no entry behind, and the one whose name was wanted again is
  // untouched.
  EXPECT_FALSE(lab->entry("new"));
  EXPECT_EQ(lab->entry("config")->entity, config);
}

TEST_F(Directory, ARootOutlivesItsEntryAndItsDirectoryUnlisted) {
  const Ptr<Mirroring::Status> status =
      create<Mirroring::Status>(*create<Dir>(*lab, "d"), "status");
  // Nothing but its entry holds d, so the directory goes with it, and status can then print no
  // more than its own name.
  lab->entryDel("d");
  EXPECT_EQ(viewOf(status)->strRep(), "Unlisted('status')");

  EXPECT_EQ(lab->entryDel("config"), config);
  // Deleting an entry that is not there gives null and does not throw.
  EXPECT_FALSE(lab->entryDel("config"));
  // An unlisted root still takes members, and their text still shows the way down from it.
  EXPECT_EQ(viewOf(config->sessionIs("s"))->strRep(), "Unlisted('config').session['s']");
  EXPECT_THROW(find("Mirroring::Config", "Entity('/lab/config')"), Kiv::RangeException);
}

// A root that a parent only names is found by no text, as reading follows entries and members: it
// prints unlisted, under the path that it lies at, which has no step for an attribute.
TEST_F(Directory, ARootNamedUnderAParentIsUnlistedThere) {
  const auto other = create<Mirroring::Config>(*lab, "other");
  const auto root = Kiv::makePtr<Mirroring::Config>("free");
  const std::vector<std::tuple<Ptr<Entity>, std::string, std::string>> cases{
      {lab, "/lab/free", "Unlisted('/lab/free')"},
      {config, "/lab/config/free", "Unlisted('/lab/config/free')"},
      {other->sessionIs("s"), "/lab/other/session/s/free", "Unlisted('/lab/other/session/s/free')"},
  };
  for (const auto& [parent, path, text] : cases) {
    // The same root moves from a directory to another root and then to a member, and its path must
    // follow each time.
    root->parentIs(parent);
    EXPECT_EQ(root->fullName(), path);
    EXPECT_EQ(viewOf(root)->strRep(), text);
    EXPECT_EQ(viewOf(root->sessionIs("t"))->strRep(), text + ".session['t']");
    EXPECT_THROW(find("Mirroring::Config", "Entity('" + path + "')"), Kiv::RangeException);
  }
}

// Only a host can build such a tree, and nothing bounds its depth: its names take no stack.
TEST_F(Directory, ATreeOfAnyDepthIsNamedAndGoes) {
  Ptr<Dir> bottom = lab;
  std::string place = "/lab";
  for (int level = 0; level < 100'000; ++level) {
    // Each directory is held by its entry in the one above once bottom has moved on. The path
    // grows to "/lab" and 100,000 times "/d", which is 200,004 characters.
    bottom = create<Dir>(*bottom, "d");
    place += "/d";
  }
  const auto session = create<Mirroring::Config>(*bottom, "config")->sessionIs("s");
  place += "/config";
  const std::string path = place + "/session/s";
  EXPECT_EQ(session->fullName(), path);
  EXPECT_EQ(session->briefName(), path);
  EXPECT_EQ(viewOf(session)->strRep(), "Entity('" + place + "').session['s']");

  struct Failing : Mirroring::Session::NotifieeConst {
    void onTruncate() override { throw std::runtime_error("deep"); }
  };
  const auto failing = listener<Failing>(session);
  testing::internal::CaptureStderr();
  // The reactor's exception does not come out of the setter. It is reported on standard error with
  // the entity's whole path, which must work at this depth too.
  session->truncateIs(true);
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "trafficmodel: a reactor failed on truncate of Mirroring::Session '" + path + "': deep\n");
}

TEST(EntityText, AMemberUnderAnEnumerationNumberWithoutANameIsFoundAgain) {
  const auto root = Kiv::dynamicCast<TapAgg::PmapCheckpointStatus>(
      Kiv::Dir::root().newEntity("TapAgg::PmapCheckpointStatus", "checkpoints"));
  const auto classMap =
      root->checkpointAgentStatusIs("a")->pmapCkptStatusIs("p")->cmapCkptStatusIs("c");
  for (const Kiv::U32 number : {1U, 7U, 0xffffffffU}) {
    const Ptr<Entity> member = classMap->aclTypeCkptStatusIs(Acl::AclType{number});
    // The member's key is printed as part of its text, and reading that must give the same number
    // again, up to the largest that 32 bits hold.
    EXPECT_EQ(Kiv::strepToValue<Ptr<Entity>>(Kiv::valueToStrep(member)), member);
  }
  // No fixture clears up here, so the test takes its own root out of the directory.
  Kiv::Dir::root().entryDel("checkpoints");
}

}  // namespace
