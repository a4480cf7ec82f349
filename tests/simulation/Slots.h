// A tree's state one attribute or key at a time, under paths that are the same in every forest. It
// serves the checks that are made while a replica need not equal its source.
#pragma once

#include <simulation/Forest.h>

#include <map>

namespace Simulation {

/// An entity and its path, which begins the paths of all that it holds.
struct Site {
  Place place;
  std::string path;
};

/// What one write sets: an attribute, or one key of it.
struct Slot {
  Site site;
  const KivAttr* attribute;
  Ptr<const GenericIf> key;

  std::string path() const;
  /// Null if there is no such entry, child or referent.
  Ptr<GenericIf> value() const;
  bool holdsMember() const { return attribute->is(KivAttr::owning) && value(); }
  Site member() const { return {{value(), site.place.tree}, path()}; }
};

/// Values by their paths.
using Contents = std::map<std::string, std::string>;

Site subjectOf(const Forest& forest);
/// The slots of all that the entity owns, however far down.
std::vector<Slot> membersBelow(const Site& site);
/// The subject's root and all that it owns. Equal forests give them in the same order.
std::vector<Site> sitesOf(const Forest& forest);
/// True if the paths are the same, or one leads into the other.
bool overlap(const std::string& one, const std::string& other);

Contents contentsOf(const Site& site);
Contents contentsOf(const Slot& slot);
/// Removes and returns what lies at or below the path.
Contents takeOut(Contents& contents, const std::string& path);
/// Fails with the complaint and the first path that differs.
void requireSame(const Contents& expected, const Contents& found, const std::string& complaint);

}  // namespace Simulation
