/*
 * Grows a forest from random choices, walks it, and turns it into text that can be compared.
 * Planting works out from the types alone what the subject's tree can refer to, makes roots that
 * can supply it, and makes the subject last so that its references find them. The walk in
 * everything() underlies both references() and describe(), so its order also fixes the numbers
 * that describe() prints. Two forests count as the same when those texts are equal.
 */
#include <simulation/Forest.h>
#include <simulation/Report.h>

#include <algorithm>
#include <map>

namespace Simulation {
namespace {

// The list is both the result and the queue of types still to expand. The count check keeps types
// that own each other from looping for ever.
std::vector<const KivType*> typesWithin(const KivType& root) {
  std::vector<const KivType*> types{&root};
  // By index, since push_back may reallocate the list during the loop.
  for (size_t next = 0; next < types.size(); ++next) {
    for (const KivAttr* attribute : storedAttributes(*types[next])) {
      if (attribute->is(KivAttr::owning) && std::ranges::count(types, attribute->type()) == 0) {
        types.push_back(attribute->type());
      }
    }
  }
  return types;
}

std::vector<const KivType*> typesReferredTo(const KivType& root) {
  std::vector<const KivType*> types;
  for (const KivType* type : typesWithin(root)) {
    for (const KivAttr* attribute : storedAttributes(*type)) {
      if (isReference(*attribute) && std::ranges::count(types, attribute->type()) == 0) {
        types.push_back(attribute->type());
      }
    }
  }
  return types;
}

// The root types whose trees can hold a `wanted`, and need no referents themselves.
std::vector<KivType*> providersOf(const KivType& wanted) {
  std::vector<KivType*> types = rootTypes();
  std::erase_if(types, [&](const KivType* root) {
    const auto fits = [&](const KivType* type) { return type->derivesFrom(&wanted); };
    return !typesReferredTo(*root).empty() || std::ranges::none_of(typesWithin(*root), fits);
  });
  return types;
}

// `position` may equal the size of the text, when that text is a prefix of the other. In a line
// over 200 characters with the difference at offset 500, this gives the first 100, then the 100
// from offset 450.
std::string lineAround(const std::string& text, size_t position) {
  constexpr size_t reach = 100;
  const size_t start = position == 0 ? 0 : text.rfind('\n', position - 1) + 1;
  const std::string line = text.substr(start, text.find('\n', position + 1) - start);
  if (line.size() <= 2 * reach) return line;
  const size_t offset = position - start;
  return line.substr(0, reach) + " ... " + line.substr(offset - std::min(offset, reach / 2), reach);
}

}  // namespace

void Forest::plant(KivType& subject, Generator& generator) {
  const auto add = [&](KivType& type) {
    step("tree %zu is a %s", roots.size(), type.fullName().c_str());
    roots.push_back(Kiv::unwrap<Ptr<Entity>>(generator.newRoot(type)));
  };
  const auto wanted = typesReferredTo(subject);
  for (const KivType* type : wanted) {
    const auto providers = providersOf(*type);
    if (providers.empty()) fail("no root can hold a " + std::string(type->fullName()));
    // One to six roots for a single wanted type, but one or two for each of several.
    for (U64 count = 1 + generator.below(wanted.size() == 1 ? 6 : 2); count > 0; --count) {
      add(*providers[generator.below(providers.size())]);
    }
  }
  // The subject joins `roots` only once it is made, so meanwhile roots.size() is its own index and
  // the picks come from earlier trees. The providers before it had no references to fill.
  generator.referent = [&](const KivType& type) {
    return pickReferent(type, roots.size(), generator);
  };
  add(subject);
  // The callback refers to this forest and must not outlast the call.
  generator.referent = nullptr;
}

// An entity taken out of its tree climbs to a top that is no root here, and so is not held.
bool Forest::holds(const Entity& entity) const {
  const Entity* top = &entity;
  while (top->parent()) top = top->parent().get();
  return std::ranges::any_of(roots, [&](const Ptr<Entity>& root) { return root == top; });
}

std::vector<Place> Forest::everything() const {
  std::vector<Place> places;
  for (size_t tree = 0; tree < roots.size(); ++tree) {
    // A null root is skipped but keeps its index, so tree numbers still match `roots`.
    if (!roots[tree]) continue;
    for (const auto& object : subtree(Kiv::wrap(roots[tree]))) places.push_back({object, tree});
  }
  return places;
}

std::vector<Reference> Forest::references() const {
  std::vector<Reference> found;
  // A lone tree has no earlier one to refer to.
  if (roots.size() == 1) return found;
  for (const Place& place : everything()) {
    for (const KivAttr* attribute : storedAttributes(*place.object->type())) {
      if (!isReference(*attribute)) continue;
      const auto add = [&](const Ptr<const GenericIf>& key, const Ptr<GenericIf>& to) {
        if (to) found.push_back({place, attribute, key, Kiv::unwrap<Ptr<Entity>>(to)});
      };
      if (!attribute->is(KivAttr::keyed)) {
        add(nullptr, read(*place.object, attribute->id()));
        continue;
      }
      for (auto it = place.object->attributeIteratorConst(attribute->id()); it; ++it) {
        add(it.key(), it.obj());
      }
    }
  }
  return found;
}

// Walks down from the root, which must not be null, with a one in three chance of stopping before
// each step. An unset member ends the walk at its parent.
Place Forest::pick(size_t tree, Generator& generator) const {
  Ptr<GenericIf> object = Kiv::wrap(roots[tree]);
  while (!generator.oneIn(3)) {
    auto owning = storedAttributes(*object->type());
    std::erase_if(owning, [](const KivAttr* attribute) { return !attribute->is(KivAttr::owning); });
    if (owning.empty()) break;
    const KivAttr& attribute = *owning[generator.below(owning.size())];
    const Ptr<GenericIf> child = attribute.is(KivAttr::keyed)
                                     ? generator.entry(*object, attribute).obj()
                                     : read(*object, attribute.id());
    if (!child) break;
    object = child;
  }
  return {object, tree};
}

Ptr<GenericIf> Forest::pickReferent(const KivType& type, size_t tree, Generator& generator) const {
  if (tree == 0 || generator.oneIn(10)) return nullptr;
  // Picks blindly and keeps the first that fits, so null can also mean that 30 tries found none.
  for (int attempt = 0; attempt < 30; ++attempt) {
    const Place place = pick(generator.below(tree), generator);
    if (place.object->type()->derivesFrom(&type)) return place.object;
  }
  return nullptr;
}

std::string Forest::describe() const {
  std::string text;
  for (const Ptr<Entity>& root : roots) text += (root ? Support::describe(*root) : "none") + "\n";

  const auto all = references();
  if (all.empty()) return text;
  // Addresses differ between replicas, so a referent is named by its position in the walk, from 0.
  std::map<const Entity*, size_t> numbers;
  for (const Place& place : everything()) numbers.emplace(&place.entity(), numbers.size());
  for (const Reference& reference : all) {
    const auto number = numbers.find(reference.to.get());
    text += std::string(reference.attribute->name()) + " leads to " +
            (number == numbers.end() ? "a stranger" : std::to_string(number->second)) + "\n";
  }
  return text;
}

void requireSame(const std::string& expected, const Forest& forest, const std::string& complaint) {
  const std::string found = forest.describe();
  if (found == expected) return;
  const size_t position = std::ranges::mismatch(expected, found).in1 - expected.begin();
  fail(forest.name + " " + complaint + "\nexpected: " + lineAround(expected, position) +
       "\nfound:    " + lineAround(found, position));
}

}  // namespace Simulation
