// The trees of one simulated process.
//
// The last root is the run's subject; the others are there to be referred to. A reference leads
// only into an earlier tree, so that no cycle of references keeps anything alive.
#pragma once

#include <support/Catalogue.h>

namespace Simulation {

using Kiv::Entity;
using Kiv::U64;
using namespace Support;

/// An entity, and the number of the tree that it is or was in.
struct Place {
  Ptr<GenericIf> object;
  size_t tree = 0;

  Entity& entity() const { return *Kiv::unwrap<Ptr<Entity>>(object); }
};

struct Reference {
  Place from;
  const KivAttr* attribute;
  Ptr<const GenericIf> key;
  Ptr<Entity> to;
};

struct Forest {
  /// Makes a root of that type, and before it roots for whatever its tree can refer to.
  void plant(KivType& subject, Generator& generator);

  size_t subject() const { return roots.size() - 1; }
  bool holds(const Entity& entity) const;
  std::vector<Place> everything() const;
  std::vector<Reference> references() const;

  /// Some entity of a tree that is there.
  Place pick(size_t tree, Generator& generator) const;
  /// An entity of that type from the trees before `tree`; now and then null.
  Ptr<GenericIf> pickReferent(const KivType& type, size_t tree, Generator& generator) const;

  /// All of the state, and where in this forest each reference leads.
  std::string describe() const;

  std::string name;
  /// A replica's are null until they are first mounted.
  std::vector<Ptr<Entity>> roots;
};

/// Fails with the complaint and the first line that differs.
void requireSame(const std::string& expected, const Forest& forest,
                 const std::string& complaint = "differs");

}  // namespace Simulation
