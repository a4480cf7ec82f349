// The refusals that the catalogue does not predict: the order of the checks, the particular texts,
// and what the model's own operations raise. EveryTypeReflectsTest has the regular ones.

#include <gtest/gtest.h>
#include <mirroring/Mirroring.h>
#include <support/Reflect.h>
#include <tapagg/TapAggPmapCopy.h>

namespace {

using namespace Support;
using Kiv::Name;
using Kiv::String8;
using Kiv::typeOf;
using Kiv::unwrap;
using Kiv::wrap;
using Kiv::wrapArguments;

// Texts have the form "kind: detail", where the kind tells which exception was raised.
constexpr const char* constRefusal = "Const: attempting to modify a const instance";
constexpr const char* sizeRefusal =
    "Range: TruncationSize::value < TruncationSize::min or > TruncationSize::null not allowed";

Ptr<GenericIf> listOf(GenericIf::List items) {
  return Kiv::makePtr<GenericIf::List_>(std::move(items));
}

TEST(ReflectionRefusals, EveryStringButANameIsWrappedAsAString8) {
  // A string literal is an array and this is a pointer, so both forms are tried.
  const char* pointer = "text";
  for (const auto& wrapped :
       {wrap("text"), wrap(pointer), wrap(std::string("text")), wrap(std::string_view("text"))}) {
    EXPECT_EQ(unwrap<String8>(wrapped), "text");
    // The two string types do not convert into each other when unwrapped, so a Name argument has
    // to be wrapped from a Name.
    EXPECT_THROW(unwrap<Name>(wrapped), Kiv::TypeException);
  }
  EXPECT_EQ(wrap(Name("text"))->type(), typeOf<Name>());
}

TEST(ReflectionRefusals, OfOperationsChangeNothing) {
  const auto config = Mirroring::configFactory("config");
  const Ptr<GenericIf> session = viewOf(config->sessionIs("s"));
  // This is the same session as above behind a const view, so the two differ only in the flag.
  const Ptr<GenericIf> constSession = viewOf(config->session("s"), true);
  const Ptr<GenericIf> ports = viewOf(TapAgg::hwConfigFactory("ports"));
  const auto policies = TapAgg::pmapConfigFactory("policies");
  const Sorn::UniqueId id(1, 2, 3);
  const Ptr<GenericIf> actions = viewOf(policies->tapAggActions());
  const Ptr<GenericIf> action = viewOf(policies->tapAggActions()->aggGroupIs("web", id));
  const Ptr<GenericIf> handler = viewOf(TapAgg::configCopyHandlerFactory(policies));
  const Ptr<GenericIf> size = wrap(Mirroring::TruncationSize(128));
  const Ptr<GenericIf> tunnel = wrap(Mirroring::GreTunnelKey());
  const Ptr<GenericIf> direction = wrap(Mirroring::directionRx);
  const Ptr<GenericIf> name = wrap(Name("et1"));
  const Ptr<GenericIf> none;
  // Ids are looked up by name on the object given, so a row can use an id found on the writable
  // view for the const one.
  const auto on = [](const Ptr<GenericIf>& object, const char* attribute, Op::OpId code) {
    return Op{object->attributeId(attribute), code};
  };

  // Each row is one call of attributeOp and the refusal it must give. Many rows break several
  // rules at once, and the text then shows which check came first: id 999 on the const session is
  // refused for the const flag, on the writable one as unknown. A null item counts as missing
  // where a value is needed and is then named by parameter, as "direction". Where a pointer is
  // taken it is accepted: two nulls for updateActionPtrs fail for lack of src, while three reach
  // the model, which objects to dest. The number in brackets after NotSupported is the operation's
  // code.
  const struct {
    Ptr<GenericIf> object;
    Op op;
    Ptr<GenericIf> index;
    Ptr<GenericIf> value;
    std::string refusal;
  } cases[] = {
      // The const flag comes first, then the id, then the rest.
      {constSession, {999, Op::write}, none, none, constRefusal},
      {constSession, on(session, "truncate", Op::write), name, none, constRefusal},
      {wrap(Mirroring::OperStatus(), true), {999, Op::erase}, none, none, constRefusal},
      {session, {999, Op::write}, name, none, "UnknownAttr: Session"},
      {session, {-258, Op::read}, none, none, "UnknownAttr: Session"},
      {ports, {Kiv::Entity::fwkKeyId, Op::read}, none, none, "UnknownAttr: HwConfig"},
      {session, on(session, "srcIntf", 4), name, none, "NotSupported: srcIntf (4)"},
      {session, on(session, "addIntf", Op::count), name, none, "NotSupported: addIntf (1)"},

      // An argument of another type refuses in its own name.
      {session, on(session, "truncationSize", Op::write), none, tunnel, "Type: GreTunnelKey"},
      {session, on(session, "owner", Op::write), none, direction, "Type: Direction"},
      {session, on(session, "rxSampleRate", Op::write), none, wrap(1), "Type: int"},
      {session, on(session, "srcIntf", Op::read), wrap(String8("et1")), none, "Type: String8"},
      {session, on(session, "srcIntf", Op::erase), session, none, "Type: Session"},
      {ports, on(ports, "tapPort", Op::write), none, session, "Type: Session"},
      {action, on(action, "equalTo", Op::read), listOf({actions}), none,
       "Type: TapAggActionContainer"},

      // A list is read from its first item, and a call takes it as the index.
      {session, on(session, "srcIntf", Op::write), none, listOf({name, none}), "Type: direction"},
      {session, on(session, "srcIntf", Op::write), none, listOf({size, direction, name}),
       "Type: TruncationSize"},
      {session, on(session, "addIntf", Op::read), none, wrapArguments(String8("et1")),
       "Type: Kiv::GenericIf::List_"},
      {action, on(action, "equalTo", Op::read), listOf({}), none, "Type: other"},
      {handler, on(handler, "updateActionPtrs", Op::read), listOf({none, none}), none, "Type: src"},

      // What the model raises passes through.
      {handler, on(handler, "updateActionPtrs", Op::read), listOf({none, none, none}), none,
       "Range: updateActionPtrs: dest is null"},
      {ports, on(ports, "tapPort", Op::write), none, none,
       refusalOf([] { TapAgg::hwConfigFactory("")->tapPortIs(nullptr); })},
      {actions, on(actions, "aggGroup", Op::write), none, wrapArguments(Name("mail"), id),
       refusalOf([&] { policies->tapAggActions()->aggGroupIs("mail", id); })},
      {size, on(size, "value", Op::write), none, wrap(Kiv::U16{63}), sizeRefusal},

      // Values and enumerations.
      {tunnel, {0, Op::equals}, none, tunnel, "Type: kivOpArg"},
      {tunnel, {0, Op::equals}, size, none, "Type: TruncationSize"},
      {tunnel, {0, Op::read}, none, none, "UnknownAttr: GreTunnelKey"},
      {tunnel, {1, Op::read}, none, none, "UnknownAttr: GreTunnelKey"},
      {direction, {0, Op::equals}, direction, none, "UnknownAttr: Direction"},
      {direction, {2, Op::read}, none, none, "UnknownAttr: Direction"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.refusal);
    // The state is described before and after, since a refusal that comes late could leave half a
    // change behind.
    const std::string before = describe(each.object);
    // refusalOf gives "not refused" when nothing is raised. Some expected texts come from calling
    // the model directly; if that call succeeded, the comparison below could pass without any
    // refusal.
    EXPECT_NE(each.refusal, "not refused");
    EXPECT_EQ(refusalOf([&] { each.object->attributeOp(each.op, each.index, each.value); }),
              each.refusal);
    EXPECT_EQ(describe(each.object), before);
  }
  // Names are matched by case: truncate exists, Truncate does not. A lookup by name is refused
  // with the name asked for, one by id with the type's name.
  EXPECT_EQ(refusalOf([&] { session->attributeId("Truncate"); }), "UnknownAttr: Truncate");
  EXPECT_EQ(refusalOf([&] { session->attributeIteratorConst(999); }), "UnknownAttr: Session");
}

TEST(ReflectionRefusals, OfConstruction) {
  // A list is handed to the constructor item by item, while fromText below has the type parse a
  // printed value.
  const auto fromList = [](const char* type, const Ptr<GenericIf>& list) {
    return refusalOf([&] { KivType::typeNode(type)->genericIf(list.get(), false); });
  };
  const auto fromText = [](const char* type, const char* text) {
    return refusalOf([&] { KivType::typeNode(type)->genericIf(text, false); });
  };
  // The type matters, because a plain 63 would be wrapped as an int and refused for its type
  // before its range was looked at.
  const Kiv::U16 tooSmall = 63;
  // An extra argument is refused before the value is built, so 63 with a surplus true gives
  // UnknownArg and not the range text. A null is refused for a Name but accepted for the pointer
  // that ConfigCopyHandler takes. The text 65536 is one more than 16 bits hold; cut down it would
  // be 0, and it has to be refused as out of range instead.
  const std::pair<std::string, std::string> cases[] = {
      {fromList("Mirroring::TruncationSize", wrapArguments(tooSmall)), sizeRefusal},
      {fromList("Mirroring::TruncationSize", wrapArguments(tooSmall, true)),
       "UnknownArg: TruncationSize"},
      {fromList("Mirroring::Config", listOf({nullptr})), "Type: name"},
      {fromList("TapAgg::ConfigCopyHandler", listOf({nullptr})), "not refused"},
      {fromList("Mirroring::Session", wrapArguments(Name("s"))),
       "NotSupported: Mirroring::Session cannot be built from an argument list (0)"},
      {fromList("Mirroring::Owner", wrapArguments()),
       "NotSupported: Mirroring::Owner cannot be built from an argument list (0)"},
      {fromText("Mirroring::TruncationSize", "65536"), sizeRefusal},
      {fromText("Mirroring::Direction", "'Direction(7)'"), "Range: Direction"},
      {fromText("TapAgg::PortStatus", "Value('TapAgg::PortStatus', ** {"),
       "Range: premature end of value type PortStatus"},
      {fromText("TapAgg::PortStatus", "Value('TapAgg::PortStatus', ** {'Active': True})"),
       "Range: PortStatus has no such attribute: Active"},
      {fromText("Mirroring::GreTunnelKey", "Value('Mirroring::GreTunnelKey', ** {'hash': 1})"),
       "Range: GreTunnelKey has no such attribute: hash"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST(ReflectionRefusals, AViewGivesItsEntityOnlyAsItsOwnTypeOrABase) {
  const auto handler = TapAgg::configCopyHandlerFactory(nullptr);
  const Ptr<GenericIf> view = viewOf(handler);
  // Climbs from the view's type through its bases; for each of them the entity's address must come
  // out unchanged.
  for (const KivType* type = view->type(); type; type = type->base()) {
    EXPECT_EQ(view->voidPtrIs(type), handler.get()) << type->name().view();
  }
  EXPECT_EQ(view->voidPtrIs(typeOf<Kiv::PtrInterface>()), handler.get());
  // PmapConfig is no base of the handler, so the request is refused. The text names the type of
  // the view, not the type asked for.
  EXPECT_EQ(refusalOf([&] { view->voidPtrIs(typeOf<TapAgg::PmapConfig>()); }),
            "Type: ConfigCopyHandler");
}

TEST(ReflectionRefusals, SpareAConstViewsCallsAndANumberWithoutAName) {
  const Ptr<Mirroring::Session> session = Mirroring::configFactory("config")->sessionIs("s");
  // Calls are exempt from the const check, so this one changes the session even through a const
  // view. The result is null, and the next line proves that the call was made.
  EXPECT_FALSE(operate(viewOf(session, true), "addIntf", Op::read, wrapArguments(String8("et1"))));
  EXPECT_TRUE(session->targetIntf("et1"));

  // An Owner without a name for 7 is stored and printed by its number. The text 'Direction(7)' is
  // refused above, so the range check there belongs to the parsing and not to enumerations as
  // such.
  operate(viewOf(session), "owner", Op::write, nullptr, wrap(Mirroring::Owner{7}));
  EXPECT_EQ(operate(viewOf(session), "owner", Op::read)->strRep(), "'Owner(7)'");
}

TEST(ReflectionRefusals, AConstReferentStaysConstBehindAWritableView) {
  const Ptr<GenericIf> ports = viewOf(TapAgg::hwConfigFactory("ports"));
  const Bexil::IntfId port("Ethernet1");
  // No index is given, because this collection takes the key from the value itself.
  operate(ports, "tapPort", Op::write, nullptr,
          wrap(Bridging::Input::switchIntfConfigFactory(port)));
  // Reading, iterating and erasing each hand the port out again, and each must mark it const
  // although the view is writable. Otherwise reflection would give away a right to modify that the
  // collection does not have.
  EXPECT_TRUE(operate(ports, "tapPort", Op::read, wrap(port))->isConst());
  EXPECT_TRUE(ports->attributeIteratorConst(ports->attributeId("tapPort")).obj()->isConst());
  EXPECT_TRUE(operate(ports, "tapPort", Op::erase, wrap(port))->isConst());

  const Ptr<GenericIf> groups = viewOf(TapAgg::pmapGroupConfigFactory("groups"));
  const Ptr<GenericIf> key = wrap(String8("g"));
  const char* const maps = "tapAggInternalGroupToIdMap";
  operate(groups, maps, Op::write, key, wrap(TapAgg::tapAggInternalGroupToIdMapFactory()));
  // Here the collection holds its referents as modifiable, so the flag comes from the attribute
  // and not from reading as such.
  EXPECT_FALSE(operate(groups, maps, Op::read, key)->isConst());
  // Writing null at a key leaves no entry there, instead of an entry that holds null.
  operate(groups, maps, Op::write, key, nullptr);
  EXPECT_FALSE(unwrap<bool>(operate(groups, maps, Op::contains, key)));
}

}  // namespace
