// The places at which one side of a link answers the other's writes with its own value. The
// publishing side begins to answer a place as it refuses a writing peer's reference there, which
// may cross the peer's next writes; it tells the peer with an *answered* record, and from the
// peer's acknowledgement on it answers each of the peer's records there.
//
// The writes at a place and their answers keep their order on the link. So each side counts: the
// writer its records at the place from its acknowledgement on, and the answerer those that it has
// received. The answerer puts its count ahead of each of its own records at the place, and the
// writer takes such a record only if the count is that of all that it has sent, and it holds no
// write there: any other answers a write that a later one has overtaken. A relay is answered by its
// feed and answers its own writers, each hop for itself, for as long as the feed answers it there:
// as the feed's fact goes, so does the relay's copy, which then goes on counting and numbering, so
// that its writers still know which of its records follows their last write, and answers no more.
//
// A place is an entity id, an attribute and a key as the log carries it, empty for none. This is
// the one room that keeps and forgets the books; the link's demuxer holds it, and it holds no
// entity.
#pragma once

#include <kiv/log/Out.h>
#include <kiv/log/Record.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Kiv {
class StreamAdapter;
}

namespace Kiv::NboAttrLog {

class Answers {
 public:
  struct Place {
    EntityId holder;
    AttributeId attribute = 0;
    std::string_view key = {};  ///< As the log carries it; empty for an attribute without keys.
  };

  /// Why this side answers a place.
  enum class Reason : U8 {
    refused,           ///< It refused a reference of the peer's there.
    answeredUpstream,  ///< It is a relay, whose feed answers it there.
  };

  explicit Answers(Out& out) : out_(out) {}

  bool isEmpty() const { return answering_.empty() && answered_.empty(); }

  // The side that answers: the publishing side.

  /// From now on this side answers the peer's writes at the place, for that reason, and tells the
  /// peer so if it has not before. The books begin once the record is written.
  void beginAnswering(const Place& place, Reason reason);
  bool answers(const Place& place) const {
    const auto found = find(answering_, place);
    return found != answering_.end() && found->second.answers();
  }
  /// Counts a record of the peer's at the place, once the peer has acknowledged that it is answered
  /// there, and returns true if this side answers it. The records before that are not counted.
  bool countReceived(const Place& place);
  /// What became of the peer's acknowledgement that it is answered at a place.
  enum class Acknowledgement : U8 {
    taken,     ///< The first: the peer's records there are counted from it on.
    repeated,  ///< The peer had acknowledged the place already.
    untold,    ///< This side never told the peer that it answers there.
  };
  /// The peer acknowledges that it is answered at the place.
  Acknowledgement acknowledged(const Place& place);
  /// What is owed at the place is an answer, and no change of this side's host; or it is not.
  void answerOwedIs(const Place& place, bool owed);
  bool owesOnlyAnswer(const Place& place) const {
    const auto found = find(answering_, place);
    return found != answering_.end() && found->second.answerOwed;
  }
  /// How many places of that attribute of the holder owe only an answer.
  size_t answersOwed(EntityId holder, AttributeId attribute) const;
  /// Writes, ahead of this side's record at the place, how many of the peer's records it follows,
  /// if this side answers them there.
  void numberRecordAt(const Place& place);

  // The side whose writes are answered: the mounting side.

  /// The peer has said how many of this side's records at the place its next record there follows.
  /// The first time, this side acknowledges it, and counts its records there from then on.
  /// Returns true if that was the first time.
  bool hear(const Place& place, U32 number);
  bool isAnswered(const Place& place) const { return find(answered_, place) != answered_.end(); }
  /// Counts a record of this side's at the place, if the peer answers it there.
  void countSent(const Place& place);
  /// False if the peer's record at the place answers a record of this side's that a later one has
  /// overtaken.
  bool isLatest(const Place& place) const;
  /// True if the peer answers this side at the place, and its answer to this side's last record
  /// there is yet to come.
  bool awaitsAnswer(const Place& place) const {
    const auto found = find(answered_, place);
    return found != answered_.end() && found->second.heard != found->second.writes;
  }

  /// Forgets the holder's places. If the peer answered this side there, answers may still arrive;
  /// and the writers of `adapter`'s entity, the holder's, on other links, are answered there no
  /// more on that account.
  void holderDel(EntityId holder, const StreamAdapter* adapter);
  /// True if records to that id, which names no entity, may be answers that crossed the removal of
  /// its holder, which the peer answered here, or belong to a member whose element record this side
  /// passed over, as it answered a write that a later one had overtaken.
  bool dropsRecordsTo(EntityId holder) const { return dropped_.contains(holder); }
  /// The peer's records to that id, which names no entity here, are dropped from now on.
  void dropRecordsTo(EntityId holder) { dropped_.insert(holder); }
  void clear();

  /// True if a live mount that feeds `holder`, on another link, is answered at that attribute and
  /// key: a relay then answers its own writers there too.
  static bool isAnsweredUpstream(const StreamAdapter& adapter, AttributeId attribute,
                                 std::string_view key) {
    return feedAnswers(adapter, {EntityId(), attribute, key}, &Answers::isAnswered);
  }
  /// True if such a feed's answer to the last write of this side's at that attribute and key is
  /// yet to come: it takes the place of what this side holds there, and ends a wait for that.
  static bool awaitsAnswerUpstream(const StreamAdapter& adapter, AttributeId attribute,
                                   std::string_view key) {
    return feedAnswers(adapter, {EntityId(), attribute, key}, &Answers::awaitsAnswer);
  }
  /// The feed of `adapter` has begun to answer it at that attribute and key, or `answers` is false
  /// and it answers it there no more: each writing peer of the entity, on the other links, is
  /// answered there from now on, or no more on that account.
  static void answerWritersToo(const StreamAdapter& adapter, AttributeId attribute,
                               std::string_view key, bool answers = true);

 private:
  struct Key {
    EntityId holder;
    AttributeId attribute;
    std::string key;
  };
  struct Less {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return std::tie(a.holder, a.attribute) < std::tie(b.holder, b.attribute) ||
             (std::tie(a.holder, a.attribute) == std::tie(b.holder, b.attribute) &&
              std::string_view(a.key) < std::string_view(b.key));
    }
  };
  struct Books {
    /// The writer's records at the place, from its acknowledgement on: those sent, on the writer's
    /// side, and those received, on the answerer's.
    U32 writes = 0;
    /// On the writer's side, how many of them the answerer's next record there follows.
    U32 heard = 0;
    /// On the answerer's side, what is owed there is only an answer.
    bool answerOwed = false;
    /// On the answerer's side, the writer has acknowledged, and its records are counted.
    bool isAcknowledged = false;
    /// On the answerer's side, why it answers: for either reason, or none any more.
    bool hasRefused = false;
    bool isAnsweredUpstream = false;

    bool answers() const { return hasRefused || isAnsweredUpstream; }
  };
  using Map = std::map<Key, Books, Less>;

  static Map::const_iterator find(const Map& map, const Place& place) { return map.find(place); }
  /// True if `test` holds, at the place of `where` but for its holder, on a live feed of the entity
  /// of `adapter`, which is served.
  static bool feedAnswers(const StreamAdapter& adapter, const Place& where,
                          bool (Answers::*test)(const Place&) const);
  void write(const Place& place, U32 number);
  /// Erases the holder's places from `map`, and returns their attributes and keys.
  static std::vector<Key> eraseHolder(Map& map, EntityId holder);

  Out& out_;
  Map answering_;
  Map answered_;
  /// The ids whose records are dropped: the holders that left the link while the peer answered
  /// them, and the members that this side passed over, with what those records brought.
  std::set<EntityId> dropped_;
};

}  // namespace Kiv::NboAttrLog
