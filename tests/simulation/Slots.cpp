/*
 * Flattens an entity tree into sorted text entries that can be compared, cut out and reported one
 * by one. Both walks build on forEachSlot: membersBelow follows owned entities to list places,
 * while contentsOf recurses through them to record values. Each path begins with its owner's path
 * and ends in a slash, and overlap and takeOut rely on that to recognise a subtree by prefix
 * alone.
 */
#include <simulation/Report.h>
#include <simulation/Slots.h>

#include <algorithm>

namespace Simulation {
namespace {

template <class Visit>
void forEachSlot(const Site& site, Visit visit) {
  GenericIf& object = *site.place.object;
  for (const KivAttr* attribute : storedAttributes(*object.type())) {
    if (!attribute->is(KivAttr::keyed)) {
      visit(Slot{site, attribute, nullptr});
      continue;
    }
    for (auto it = object.attributeIteratorConst(attribute->id()); it; ++it) {
      visit(Slot{site, attribute, it.key()});
    }
  }
}

// A name's padding is told by its length, which keeps paths short, and apart where keys differ in
// that alone.
std::string withoutPadding(std::string text) {
  // With five dots, "n7....." becomes "n7.{5}", and the search goes on behind the brace. A single
  // dot is left as it is.
  for (size_t at = 0; (at = text.find("..", at)) != text.npos;) {
    const size_t length = std::min(text.find_first_not_of('.', at), text.size()) - at;
    const std::string count = "{" + std::to_string(length) + "}";
    text.replace(at + 1, length - 1, count);
    at += 1 + count.size();
  }
  return text;
}

}  // namespace

std::string Slot::path() const {
  const std::string index =
      key ? "[" + withoutPadding(describe(const_cast<GenericIf*>(key.get()))) + "]" : "";
  return site.path + std::string(attribute->name()) + index + "/";
}

Ptr<GenericIf> Slot::value() const {
  GenericIf& object = *site.place.object;
  return key ? object.attributeIteratorKeyConst(attribute->id(), key).obj()
             : read(object, attribute->id());
}

Site subjectOf(const Forest& forest) {
  return {{Kiv::wrap(forest.roots.back()), forest.subject()}, "/"};
}

std::vector<Slot> membersBelow(const Site& site) {
  std::vector<Slot> members;
  const auto add = [&](const Slot& slot) {
    if (slot.holdsMember()) members.push_back(slot);
  };
  forEachSlot(site, add);
  // The list grows while it is walked, so every depth is reached, parents first. member() returns
  // a site of its own, which outlives a reallocation caused by add.
  for (size_t next = 0; next < members.size(); ++next) forEachSlot(members[next].member(), add);
  return members;
}

std::vector<Site> sitesOf(const Forest& forest) {
  std::vector<Site> sites{subjectOf(forest)};
  for (const Slot& slot : membersBelow(sites.front())) sites.push_back(slot.member());
  return sites;
}

bool overlap(const std::string& one, const std::string& other) {
  return one.starts_with(other) || other.starts_with(one);
}

Contents contentsOf(const Site& site) {
  Contents contents{{site.path, describe(read(*site.place.object, Entity::nameId))}};
  forEachSlot(site, [&](const Slot& slot) { contents.merge(contentsOf(slot)); });
  return contents;
}

Contents contentsOf(const Slot& slot) {
  const Ptr<GenericIf> value = slot.value();
  // A null leaves no entry, so an absent value shows up only as a missing path.
  if (!value) return {};
  if (slot.attribute->is(KivAttr::owning)) return contentsOf(slot.member());
  return {{slot.path(), isReference(*slot.attribute) ? describeReferent(value) : describe(value)}};
}

Contents takeOut(Contents& contents, const std::string& path) {
  Contents taken;
  // Sorting puts all paths with this prefix in one run. The iterator must step on before its node
  // is extracted.
  for (auto it = contents.lower_bound(path); it != contents.end() && it->first.starts_with(path);) {
    taken.insert(contents.extract(it++));
  }
  return taken;
}

void requireSame(const Contents& expected, const Contents& found, const std::string& complaint) {
  if (found == expected) return;
  const auto [one, other] = std::ranges::mismatch(expected, found);
  // The smaller path is the one that the other map lacks. If "/b/" is expected where "/c/" is
  // found, "/b/" is reported, with "nothing" found.
  const bool isExpected = other == found.end() || (one != expected.end() && *one < *other);
  const std::string& path = isExpected ? one->first : other->first;
  const auto valueIn = [&](const Contents& contents) {
    return contents.contains(path) ? withoutPadding(contents.at(path)).substr(0, 200) : "nothing";
  };
  fail(complaint + "\nat:       " + path + "\nexpected: " + valueIn(expected) +
       "\nfound:    " + valueIn(found));
}

}  // namespace Simulation
