/*
 * Builds the texts of omissions and takes them apart again by their punctuation alone.
 * countLeftOut() and omissionNaming() let readOmission() do the parsing, and locate the parts
 * through the view into their own text that it returns. The counts by reason gather in the
 * caller's map, which leftOutTexts() turns into texts.
 */
#include <kiv/log/OmissionText.h>

#include <algorithm>
#include <string>

namespace Kiv::NboAttrLog {
namespace {

constexpr std::string_view toldBackPrefix = "it went no further: ";
constexpr size_t longestKey = 200;  // As long as a name in a path.

// The attribute, and for an entry its key, ahead of the reason. A key may hold ": " too.
String8 placeNamedBy(std::string_view named) {
  const size_t key = named.find('[');
  const size_t reason = named.find(": ");
  // Without a '[' key is npos, and one within the reason comes after the first ": ", so neither
  // passes for a key. In foo['a: b']: why, the '[' at 3 precedes the ": " at 6.
  if (key < reason) {
    const size_t keyEnd = named.find("]: ", key);
    return named.substr(0, keyEnd == named.npos ? named.size() : keyEnd + 1);
  }
  return named.substr(0, reason);
}

}  // namespace

String8 entryPlace(std::string_view printedKey) {
  return "[" + std::string(printedKey.substr(0, longestKey)) + "]";
}

String8 omissionText(std::string_view subject, std::string_view printedKey,
                     std::string_view reason) {
  std::string text(subject);
  if (!printedKey.empty()) text += entryPlace(printedKey).view();
  text += ": ";
  text += reason;
  return text;
}

String8 omissionToldBack(const String8& text) {
  // The prefix stands at most once, however many relays tell it back: readOmission() strips only
  // one.
  if (text.view().starts_with(toldBackPrefix)) return text;
  return std::string(toldBackPrefix) + std::string(text.view());
}

void countLeftOut(LeftOutOmissions& leftOut, std::string_view text) {
  // A peer's texts may give any reasons, so only a few are kept: the log itself gives fewer.
  constexpr size_t maxReasons = 8;
  std::string reason;
  const OmissionNames names = readOmission(text);
  if (!names.subject.empty()) {
    // The subject is a view into text, so its address gives its offset. For '/a', foo: why this is
    // 0 + 4 + 2 + 3 = 9, where the ": " stands.
    const size_t placeEnd = static_cast<size_t>(names.subject.data() - text.data()) +
                            names.subject.size() + 2 + names.place.size();
    if (text.substr(placeEnd, 2) == ": ") {
      if (names.isToldBack) reason = toldBackPrefix;
      reason += text.substr(placeEnd + 2);
    }
  }
  // A reason that is in the map already goes on being counted when the map is full; only a new one
  // joins the empty reason.
  if (!reason.empty() && !leftOut.contains(reason) && leftOut.size() >= maxReasons) reason.clear();
  ++leftOut[reason];
}

std::vector<String8> leftOutTexts(const LeftOutOmissions& leftOut) {
  const auto counted = [](size_t count) {
    return std::to_string(count) + " more changes could not be sent, while this side did not read";
  };
  std::vector<String8> texts;
  for (const auto& [reason, count] : leftOut) {
    // The empty reason sorts first in the map, so it is passed over here to come last.
    if (reason.empty()) continue;
    const bool isToldBack = reason.starts_with(toldBackPrefix);
    const std::string_view why =
        std::string_view(reason).substr(isToldBack ? toldBackPrefix.size() : 0);
    texts.emplace_back((isToldBack ? std::string(toldBackPrefix) : std::string()) + counted(count) +
                       ", each for this reason: " + std::string(why));
  }
  if (const auto plain = leftOut.find(std::string()); plain != leftOut.end()) {
    texts.emplace_back(counted(plain->second));
  }
  return texts;
}

OmissionNames readOmission(std::string_view text) {
  OmissionNames names;
  if (text.starts_with(toldBackPrefix)) {
    names.isToldBack = true;
    text.remove_prefix(toldBackPrefix.size());
  }
  if (!text.starts_with('\'')) return names;
  // The path is quoted as valueToStrep() quotes: a quote within it stands behind a backslash.
  size_t end = 1;
  for (; end < text.size() && text[end] != '\''; ++end) {
    // A backslash at the very end takes end past the size, which the test below catches before
    // substr() could throw.
    if (text[end] == '\\') ++end;
  }
  if (end >= text.size() || text.substr(end + 1, 2) != ", ") return names;
  names.subject = text.substr(0, end + 1);
  names.place = placeNamedBy(text.substr(end + 3));
  return names;
}

String8 omissionNaming(std::string_view text, std::string_view subject) {
  const OmissionNames names = readOmission(text);
  if (names.subject.empty()) return text;
  const auto start = static_cast<size_t>(names.subject.data() - text.data());
  std::string named(text.substr(0, start));
  named += subject;
  named += text.substr(start + names.subject.size());
  return named;
}

bool subjectIsAtOrBelow(std::string_view subject, std::string_view top) {
  if (top.empty()) return false;
  const std::string_view open = top.substr(0, top.size() - 1);  // Less its closing quote.
  if (!subject.starts_with(open) || subject.size() <= open.size()) return false;
  // Below a top of '/a', '/a/b' goes on with a slash and '/a' has the same length, but '/ab' does
  // neither.
  return subject[open.size()] == '/' || subject.size() == top.size();
}

}  // namespace Kiv::NboAttrLog
