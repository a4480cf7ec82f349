// Every attribute of every registered type, through reflection alone. What is expected of an
// attribute follows from its catalogue entry, so nothing here names a model type.

#include <gmock/gmock.h>
#include <pthread.h>
#include <runtime/catalogue/Descriptor.h>
#include <support/Allocations.h>
#include <support/Reflect.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace {

using namespace Support;
using Kiv::Entity;
using Kiv::U32;
using Kiv::unwrap;

// Caps the search in valueOtherThan() and in collection(), so that a type with too few distinct
// values fails the test instead of looping forever.
constexpr int maxDraws = 100;

/// Equal for equal values, and for views of one entity.
std::string identity(const Ptr<const GenericIf>& object) {
  // An entity counts by its address, so two wrappers of one entity compare equal even while its
  // attributes change. A null object skips this branch and is left to describe().
  if (object && object->type()->derivesFrom(Entity::_fwkType())) {
    return std::string(Kiv::format("entity %p", object->voidPtrIs(Entity::_fwkType())));
  }
  return describe(const_cast<GenericIf*>(object.get()));
}

// The cast is unchecked, so the argument must really be a list. The reference leads into that
// list, so a caller that resizes or extends it works on a clone.
GenericIf::List& itemsOf(const Ptr<GenericIf>& list) {
  return static_cast<GenericIf::List_&>(*list).items();
}

/// Refuses no list, each list that is too short, and one that is too long.
template <class Names, class Call>
void expectOnlyTheWholeList(const Ptr<GenericIf>& whole, const Names& parameters,
                            const Kiv::String8& callee, size_t shortest, Call call) {
  const auto refusal = [&](const Ptr<GenericIf>& list) { return refusalOf([&] { call(list); }); };
  EXPECT_EQ(refusal(nullptr), "Type: Kiv::GenericIf::List_");
  EXPECT_EQ(refusal(Kiv::wrap(true)), "Type: Kiv::GenericIf::List_");
  // A list cut to a given size must be refused by the name of the first parameter it lacks. With
  // parameters a, b, c and shortest 1, size 1 expects "Type: b" and size 2 expects "Type: c". The
  // callers pass 1 where an empty list is legal.
  for (size_t size = shortest; size < parameters.size(); ++size) {
    // Cut a clone, because the callers go on to use the whole list for the call that must succeed.
    const Ptr<GenericIf> part = whole->clone();
    itemsOf(part).resize(size);
    EXPECT_EQ(refusal(part), "Type: " + std::string(parameters[size]));
  }
  // The extra item stands behind a complete list, so no parameter name fits it and the refusal
  // names the callee instead.
  const Ptr<GenericIf> surplus = whole->clone();
  itemsOf(surplus).push_back(Kiv::wrap(true));
  EXPECT_EQ(refusal(surplus), "UnknownArg: " + std::string(callee));
}

// Relies on each constructor parameter also being a readable attribute of the same name, so that
// item i of the list can be compared with what attribute i reads as.
template <class Names>
void expectMadeFrom(const Ptr<GenericIf>& made, const Names& parameters,
                    const Ptr<GenericIf>& list) {
  for (size_t i = 0; i < parameters.size(); ++i) {
    EXPECT_EQ(identity(operate(made, parameters[i], Op::read)), identity(itemsOf(list)[i]))
        << parameters[i].view();
  }
}

/// A filled tree of every root type.
class Forest {
 public:
  // Adds to what is already there, so repeated calls give several instances of each type.
  void plant(Generator& generator) {
    static const std::vector<KivType*> types = rootTypes();
    for (KivType* type : types) {
      const Ptr<GenericIf> root = generator.newRoot(*type);
      generator.fill(root, 1);
      // Keeps the entities themselves and not the views, whose wrappers may go once the loop is
      // over.
      for (const Ptr<GenericIf>& view : subtree(root)) all_.push_back(unwrap<Ptr<Entity>>(view));
    }
  }

  /// The entities of that very type or, if it only serves as a base, of its subtypes.
  std::vector<Ptr<Entity>> instancesOf(const KivType& type) const {
    // Subtypes are a fallback and are not mixed in. With one instance of a base and two of its
    // subtype, asking for the base gives one entity; without the base instance it gives the two.
    // The result is empty if neither exists.
    std::vector<Ptr<Entity>> exact;
    std::vector<Ptr<Entity>> derived;
    for (const Ptr<Entity>& entity : all_) {
      if (!entity->fwkType()->derivesFrom(&type)) continue;
      (entity->fwkType() == &type ? exact : derived).push_back(entity);
    }
    return exact.empty() ? derived : exact;
  }

 private:
  std::vector<Ptr<Entity>> all_;
};

/// What an operation may do besides giving its result. A value has no counters and no clients.
struct Effect {
  // These are increments over one action, not totals. A default Effect therefore demands that the
  // action counts nothing and reports nothing.
  U32 lookups = 0;
  U32 changes = 0;
  Reports reports = {};
};

/// Puts one attribute of one entity or value through everything that it offers.
class Exercise {
 public:
  // The attribute and the generator are held by reference and must outlive this object. For an
  // entity two listeners are attached: one hears at once, the other is tied to activity_ and hears
  // when that runs. For a value both stay empty, and entity_ stays null.
  Exercise(const Ptr<GenericIf>& object, const KivAttr& attribute, Generator& generator)
      : object_(object), attribute_(attribute), name_(attribute.name()), generator_(generator) {
    if (!object->type()->isEntity()) return;
    entity_ = unwrap<Ptr<Entity>>(object);
    immediate_.emplace(Kiv::dynamicCast<Kiv::GenericIfEntity>(object->clone()));
    deferred_.emplace(Kiv::dynamicCast<Kiv::GenericIfEntity>(object->clone()), activity_);
  }

  // The order of the branches matters, since the flags overlap. A keyed attribute may also be
  // owning, and an owning one is written with constructor arguments, so it must be taken before
  // scalar() would try to write a plain value to it.
  void run() {
    EXPECT_EQ(object_->attributeId(attribute_.name()), attribute_.id());
    EXPECT_EQ(object_->type()->attributeString(attribute_.id()).view(), name_);
    refusesOtherCodes();
    if (attribute_.is(KivAttr::keyed)) return collection();

    EXPECT_THROW(object_->attributeIteratorConst(attribute_.id()), Kiv::OpNotSupportedException);
    if (attribute_.is(KivAttr::callable)) return function();
    // An index on an attribute without keys is refused before the code is looked at: a readable
    // attribute answers "BadIndex" even for a code that it does not offer.
    for (const Op::OpId code : codes) {
      EXPECT_EQ(refusal(code, Kiv::wrap(true)),
                attribute_.is(KivAttr::readable) ? "BadIndex: " + name_ : notSupported(code));
    }
    if (attribute_.is(KivAttr::owning)) return child();
    if (attribute_.is(KivAttr::writable)) return scalar();
    if (attribute_.is(KivAttr::readable)) read();
  }

 private:
  // Both loops over operation codes walk this list, so a new code is checked for refusal and for
  // constness only once it is added here.
  static constexpr std::array<Op::OpId, 11> codes{-1, 0, 1, 2, 3, 4, 100, 127, 128, 129, 130};

  /// One entry of a collection, and the arguments of the write that makes it.
  struct Entry {
    Ptr<GenericIf> key;
    // Null if the key is already part of what is written, as with a member of the value or a
    // constructor argument. Otherwise it is the same object as key.
    Ptr<GenericIf> index;
    Ptr<GenericIf> written;
  };

  // Relies on the codes from Op::count to Op::contains being consecutive. Erasing needs no
  // writable flag: a collection offers it, and so does a single owned child.
  bool offers(Op::OpId code) const {
    const bool keyed = attribute_.is(KivAttr::keyed);
    if (code == Op::read) return attribute_.is(KivAttr::readable);
    if (code == Op::write) return attribute_.is(KivAttr::writable);
    if (code == Op::erase) return keyed || attribute_.is(KivAttr::owning);
    return keyed && code >= Op::count && code <= Op::contains;
  }

  std::string notSupported(Op::OpId code) const {
    return "NotSupported: " + name_ + " (" + std::to_string(code) + ")";
  }

  // For an entity this view reaches the same object as object_, so reads through it move the
  // counters that expectEffect() compares.
  Ptr<GenericIf> constView() const {
    KivType* type = object_->type();
    return entity_ ? type->genericIf_(entity_.get(), true)
                   : type->genericIf(static_cast<const void*>(object_->voidPtrIs(type)), true);
  }

  // The effect of one successful modification: one change, and one report that carries the key, or
  // no key for an attribute that is not a collection.
  Effect change(const Ptr<const GenericIf>& key = nullptr) const {
    return {.changes = 1, .reports = {report(attribute_.name(), key)}};
  }

  template <class Action>
  void expectEffect(const Effect& expected, Action action) {
    // A value has nothing to measure, so the action merely runs and the expected effect goes
    // unchecked.
    if (!entity_) return void(action());
    const U32 lookups = entity_->lookupCounter();
    const U32 changes = entity_->changeCounter();
    action();
    EXPECT_EQ(entity_->lookupCounter() - lookups, expected.lookups);
    EXPECT_EQ(entity_->changeCounter() - changes, expected.changes);
    // The immediate listener must have heard by now and the deferred one must not. Once the
    // activity has run, the deferred one must have the same reports. Reports are compared exactly,
    // so anything left over from an earlier action would show up here.
    EXPECT_EQ(immediate_->heard(), expected.reports);
    EXPECT_EQ(deferred_->heard(), Reports());
    activity_->run();
    EXPECT_EQ(deferred_->heard(), expected.reports);
  }

  /// What only reads is also tried on a const view, whose results must be const.
  Ptr<GenericIf> perform(Op::OpId code, const Ptr<const GenericIf>& index,
                         const Ptr<GenericIf>& value, const Effect& expected = {}) {
    SCOPED_TRACE("code " + std::to_string(code));
    const Op op{attribute_.id(), code};
    Ptr<GenericIf> result;
    expectEffect(expected, [&] { result = object_->attributeOp(op, index, value); });
    // The view is not const, so its results must not be either. A reference is exempt, because
    // what it refers to may itself be const.
    EXPECT_TRUE(!result || !result->isConst() || isReference(attribute_));
    if (!op.modifies()) {
      // Runs outside expectEffect(), so the lookup of this second read is not added to the
      // expected count. The next measurement starts from fresh counter values and is not
      // disturbed.
      const Ptr<GenericIf> twin = constView()->attributeOp(op, index, value);
      // The view of a value holds a copy, which has a stamp of its own.
      if (entity_ || code != Op::stamp) {
        EXPECT_EQ(identity(twin), identity(result));
      }
      EXPECT_TRUE(!twin || twin->isConst());
    }
    return result;
  }

  // Also checks that a refused operation leaves no trace: no lookup, no change and no report. The
  // attempt must therefore be turned down before the entity is touched.
  std::string refusal(Op::OpId code, const Ptr<const GenericIf>& index = nullptr,
                      const Ptr<GenericIf>& value = nullptr) {
    std::string text;
    expectEffect({}, [&] {
      text = refusalOf([&] { object_->attributeOp({attribute_.id(), code}, index, value); });
    });
    return text;
  }

  void refusesOtherCodes() {
    for (const Op::OpId code : codes) {
      if (!offers(code)) {
        EXPECT_EQ(refusal(code), notSupported(code));
      }
      // On a const view the constness is checked first. From Op::write upwards even a code that
      // the attribute does not offer gets the "Const" message and not "NotSupported".
      if (code < Op::write) continue;
      EXPECT_EQ(refusalOf([&] { operate(constView(), attribute_.name(), code); }),
                "Const: attempting to modify a const instance");
    }
  }

  // The flag converts to a number: a stored attribute must count exactly 1 lookup per read, any
  // other 0. Null is accepted only for an entity-valued attribute, and the result may be of a
  // subtype of the declared type.
  Ptr<GenericIf> read(const Ptr<const GenericIf>& key = nullptr) {
    const Ptr<GenericIf> result =
        perform(Op::read, key, nullptr, {.lookups = attribute_.is(KivAttr::stored)});
    EXPECT_TRUE(result ? result->type()->derivesFrom(attribute_.type())
                       : attribute_.is(KivAttr::entityValued));
    return result;
  }

  Ptr<GenericIf> valueOtherThan(const Ptr<GenericIf>& current) {
    for (int draws = 0; draws < maxDraws; ++draws) {
      Ptr<GenericIf> value = generator_.value(*attribute_.type());
      // The value must differ, because the callers expect the write to count as a change, and
      // writing an equal value is expected to count as none.
      if (identity(value) != identity(current) && isInRange(value)) return value;
    }
    throw std::logic_error("found no second value");
  }

  bool isInRange(const Ptr<GenericIf>& value) const {
    // Only the attribute that stands for the whole value of its type is checked, by parsing the
    // drawn value's text as that type. For other attributes any drawn value is taken as it is.
    if (object_->type()->valAttr() != &attribute_) return true;
    return refusalOf([&] { object_->type()->genericIf(value->strRep(), false); }) == "not refused";
  }

  void refusesOtherValues(const Ptr<const GenericIf>& index) {
    // An argument list serves as a value of the wrong type. A missing value is refused too, except
    // for a reference, where null is a legal value that clears it.
    EXPECT_EQ(refusal(Op::write, index, Kiv::wrapArguments()), "Type: List");
    if (isReference(attribute_)) return;
    EXPECT_EQ(refusal(Op::write, index), "Type: " + name_);
  }

  void scalar() {
    refusesOtherValues(nullptr);
    const Ptr<GenericIf> former = read();
    // Taken before the write, so that the later comparison shows whether the wrapper read earlier
    // has changed along with the attribute.
    const std::string formerly = identity(former);
    const Ptr<GenericIf> value = valueOtherThan(former);
    EXPECT_FALSE(perform(Op::write, nullptr, value, change()));
    EXPECT_EQ(identity(read()), identity(value));
    EXPECT_EQ(identity(former), formerly) << "what was read must be a copy";
    // Writing the same value again must be silent: no change is counted and no listener hears of
    // it.
    perform(Op::write, nullptr, value);
    if (!isReference(attribute_)) return;
    perform(Op::write, nullptr, nullptr, change());
    EXPECT_FALSE(read());
  }

  void function() {
    const Ptr<GenericIf> list = generator_.arguments(attribute_);
    // This one attribute is called with its complete list only; the wrong lists are not tried on
    // it.
    if (attribute_.id() != Entity::kivHasAttrLogInterfaceId) {
      expectOnlyTheWholeList(list, attribute_.argNames(), attribute_.name(), 0,
                             [&](auto bad) { operate(object_, attribute_.name(), Op::read, bad); });
    }
    // Calls go through operate() and not perform(), so whatever the function does to counters and
    // listeners is not judged. A null result stands for void, and any other result must be as
    // const as the view it came through.
    for (const Ptr<GenericIf>& view : {object_, constView()}) {
      try {
        const Ptr<GenericIf> result = operate(view, attribute_.name(), Op::read, list);
        EXPECT_EQ(result ? result->type() : Kiv::typeOf<void*>(), attribute_.type());
        EXPECT_TRUE(!result || result->isConst() == view->isConst());
      } catch (const Kiv::RangeException&) {
        // Only the function itself raises this one, so it was reached.
      }
    }
  }

  Ptr<GenericIf> create(const Ptr<GenericIf>& list, const Ptr<GenericIf>& key) {
    // All the failed attempts are measured together: none of them may leave a half-made child, a
    // change or a report behind.
    expectEffect({}, [&] {
      expectOnlyTheWholeList(list, attribute_.argNames(), attribute_.name(), 0, [&](auto bad) {
        operate(object_, attribute_.name(), Op::write, nullptr, bad);
      });
    });
    const Ptr<GenericIf> made = perform(Op::write, nullptr, list, change(key));
    expectMadeFrom(made, attribute_.argNames(), list);
    EXPECT_EQ(identity(operate(made, "parent", Op::read)), identity(object_));
    // Writing the same arguments again must return the existing child. The first write counts 1
    // change and gives 1 report; this one also counts 1 change but gives no report.
    EXPECT_EQ(identity(perform(Op::write, nullptr, list, {.changes = 1})), identity(made));
    return made;
  }

  void erase(const Ptr<const GenericIf>& key) {
    // Read first, so that the result of the erase can be compared with what was stored. An erased
    // child is still usable through that result, but its parent must now read as null.
    const Ptr<GenericIf> held = read(key);
    const Ptr<GenericIf> removed = perform(Op::erase, key, nullptr, change(key));
    EXPECT_EQ(identity(removed), identity(held));
    EXPECT_FALSE(attribute_.is(KivAttr::owning) && operate(removed, "parent", Op::read));

    // What a missing entry reads as: null for entities, the type's default value otherwise. A
    // second erase must return the same and have no effect.
    const std::string none = identity(attribute_.is(KivAttr::entityValued)
                                          ? nullptr
                                          : attribute_.type()->genericIf(nullptr, false));
    EXPECT_EQ(identity(read(key)), none);
    EXPECT_EQ(identity(perform(Op::erase, key, nullptr)), none);
  }

  void child() {
    // The filled tree may already hold a child here. It has to go first, since create() expects
    // its first write to make a new one and to report it.
    if (read()) erase(nullptr);
    const Ptr<GenericIf> made = create(generator_.arguments(attribute_), nullptr);
    EXPECT_EQ(identity(read()), identity(made));
    erase(nullptr);
  }

  // These three helpers pass no expected effect, so counting, stamping and testing for a key must
  // not count as lookups.
  U32 count() { return unwrap<U32>(perform(Op::count, nullptr, nullptr)); }
  U32 stamp() { return unwrap<U32>(perform(Op::stamp, nullptr, nullptr)); }
  bool contains(const Ptr<const GenericIf>& key) {
    return unwrap<bool>(perform(Op::contains, key, nullptr));
  }

  Entry drawEntry() {
    // The key comes from one of three places: the constructor argument at keyPosition(), a member
    // of the drawn value, or a separate draw that is then also the index of the write.
    if (attribute_.is(KivAttr::owning)) {
      const Ptr<GenericIf> list = generator_.arguments(attribute_);
      return {itemsOf(list).at(attribute_.keyPosition()), nullptr, list};
    }
    const Ptr<GenericIf> value = generator_.value(*attribute_.type());
    if (attribute_.is(KivAttr::keyedByMember)) {
      return {operate(value, attribute_.keyAttrName(), Op::read), nullptr, value};
    }
    const Ptr<GenericIf> key = generator_.value(*attribute_.keyType());
    return {key, key, value};
  }

  /// Returns what the key now reads as.
  Ptr<GenericIf> insert(const Entry& entry) {
    // If the key is part of what is written, passing it as an index as well must be refused.
    if (!entry.index) {
      EXPECT_EQ(refusal(Op::write, entry.key, entry.written), "BadIndex: " + name_);
    }
    if (attribute_.is(KivAttr::owning)) {
      const Ptr<GenericIf> made = create(entry.written, entry.key);
      EXPECT_EQ(identity(operate(made, "fwkKey", Op::read)), identity(entry.key));
      return made;
    }
    refusesOtherValues(entry.index);
    EXPECT_FALSE(perform(Op::write, entry.index, entry.written, change(entry.key)));
    // The same value under the same key changes nothing and reports nothing.
    perform(Op::write, entry.index, entry.written);
    // There is no replacement for an entry keyed by its own member, because another value would
    // bring its own key and so make another entry.
    if (!entry.index) return entry.written;
    const Ptr<GenericIf> replacement = valueOtherThan(entry.written);
    perform(Op::write, entry.index, replacement, change(entry.key));
    return replacement;
  }

  void refusesOtherKeys() {
    const bool byMember = attribute_.is(KivAttr::keyedByMember);
    const std::string missing =
        "Type: " + (byMember ? std::string(attribute_.keyAttrName()) : "kiv_index");
    for (const Op::OpId code : {Op::read, Op::contains, Op::write, Op::erase}) {
      // A write to a collection keyed by a member takes the key from the value, so a missing index
      // is not an error there.
      if (code == Op::write && byMember) continue;
      EXPECT_EQ(refusal(code), missing);
      EXPECT_EQ(refusal(code, Kiv::wrapArguments()), "Type: List");
    }
    EXPECT_EQ(refusalOf([&] { object_->attributeIteratorKeyConst(attribute_.id(), nullptr); }),
              missing);
  }

  // The map is taken by value because entries are removed as they are visited. An empty result
  // from extract() means a repeated or unknown key, and whatever remains at the end was skipped.
  // The caller can reuse its own map for the next view.
  void iteratesOver(std::map<std::string, std::string> entries, const Ptr<GenericIf>& view) {
    for (auto it = view->attributeIteratorConst(attribute_.id()); it; ++it) {
      const auto expected = entries.extract(identity(it.key()));
      ASSERT_TRUE(expected) << "visited twice, or never written: " << identity(it.key());
      EXPECT_EQ(identity(it.obj()), expected.mapped());
      EXPECT_TRUE(it.key()->isConst());
      EXPECT_TRUE(it.obj()->isConst() == view->isConst() ||
                  (isReference(attribute_) && it.obj()->isConst()));

      auto found = view->attributeIteratorKeyConst(attribute_.id(), it.key());
      // Advance a copy, so that the loop's own iterator stays in place. An iterator found by key
      // must go on to the same next entry as one that came there by stepping.
      auto copy = it;
      EXPECT_EQ(identity(found.key()), expected.key());
      EXPECT_EQ(identity((++found).key()), identity((++copy).key()));
    }
    EXPECT_THAT(entries, testing::IsEmpty());
  }

  void eraseAll() {
    // Erases the current entry while iterating. The iterator must survive that: its key is still
    // used for the checks after the erase, and it must then step on to the next entry.
    for (auto it = object_->attributeIteratorConst(attribute_.id()); it; ++it) {
      const U32 before = stamp();
      erase(it.key());
      EXPECT_NE(stamp(), before);
      EXPECT_FALSE(contains(it.key()));
      EXPECT_FALSE(object_->attributeIteratorKeyConst(attribute_.id(), it.key()));
    }
    EXPECT_EQ(count(), 0U);
  }

  void collection() {
    refusesOtherKeys();
    // Starting from an empty collection makes count() comparable with entries.size() and lets each
    // newly drawn key be expected absent.
    eraseAll();
    const std::string defaultKey = identity(attribute_.keyType()->genericIf(nullptr, false));
    std::map<std::string, std::string> entries;
    // Aims for four entries. A key type with few values runs out of draws earlier, hence the
    // weaker demand for at least two below; a boolean key, for example, can give no more than two.
    for (int draws = 0; draws < maxDraws && entries.size() < 4; ++draws) {
      const Entry entry = drawEntry();
      const std::string key = identity(entry.key);
      // A set inside a value cannot hold the default key.
      if (entries.contains(key) || (!entity_ && key == defaultKey)) continue;
      const U32 before = stamp();
      EXPECT_FALSE(contains(entry.key));
      // Stores what insert() returns and not what was drawn, since it may have replaced the value
      // under that key.
      entries[key] = identity(insert(entry));
      EXPECT_TRUE(contains(entry.key));
      EXPECT_EQ(identity(read(entry.key)), entries[key]);
      EXPECT_EQ(count(), entries.size());
      EXPECT_NE(stamp(), before);
    }
    EXPECT_GE(entries.size(), 2U);
    // Walking both views must count no lookup at all, unlike reading the same entries by key.
    expectEffect({}, [&] {
      iteratesOver(entries, object_);
      iteratesOver(entries, constView());
    });
    eraseAll();
  }

  const Ptr<GenericIf> object_;
  const KivAttr& attribute_;
  const std::string name_;
  Generator& generator_;
  Ptr<Entity> entity_;  ///< Null for a value.
  // Declared before the listeners, so that it is constructed before deferred_ is tied to it and
  // destroyed after it.
  const Ptr<Kiv::ActivityConfig> activity_ = Kiv::makePtr<Kiv::ActivityConfig>();
  std::optional<Listener> immediate_;
  std::optional<Listener> deferred_;
};

// Types that are registered without reflection support are left out, so the predicates need not
// expect them.
template <class Predicate>
std::vector<KivType*> typesWhere(Predicate wanted) {
  std::vector<KivType*> types;
  for (const auto& [name, type] : KivType::typeNodes()) {
    if (type->hasGenericIfSupport() && wanted(*type)) types.push_back(type);
  }
  return types;
}

const auto entityTypes = [] { return typesWhere([](auto& type) { return type.isEntity(); }); };
const auto valueTypes = [] { return typesWhere([](auto& type) { return type.isValue(); }); };

TEST(Reflection, CoversEveryModelType) {
  // A multiset, so that both mistakes show: a type in neither list counts 0, and a type in both
  // counts 2.
  std::multiset<KivType*> covered;
  for (const auto& types : {entityTypes(), valueTypes()})
    covered.insert(types.begin(), types.end());
  for (const auto& [name, type] : KivType::typeNodes()) {
    if (!dynamic_cast<Runtime::Descriptor*>(type)) continue;
    EXPECT_EQ(covered.count(type), 1U) << name.view();
  }
}

class EveryEntityType : public testing::TestWithParam<KivType*> {
 protected:
  void SetUp() override {
    // Referents refer to nothing themselves, so no cycle arises.
    for (int round = 0; round < 4; ++round) referents.plant(generator);
    generator.referent = [this](const KivType& wanted) {
      const auto candidates = referents.instancesOf(wanted);
      // at() throws if no planted tree holds an instance of the wanted type, which fails the test
      // instead of leaving the reference null.
      return Kiv::wrap(candidates.at(generator.below(candidates.size())));
    };
    subjects.plant(generator);
    const auto instances = subjects.instancesOf(type);
    ASSERT_FALSE(instances.empty()) << "no root leads to this type";
    entity = instances.front();
  }

  KivType& type = *GetParam();
  Generator generator{1};
  Forest referents;
  Forest subjects;
  Ptr<Entity> entity;
};

TEST_P(EveryEntityType, OffersEachAttribute) {
  // All attributes are exercised on the same entity, one after another, so each starts from what
  // the ones before it left behind.
  for (const auto& attribute : type.attributeQ()) {
    SCOPED_TRACE(attribute->name().view());
    Exercise(type.genericIf_(entity.get(), false), *attribute, generator).run();
  }
}

// A copy of such a value copies each entry.
bool holdsEntries(const KivAttr* attribute) {
  // Looks into nested values too: a value whose field is a value that holds a set counts as
  // holding entries.
  return attribute->is(KivAttr::keyed) ||
         std::ranges::any_of(storedAttributes(*attribute->type()), holdsEntries);
}

// A read makes the wrapper of its result and nothing else, and once its thread has dropped one, the
// next read makes it from that.
TEST_P(EveryEntityType, ReadsAScalarByNameWithOneAllocationAndThenNone) {
  const Ptr<GenericIf> view = type.genericIf_(entity.get(), false);
  for (const KivAttr* attribute : storedAttributes(type)) {
    if (attribute->is(KivAttr::entityValued) || holdsEntries(attribute)) continue;
    const auto read = [&] { operate(view, attribute->name(), Op::read); };
    // Spare wrappers belong to a thread, so a new thread per attribute starts with none. The first
    // read must then allocate 1 wrapper and the second reuse it, for 0. On a sanitized heap the
    // second read allocates again.
    std::thread([&] {
      EXPECT_EQ(allocationsOf(read), 1U) << attribute->name().view();
      EXPECT_EQ(allocationsOf(read), heapIsSanitized ? 1U : 0U) << attribute->name().view();
    }).join();
  }
}

// How much more the heap holds after a hundred more runs. It keeps a little for the threads that it
// has served, and its caches come and go, so only kilobytes show a leak.
template <class Action>
long leftByAHundred(Action action) {
  // Four runs first, so that what is set up once is not counted. With a limit of 2048 bytes, a
  // loss of 21 bytes per run already fails, as a hundred runs leave 2100.
  for (int i = 0; i < 4; ++i) action();
  const long before = liveBytes();
  for (int i = 0; i < 100; ++i) action();
  return liveBytes() - before;
}

TEST(Wrappers, AThreadKeepsThoseThatItDropsUntilItEnds) {
  EXPECT_LT(leftByAHundred([] {
              std::vector<Ptr<GenericIf>> wrappers;
              for (U32 i = 0; i < 20; ++i) wrappers.push_back(Kiv::wrap(i));
              std::thread([&] {
                // A thread keeps nothing until it has made a wrapper of its own.
                EXPECT_EQ(unwrap<U32>(Kiv::wrap(U32{7})), 7U);
                // The wrappers were made by the outer thread but are dropped here, so they become
                // spares of this thread and the next wrap needs no allocation. If they outlived
                // the thread, a hundred runs would leave 2000 wrappers, far beyond the limit.
                wrappers.clear();
                const size_t made =
                    allocationsOf([] { EXPECT_EQ(unwrap<U32>(Kiv::wrap(U32{8})), 8U); });
                EXPECT_EQ(made, heapIsSanitized ? 1U : 0U);
              }).join();
            }),
            2048);

  // The only wrapper of each thread is dropped by its key as it ends, after its spares are gone.
  static pthread_key_t key;
  // The key is static so that the lambda below can use it without a capture. Its destructor owns
  // the pointer set by the thread, and deleting that drops the wrapper.
  ASSERT_EQ(pthread_key_create(&key, [](void* held) { delete static_cast<Ptr<GenericIf>*>(held); }),
            0);
  EXPECT_LT(
      leftByAHundred([] {
        std::thread([] { pthread_setspecific(key, new Ptr<GenericIf>(Kiv::wrap(U32{6}))); }).join();
      }),
      2048);
  // Every thread has been joined by now. Deleting the key runs no destructors, so a value still
  // set at this point would leak.
  pthread_key_delete(key);
}

TEST_P(EveryEntityType, ReportsEveryAttributeToAClientThatCatchesUp) {
  Reports all;
  // Expects one report per notifying attribute, in catalogue order and without a key even for a
  // collection. The listener sits on a const view, so catching up must not need a modifiable one.
  for (const auto& attribute : type.attributeQ()) {
    if (attribute->is(KivAttr::notifying)) all.emplace_back(attribute->name());
  }
  Listener listener(Kiv::dynamicCast<Kiv::GenericIfEntity>(type.genericIf_(entity.get(), true)));
  listener.view->notifyAll();
  EXPECT_EQ(listener.heard(), all);
}

TEST_P(EveryEntityType, HasNothingWhileUnbound) {
  const Ptr<GenericIf> stranger = Kiv::wrap(true);
  // The wrapped boolean is no entity of this type, so the view finds nothing to refer to. The
  // clone is what the test uses from here on.
  const Ptr<GenericIf> unbound = type.genericIf_(stranger.get(), false)->clone();
  EXPECT_FALSE(unwrap<Ptr<Entity>>(unbound));
  EXPECT_EQ(unbound->strRep(), "None");
  for (const auto& attribute : type.attributeQ()) {
    SCOPED_TRACE(attribute->name().view());
    for (const Op::OpId code : {Op::read, Op::count, Op::write, Op::erase}) {
      EXPECT_EQ(refusalOf([&] { operate(unbound, attribute->name(), code); }),
                "Type: " + std::string(type.name()));
    }
    // Iteration is treated differently from the operations above: it does not throw but gives an
    // iterator that is at its end from the start.
    if (!attribute->is(KivAttr::keyed)) continue;
    const Ptr<GenericIf> key = generator.value(*attribute->keyType());
    EXPECT_FALSE(unbound->attributeIteratorConst(attribute->id()));
    EXPECT_FALSE(unbound->attributeIteratorKeyConst(attribute->id(), key));
  }
}

class EveryValueType : public testing::TestWithParam<KivType*> {
 protected:
  KivType& type = *GetParam();
  Generator generator{1};
};

TEST_P(EveryValueType, OffersEachAttribute) {
  const Ptr<GenericIf> value = generator.value(type);
  // A value has no notification to switch off and no registration to lose, so both must hold from
  // the start.
  EXPECT_TRUE(value->hasNotificationActive() && value->isRegisteredNotifiee());
  const std::string original = identity(value);
  for (const auto& attribute : type.attributeQ()) {
    SCOPED_TRACE(attribute->name().view());
    if (type.isEnumType()) {
      // An enumerator is listed as an attribute whose id is its number, and parsing its name must
      // give that number. Although the parsed object is const, writing to it is not refused but
      // returns a modifiable copy.
      const Ptr<GenericIf> named = type.genericIf(Kiv::valueToStrep(attribute->name()), true);
      EXPECT_EQ(*static_cast<const int*>(named->voidPtrIs(&type)), attribute->id());
      const Ptr<GenericIf> copy = operate(named, "value", Op::write, value, value);
      EXPECT_EQ(identity(copy), identity(named));
      EXPECT_FALSE(copy->isConst());
    } else {
      // Each attribute gets its own clone, so the changes made for one do not reach the next, and
      // the value itself must be unchanged at the end.
      Exercise(value->clone(), *attribute, generator).run();
    }
  }
  EXPECT_EQ(identity(value), original) << "a clone must share nothing";
}

TEST_P(EveryValueType, ComparesAndSurvivesItsTextualForm) {
  for (int round = 0; round < 20; ++round) {
    const Ptr<GenericIf> value = generator.value(type);
    // The clone covers the equal case for certain; the second draw usually covers the unequal one.
    // Either way the operator must agree with identity().
    for (const Ptr<GenericIf>& other : {value->clone(), generator.value(type)}) {
      if (type.isEnumType()) break;
      EXPECT_EQ(unwrap<bool>(value->attributeOp({0, Op::equals}, other, nullptr)),
                identity(value) == identity(other));
    }

    const Kiv::String8 text = value->strRep();
    if (text.empty()) return;  // A type without fields prints as nothing.
    const Ptr<GenericIf> parsed = type.genericIf(text, round % 2);
    // The text leaves out the members of an inner set.
    for (const KivAttr* field : storedAttributes(type)) {
      if (!field->is(KivAttr::keyed)) continue;
      // Empties the inner sets of the original, since the parsed value comes without their
      // members. This must follow strRep() and leaves value changed for the rest of the round.
      for (auto it = value->attributeIteratorConst(field->id()); it; ++it) {
        operate(value, field->name(), Op::erase, it.key());
      }
    }
    EXPECT_EQ(identity(parsed), identity(value)) << text.view();
    // Odd rounds ask for a const result, and a clone must keep that flag.
    EXPECT_EQ(parsed->clone()->isConst(), round % 2);
    // The column counts from zero: after a text of 5 characters the added mark is junk at column
    // 5.
    EXPECT_EQ(refusalOf([&] { type.genericIf(text + "!", false); }),
              "Range: junk at column " + std::to_string(text.size()) + " deserializing " +
                  std::string(text) + "!");
  }
}

class EveryListConstructor : public testing::TestWithParam<KivType*> {};

TEST_P(EveryListConstructor, TakesItsParametersInOrderAndIgnoresTheConstFlag) {
  KivType& type = *GetParam();
  Generator generator(1);
  const Ptr<GenericIf> model = type.isEntity() ? generator.newRoot(type) : generator.value(type);
  const auto& parameters = type.constructorArgNames();
  const Ptr<GenericIf> list = Kiv::wrapArguments();
  // The arguments are read from a finished model in parameter order, so they are valid together
  // and can be compared with the new object one by one.
  for (const Kiv::Name& name : parameters) itemsOf(list).push_back(operate(model, name, Op::read));

  const Ptr<GenericIf> made = type.genericIf(list.get(), true);
  EXPECT_EQ(made->type(), &type);
  EXPECT_FALSE(made->isConst());
  expectMadeFrom(made, parameters, list);
  // An empty list is legal for a value and gives its default, as checked below, so the short lists
  // start at size 1. For an entity they start at 0.
  expectOnlyTheWholeList(list, parameters, type.name(), type.isValue() ? 1 : 0,
                         [&](auto bad) { type.genericIf(bad.get(), false); });
  if (type.isEntity()) return;
  EXPECT_EQ(identity(type.genericIf(Kiv::wrapArguments().get(), false)),
            identity(type.genericIf(nullptr, false)));
}

std::vector<KivType*> listConstructedTypes() {
  std::vector<KivType*> types = rootTypes();
  // Enumerations are left out here. Among the entities only root types are taken.
  for (KivType* type : modelTypes()) {
    if (type->isValue() && !type->isEnumType()) types.push_back(type);
  }
  return types;
}

std::string nameOf(const testing::TestParamInfo<KivType*>& info) {
  std::string name(info.param->fullName());
  // GoogleTest accepts only letters, digits and underscores in a parameter name, so "A::B" becomes
  // "AB". The results must stay distinct, because duplicate names are rejected.
  std::erase(name, ':');
  return name;
}

// GoogleTest evaluates these lists when it is initialized and not during static initialization, so
// types registered by static objects in other translation units are included.
INSTANTIATE_TEST_SUITE_P(Reflection, EveryEntityType, testing::ValuesIn(entityTypes()), nameOf);
INSTANTIATE_TEST_SUITE_P(Reflection, EveryValueType, testing::ValuesIn(valueTypes()), nameOf);
INSTANTIATE_TEST_SUITE_P(Reflection, EveryListConstructor,
                         testing::ValuesIn(listConstructedTypes()), nameOf);

}  // namespace
