// The text of an omission, the one record that tells a peer of a change that could not be sent to
// it. The record carries the text alone, so a relay that keeps or passes one on learns what it
// names by taking the text apart here, where it is made.
//
//   'path', foo: why               a scalar, a string or a collection of the entity at that path
//   'path', foo['key']: why        one entry, its key cut as names in a path are
//   it went no further: <either>   told back by a relay that could not pass the change onward
//   N more changes could not ...   stands for those that a peer which did not read was not told,
//                                  each for the reason that it ends with, if they shared one
//
// The path is the entity's brief name, quoted, as every error of the link names an entity. One that
// a relay tells back means that the replica which hears it holds the value: only the replicas
// beyond that relay lack it.
#pragma once

#include <kiv/core/String8.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Kiv::NboAttrLog {

/// `['key']` after an attribute: the printed key, cut as names are.
String8 entryPlace(std::string_view printedKey);

/// `subject` names the entity and the attribute, as errors do; `printedKey` is empty for an
/// attribute without keys.
String8 omissionText(std::string_view subject, std::string_view printedKey,
                     std::string_view reason);

/// The same omission, told back by a relay that could not pass it onward.
String8 omissionToldBack(const String8& text);

/// The omissions that were not told one by one, while the peer did not read: how many gave each
/// reason, told back or not, so that the peer's host still knows what they were. The empty reason
/// counts those of no reason that the text shows, and of any reason beyond the first few.
using LeftOutOmissions = std::map<std::string, size_t>;
void countLeftOut(LeftOutOmissions& leftOut, std::string_view text);
/// The texts that stand for them, one for each reason, the one without a reason last.
std::vector<String8> leftOutTexts(const LeftOutOmissions& leftOut);

struct OmissionNames {
  bool isToldBack = false;
  /// The quoted path, as valueToStrep() prints the entity's brief name; empty if the text names
  /// no entity.
  std::string_view subject;
  String8 place;  ///< `foo`, or `foo['key']`.
};
/// What a text names; a view into it.
OmissionNames readOmission(std::string_view text);

/// The same text, with the entity that it names named by `subject`, a quoted path: as the side that
/// reads it knows the entity. A text that names none is returned as it is.
String8 omissionNaming(std::string_view text, std::string_view subject);

/// True if the quoted path `subject` is that of `top`'s, quoted too, or lies below it.
bool subjectIsAtOrBelow(std::string_view subject, std::string_view top);

}  // namespace Kiv::NboAttrLog
