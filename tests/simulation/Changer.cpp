/*
 * Makes random changes to the trees of a forest through reflection, so the reactors on them have
 * something to follow. A change starts with a place and an attribute, chosen by the caller or by
 * pickTarget, and ends in apply, which logs the step, sets up the generator and runs the change on
 * the object. The generator draws the values, keys and referents, and the forest says which
 * entities still belong to it. Reactors may throw a PlannedFailure or make changes of their own in
 * the meantime, so a key or member seen before an operation may be different after it.
 */
#include <kiv/core/ScopedValue.h>
#include <kiv/log/Out.h>
#include <simulation/Changer.h>
#include <simulation/Report.h>

namespace Simulation {
namespace {

constexpr size_t maxRecentTargets = 6;
constexpr size_t longestText = 200'000;

// An owning attribute counts even when it is not writable, because its members can still be
// erased.
bool isChangeable(const KivAttr& attribute) {
  return attribute.is(KivAttr::writable) || attribute.is(KivAttr::owning);
}

bool holdsText(const KivAttr& attribute) { return attribute.type() == Kiv::typeOf<Kiv::String8>(); }

void erase(GenericIf& object, Kiv::AttributeId id, const Ptr<const GenericIf>& key) {
  object.attributeOp({id, Op::erase}, key, nullptr);
}

}  // namespace

// Reactors may come back here in the middle of a change, so the generator's settings are scoped.
template <class Change>
void Changer::apply(const char* verb, const Target& target, size_t padding, Change change) {
  // The target may come from recent_ and have left its tree since. The object keeps it usable, and
  // the step then says that it has left.
  const Place& place = target.place;
  if (printsSteps) {
    step("%s: %s %s of tree %zu, %.120s%s", forest_.name.c_str(), verb,
         target.attribute ? target.attribute->name().c_str() : "all", place.tree,
         Kiv::valueToStrep(place.entity().fullName()).c_str(),
         forest_.holds(place.entity()) ? "" : ", which has left it");
  }
  const Kiv::ScopedValue padded(generator_.textPadding, padding);
  // Referents are drawn with regard to the tree being changed, so the function has to be set anew
  // for each target.
  const Kiv::ScopedValue referents(generator_.referent,
                                   decltype(generator_.referent)([&](const KivType& type) {
                                     return forest_.pickReferent(type, place.tree, generator_);
                                   }));
  // Only the planned exception is swallowed. Anything else that a change raises goes on to the
  // caller.
  try {
    change(*place.object);
  } catch (const PlannedFailure&) {
    step("  a reactor's exception came out of the mutator");
  }
}

void Changer::fill() {
  for (size_t tree = 0; tree < forest_.roots.size(); ++tree) {
    // Between 0 and 3 entries, so some collections start out empty.
    const int entries = static_cast<int>(generator_.below(4));
    apply("fill", {{Kiv::wrap(forest_.roots[tree]), tree}}, 0,
          [&](GenericIf& root) { generator_.fill(&root, entries); });
  }
}

void Changer::changeAnything() {
  const Target target = pickTarget();
  if (!target.attribute) return;
  const KivAttr& attribute = *target.attribute;
  const bool isKeyed = attribute.is(KivAttr::keyed);
  // Of 100 draws on a collection, 0 and 1 make a burst, 2 to 24 rewrite, 25 to 44 erase and 45 to
  // 99 write. Without keys, 0 and 1 rewrite as well, and 25 to 44 erase only an owned child; for
  // other attributes they fall through to a write.
  const U64 choice = generator_.below(100);
  if (choice < 2 && isKeyed) {
    burst(target);
  } else if (choice < 25) {
    rewrite(target.place, attribute,
            isKeyed ? generator_.entry(*target.place.object, attribute).key() : nullptr);
  } else if (choice < 45 && (isKeyed || attribute.is(KivAttr::owning))) {
    apply("erase in", target, 0, [&](GenericIf& object) { generator_.erase(object, attribute); });
  } else {
    apply("write", target, pickPadding(),
          [&](GenericIf& object) { generator_.write(object, attribute); });
  }
}

void Changer::changeOnce(const Place& place, size_t padding) {
  const KivAttr* attribute = pickAttribute(place);
  if (!attribute) return;
  const bool erases = attribute->is(KivAttr::keyed) && generator_.oneIn(3);
  // A padding of 0 means that none was asked for, so one is drawn.
  apply(erases ? "erase in" : "write", {place, attribute}, padding ? padding : pickPadding(),
        [&](GenericIf& object) {
          erases ? generator_.erase(object, *attribute) : generator_.write(object, *attribute);
        });
}

// Proposes one change and makes it only if the caller allows the slot it would touch. The result
// is empty if the change was not allowed or no key could be found.
std::optional<Slot> Changer::changeIf(const Site& site, const KivAttr& attribute, bool erases,
                                      const std::function<bool(const Slot&)>& allows) {
  const bool isKeyed = attribute.is(KivAttr::keyed);
  const bool isOwning = attribute.is(KivAttr::owning);
  // What cannot be written can only be erased, and a plain attribute, neither keyed nor owning,
  // can only be written. The wish of the caller counts just where both are possible.
  erases = (erases && (isKeyed || isOwning)) || !attribute.is(KivAttr::writable);
  std::optional<Slot> changed;
  const auto change = [&](GenericIf& object) {
    Slot slot{site, &attribute, nullptr};
    Ptr<GenericIf> value;
    if (erases) {
      if (isKeyed) slot.key = generator_.entry(object, attribute).key();
    } else {
      value = isOwning ? generator_.arguments(attribute) : generator_.content(attribute);
      // The value has to be drawn first, because the key may be inside it.
      if (isKeyed) slot.key = pickKey(attribute, value);
    }
    if ((isKeyed && !slot.key) || !allows(slot)) return step("  but leaves it");
    // Noted before the operation, so the caller learns of the slot even if a reactor's exception
    // cuts the change short or the key turns out to be taken.
    changed = slot;
    if (erases) return erase(object, attribute.id(), slot.key);
    // The key goes in as the index only when the value does not carry it already, as constructor
    // arguments and keyedByMember referents do.
    const bool takesKey = !isOwning && !attribute.is(KivAttr::keyedByMember);
    try {
      object.attributeOp({attribute.id(), Op::write}, takesKey ? slot.key : nullptr, value);
    } catch (const Kiv::NameInUseException&) {
      step("  the key is taken");
    }
  };
  apply(erases ? "erase in" : "write", {site.place, &attribute}, pickPadding(), change);
  return changed;
}

void Changer::rewrite(const Place& place, const KivAttr& attribute,
                      const Ptr<const GenericIf>& key) {
  apply("rewrite", {place, &attribute}, pickPadding(), [&](GenericIf& object) {
    const Op write{attribute.id(), Op::write};
    if (key && attribute.is(KivAttr::owning)) {
      const auto arguments = Kiv::staticCast<GenericIf::List_>(generator_.arguments(attribute));
      // The drawn key is replaced by the present one, so the new member takes the place of the
      // old. This comes before the erase, which leaves only the creation to be done afterwards.
      arguments->items().at(attribute.keyPosition()) = const_cast<GenericIf*>(key.get());
      erase(object, attribute.id(), key);
      // A reactor to the erase may already have made a member with this key, and the creation is
      // then refused.
      try {
        object.attributeOp(write, nullptr, arguments);
      } catch (const Kiv::NameInUseException&) {
        step("  a reactor was quicker");
      }
    } else if (key && !attribute.is(KivAttr::keyedByMember)) {
      // One time in three the entry goes and comes back; otherwise its value is replaced in place.
      if (generator_.oneIn(3)) erase(object, attribute.id(), key);
      object.attributeOp(write, key, generator_.content(attribute));
    } else {
      // The key cannot be kept here, since a keyedByMember referent brings its own, so any entry
      // may be erased or written.
      if (generator_.oneIn(2)) generator_.erase(object, attribute);
      generator_.write(object, attribute);
    }
  });
}

void Changer::changeMany(const Place& place, const KivAttr& collection, U64 count, bool erases) {
  // The whole series runs inside one apply: one logged step, no padding, and one exception from a
  // reactor ends it.
  apply(erases ? "erase many in" : "write many in", {place, &collection}, 0,
        [&](GenericIf& object) {
          for (U64 i = 0; i < count; ++i) {
            erases ? generator_.erase(object, collection) : generator_.write(object, collection);
          }
        });
}

void Changer::remove(const Entity& entity) {
  const Ptr<GenericIf> parent = Kiv::wrap(const_cast<Entity&>(entity).parent());
  // A root has no parent to remove it from.
  if (!parent) return;
  for (const KivAttr* attribute : storedAttributes(*parent->type())) {
    if (attribute->id() != entity.parentAttrId()) continue;
    Ptr<const GenericIf> key;
    if (attribute->is(KivAttr::keyed)) {
      // The collection is searched for the entity itself, since its key is not at hand. The walk
      // ends on the member or past the end, and the check below tells the two apart.
      auto it = parent->attributeIteratorConst(attribute->id());
      while (it && Kiv::unwrap<Ptr<Entity>>(it.obj()) != &entity) ++it;
      require(bool(it), "a member is not in its parent's collection");
      key = it.key();
    }
    apply("remove one from", {{parent}, attribute}, 0,
          [&](GenericIf& object) { erase(object, attribute->id(), key); });
  }
}

void Changer::shortenTexts(const Place& place, size_t limit) {
  for (const KivAttr* attribute : storedAttributes(*place.object->type())) {
    // A referent is not text that belongs to this place, so it is left alone.
    if (attribute->is(KivAttr::entityValued)) continue;
    const auto shorten = [&](const Ptr<const GenericIf>& key, const Ptr<GenericIf>& value) {
      if (describe(value).size() > limit) rewrite(place, *attribute, key);
    };
    if (!attribute->is(KivAttr::keyed)) {
      shorten(nullptr, read(*place.object, attribute->id()));
      continue;
    }
    // A rewrite may erase and recreate the current entry during the walk. That works because the
    // iterator goes on from its own key and not from a position.
    for (auto it = place.object->attributeIteratorConst(attribute->id()); it; ++it) {
      shorten(it.key(), it.obj());
    }
  }
}

void Changer::dropDanglingReferences(bool membersOnly) {
  for (const Reference& reference : forest_.references()) {
    if (forest_.holds(*reference.to)) continue;
    const KivAttr& attribute = *reference.attribute;
    // A reference fixed when its holder was made cannot be cleared, so the whole holder is
    // removed. With membersOnly, the writable references are left dangling.
    if (!attribute.is(KivAttr::writable)) {
      remove(reference.from.entity());
      continue;
    }
    if (membersOnly) continue;
    apply("drop a dangling reference in", {reference.from, &attribute}, 0, [&](GenericIf& object) {
      // In a collection the entry is erased by its key; a single reference is overwritten with
      // null.
      object.attributeOp({attribute.id(), reference.key ? Op::erase : Op::write}, reference.key,
                         nullptr);
    });
  }
}

Changer::Target Changer::pickTarget() {
  // Half of the picks return to a recent place, so changes pile up on the same objects. One in
  // three of those changes the attribute too.
  if (!recent_.empty() && generator_.oneIn(2)) {
    Target target = recent_[generator_.below(recent_.size())];
    if (generator_.oneIn(3)) target.attribute = pickAttribute(target.place);
    return target;
  }
  // The subject gets half of the new picks, plus its share of the random ones.
  const size_t tree =
      generator_.oneIn(2) ? forest_.subject() : generator_.below(forest_.roots.size());
  Target target{forest_.pick(tree, generator_)};
  target.attribute = pickAttribute(target.place);
  // The oldest goes first, which keeps the list at six at most.
  if (recent_.size() == maxRecentTargets) recent_.erase(recent_.begin());
  recent_.push_back(target);
  return target;
}

// Collections, children and strings are where the log has most to do, so they are picked more.
const KivAttr* Changer::pickAttribute(const Place& place) {
  // An attribute is drawn in proportion to its tickets: 1 for a plain one, 3 for a plain String8,
  // 4 for a collection or child and 12 for a collection of String8. Beside one plain number, such
  // a collection is picked 12 times out of 13.
  std::vector<const KivAttr*> tickets;
  for (const KivAttr* attribute : storedAttributes(*place.object->type())) {
    if (!isChangeable(*attribute)) continue;
    const bool isPlain = !attribute->is(KivAttr::keyed) && !attribute->is(KivAttr::entityValued);
    tickets.insert(tickets.end(), (isPlain ? 1 : 4) * (holdsText(*attribute) ? 3 : 1), attribute);
  }
  return tickets.empty() ? nullptr : tickets[generator_.below(tickets.size())];
}

// A member's arguments hold its key, and so may a referent.
Ptr<GenericIf> Changer::pickKey(const KivAttr& collection, const Ptr<GenericIf>& value) {
  if (collection.is(KivAttr::owning)) {
    return Kiv::staticCast<GenericIf::List_>(value)->items().at(collection.keyPosition());
  }
  if (!collection.is(KivAttr::keyedByMember)) return generator_.value(*collection.keyType());
  // A null referent has no key, and changeIf then leaves the collection as it is.
  return value ? read(*value, value->attributeId(collection.keyAttrName())) : nullptr;
}

size_t Changer::pickPadding() {
  // Odds of 0 switch long texts off and are tested first, so oneIn is not asked with 0.
  if (longTextOdds_ == 0 || !generator_.oneIn(longTextOdds_)) return 0;
  // Some lengths lie about the end of a piece.
  if (generator_.oneIn(4)) return Kiv::NboAttrLog::Out::maxMessageSize() - generator_.below(64);
  // The bound is 200000, 100000, 50000 or 25000, and the length is drawn below it, which favours
  // the shorter texts.
  const size_t bound = longestText >> generator_.below(4);
  return generator_.below(bound);
}

void Changer::burst(const Target& target) {
  const U64 count = 1 + generator_.below(manyEntries());
  // The variety is widened for this burst only, by twice the greatest possible count, to leave
  // room for many different entries.
  const Kiv::ScopedValue variety(generator_.variety, generator_.variety + 2 * manyEntries());
  changeMany(target.place, *target.attribute, count, generator_.oneIn(3));
}

}  // namespace Simulation
