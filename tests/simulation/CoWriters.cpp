/*
 * Drives two forests that start equal with random changes that cannot clash, and keeps beside them
 * the contents that both must end with. The constructor watches each site; a member that turns up
 * later is watched in turn and changed from within the reactor. Each change asks claim() first,
 * and only one that was made goes into expected_. Once all bytes have arrived, requireEveryWrite()
 * compares both forests with it.
 */
#include <simulation/CoWriters.h>
#include <simulation/Report.h>

#include <algorithm>

namespace Simulation {

CoWriters::CoWriters(Forest& first, Forest& second, Generator& generator, U64 longTextOdds)
    : generator_(generator),
      sides_{Side{{first, generator}}, Side{{second, generator}}},
      expected_(contentsOf(subjectOf(first))) {
  for (Side& side : sides_) {
    side.changer.longTextOddsIs(longTextOdds);
    for (const Site& site : sitesOf(side.changer.forest())) watch(side, site);
  }
}

void CoWriters::watch(Side& side, const Site& site) {
  side.sites.push_back(site);
  side.known.insert(&site.place.entity());
  reactors_.add(site.place, [this, &side, site](const Event& event) {
    const Slot slot{site, &event.attribute, event.key};
    if (!slot.holdsMember()) return;
    const Site member = slot.member();
    // A member can be reported more than once; without this check it would gain a second reactor
    // and be listed twice.
    if (side.known.contains(&member.place.entity())) return;
    watch(side, member);
    step("  a reactor answers:");
    for (U64 count = generator_.below(4); count > 0; --count) change(side, member);
  });
}

// The root and the latest members get most: that is where members are made, and are under way.
void CoWriters::change(size_t number) {
  Side& side = sides_[number];
  const size_t count = side.sites.size();
  const size_t reach = generator_.oneIn(2) ? count : std::min<size_t>(count, 5);
  // With 12 sites, one pick in four is site 0. Half of the others take any of the 12, and the rest
  // take sites 7 to 11.
  const Site site = side.sites[generator_.oneIn(4) ? 0 : count - 1 - generator_.below(reach)];
  // Sites stay listed after their entity has left the forest, so a pick may be stale and is then
  // dropped.
  if (side.changer.forest().holds(site.place.entity())) change(side, site);
}

void CoWriters::change(Side& side, const Site& site) {
  const KivAttr* attribute = side.changer.pickAttribute(site.place);
  if (!attribute) return;
  const bool erases = generator_.oneIn(5);
  const auto slot = side.changer.changeIf(site, *attribute, erases,
                                          [&](const Slot& chosen) { return claim(side, chosen); });
  if (!slot) return;
  // The old contents go first, or what a replaced or erased member held would still be expected.
  takeOut(expected_, slot->path());
  expected_.merge(contentsOf(*slot));
}

// Must run before the write, since holdsMember() has to see the member that is about to go. A slot
// is turned down if the other side wrote it or anything inside it, or replaced a member around it.
bool CoWriters::claim(Side& side, const Slot& slot) {
  const Side& other = sides_[&side == &sides_[0]];
  const std::string path = slot.path();
  // Paths that begin with this one sort directly from it onwards, so the first path not below it
  // settles whether there are any.
  const auto within = other.written.lower_bound(path);
  if (within != other.written.end() && within->starts_with(path)) return false;
  const auto contains = [&](const std::string& member) { return path.starts_with(member); };
  if (std::ranges::any_of(other.replaced, contains)) return false;
  side.written.insert(path);
  if (slot.holdsMember()) side.replaced.push_back(path);
  return true;
}

void CoWriters::requireEveryWrite() const {
  for (const Side& side : sides_) {
    const Forest& forest = side.changer.forest();
    requireSame(expected_, contentsOf(subjectOf(forest)), forest.name + " has lost a write");
  }
}

}  // namespace Simulation
