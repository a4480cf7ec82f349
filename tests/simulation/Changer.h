// Changes a forest in every way that reflection offers.
#pragma once

#include <simulation/Slots.h>

#include <optional>

namespace Simulation {

class Changer {
 public:
  Changer(Forest& forest, Generator& generator) : forest_(forest), generator_(generator) {}

  Forest& forest() const { return forest_; }
  /// One string in this many is long; 0 for none.
  void longTextOddsIs(U64 odds) { longTextOdds_ = odds; }

  /// Null if the entity has none that can change.
  const KivAttr* pickAttribute(const Place& place);

  /// Writes every attribute of every tree.
  void fill();
  /// One change, or a burst of them. It often returns to what it changed before, even if that has
  /// left its tree since.
  void changeAnything();
  /// One call of one mutator. Strings get `padding` more characters, or else a random number.
  void changeOnce(const Place& place, size_t padding = 0);
  /// Picks a slot of the attribute and, if `allows` agrees, writes or erases it and returns it.
  std::optional<Slot> changeIf(const Site& site, const KivAttr& attribute, bool erases,
                               const std::function<bool(const Slot&)>& allows);
  /// Writes the attribute again, under that key if there is one. A member is deleted first.
  void rewrite(const Place& place, const KivAttr& attribute, const Ptr<const GenericIf>& key);
  /// Writes, or erases, `count` random entries of a collection.
  void changeMany(const Place& place, const KivAttr& collection, U64 count, bool erases);
  /// About as many entries as fill a link's buffer several times.
  U64 manyEntries() const { return 150'000 / (generator_.namePadding + 100); }
  /// Takes an entity from its parent, if it has one.
  void remove(const Entity& entity);
  /// Replaces each of the entity's values whose text is longer than `limit`.
  void shortenTexts(const Place& place, size_t limit);
  /// Drops the references to entities that have left the forest: no log can carry them. With
  /// `membersOnly`, only the members whose fixed arguments they are.
  void dropDanglingReferences(bool membersOnly = false);

 private:
  struct Target {
    Place place;
    const KivAttr* attribute = nullptr;
  };

  Target pickTarget();
  Ptr<GenericIf> pickKey(const KivAttr& collection, const Ptr<GenericIf>& value);
  size_t pickPadding();
  void burst(const Target& target);
  template <class Change>
  void apply(const char* verb, const Target& target, size_t padding, Change change);

  Forest& forest_;
  Generator& generator_;
  U64 longTextOdds_ = 0;
  std::vector<Target> recent_;
};

}  // namespace Simulation
