/*
 * Turns a reference to an entity into text and back. Writing climbs from holder to holder until it
 * reaches a directory or the top, then prints the way down. Reading looks the root up from the top
 * directory, then follows attribute names and keys down from it, advancing the caller's iterator
 * as it goes.
 */
#include <kiv/entity/Dir.h>
#include <kiv/entity/EntityText.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace Kiv {
namespace {

// Reading finds an entity only by the entries and members that hold it, from the top directory.
bool isListed(const Entity& entity) {
  const Entity* top = &entity;
  while (const Ptr<const Entity> holder = top->holder()) top = holder.get();
  return top == &Dir::root();
}

Ptr<Entity> findInDirectories(std::string_view path) {
  Ptr<Entity> found = &Dir::root();
  while (found && !path.empty()) {
    auto* dir = dynamic_cast<Dir*>(found.get());
    if (!dir || path.front() != '/') return nullptr;
    // With no further slash, find() gives npos and substr() clips the count to what is left. From
    // /lab/config this takes lab, and leaves /config for the next round.
    const std::string_view name = path.substr(1, path.find('/', 1) - 1);
    const Dir::Entry* entry = dir->entry(name);
    found = entry ? entry->entity : nullptr;
    path.remove_prefix(1 + name.size());
  }
  return found;
}

String8 readAttributeName(TextIterator& it, const TextIterator& end) {
  const std::string_view text = textBetween(it, end);
  // isalnum() is undefined for negative values, so each character is taken as a U8.
  const auto* const stop =
      std::find_if(text.begin(), text.end(), [](U8 c) { return !std::isalnum(c) && c != '_'; });
  String8 name = text.substr(0, stop - text.begin());
  it += name.size();
  return name;
}

}  // namespace

// The way down is gathered on the way up, as a tree may be deeper than the stack.
String8 entityToStrep(const Entity* entity) {
  if (!entity) return "None";
  std::vector<const Entity*> way;
  const Entity* place = entity;
  for (;;) {
    const Ptr<const Entity> holder = place->holder();
    // The climb ends at an entity that a directory holds, or that nothing holds. Its full name
    // stands for it, so it is not put in the way.
    if (!holder || dynamic_cast<const Dir*>(holder.get())) break;
    way.push_back(place);
    place = holder.get();
  }
  std::string text = isListed(*place) ? "Entity(" : "Unlisted(";
  (text += valueToStrep(place->fullName()).view()) += ')';
  std::reverse(way.begin(), way.end());
  for (const Entity* member : way) {
    const Ptr<const Entity> parent = member->parent();
    (text += '.') += parent->attributeString(member->parentAttrId()).view();
    const String8 key = parent->fwkType()->childKeyText(*member);
    if (!key.empty()) ((text += '[') += key.view()) += ']';
  }
  return text;
}

Ptr<Entity> sequenceToValueOfPtr(TextIterator& it, const TextIterator& end) {
  if (skipString(it, end, " None")) return nullptr;
  const TextIterator start = it;
  needString(it, end, " Entity (");
  Ptr<Entity> entity = findInDirectories(readText<String8>(it, end));
  needString(it, end, " )");
  while (entity && skipString(it, end, ".")) {
    const String8 attribute = readAttributeName(it, end);
    // The iterator goes along, as a key may follow the name. A null result ends the loop with the
    // rest of the text unread.
    entity = entity->fwkType()->findChild(*entity, attribute, it, end);
  }
  if (!entity) throwRangeException("no such entity: " + String8(textBetween(start, it)));
  return entity;
}

void cannotConvert(const Entity& entity, const KivType& wanted) {
  throwRangeException("cannot convert " + entity.fullName() + ", a " +
                      entity.fwkType()->fullName() + ", to " + wanted.fullName());
}

Ptr<Entity> readEntityText(TextIterator& it, const TextIterator& end, const KivType& type) {
  Ptr<Entity> entity = sequenceToValueOfPtr(it, end);
  // A null reference passes for every type. sequenceToValue() casts statically on the strength of
  // this check.
  if (entity && !entity->fwkType()->derivesFrom(&type)) cannotConvert(*entity, type);
  return entity;
}

}  // namespace Kiv
