// The vocabulary of the attribute log: entity ids, record headers, limits and exceptions.
// docs/attribute-log.md gives the bytes.
#pragma once

#include <kiv/core/Exception.h>
#include <kiv/core/String8.h>

#include <climits>
#include <cstddef>

namespace Kiv {

/// Names an entity on one link. Each side numbers the entities that it sends first, and
/// never uses a number twice.
class EntityId {
 public:
  constexpr EntityId() = default;
  constexpr explicit EntityId(U64 value) : value_(value) {}
  constexpr EntityId(U32 first, U32 second) : value_(U64{second} << 32 | first) {}

  /// The id for one of this side's numbers, which start at 1.
  static constexpr EntityId local(U64 number) { return EntityId(number << flagBits | valid); }

  constexpr U64 value() const { return value_; }
  constexpr U32 first() const { return static_cast<U32>(value_); }
  constexpr U32 second() const { return static_cast<U32>(value_ >> 32); }
  constexpr U64 number() const { return value_ >> flagBits; }
  constexpr bool namesEntity() const { return (value_ & valid) && number() != 0; }
  constexpr bool isPeers() const { return namesEntity() && (value_ & numberedByPeer); }
  /// The same entity as the other side names it.
  constexpr EntityId mirrored() const {
    return namesEntity() ? EntityId(value_ ^ numberedByPeer) : *this;
  }

  constexpr auto operator<=>(const EntityId&) const = default;

 private:
  static constexpr U64 valid = 0x1;
  static constexpr U64 numberedByPeer = 0x2;
  static constexpr int flagBits = 2;

  U64 value_ = 0;
};

/// The full name of a type, as a creation record carries it.
struct TypeId {
  String8 fullName;
};

/// A record cannot be written, or does not hold what its header promises.
class AttrLogRecordException : public Exception {
  using Exception::Exception;
};

/// A record names an entity that cannot stand where it is put.
class AttrLogEntityException : public Exception {
  using Exception::Exception;
};

/// A record would refer to an entity that is not on the link yet.
class EntityIdUnavailableException : public Exception {
  using Exception::Exception;
};

/// A replica that is mounted read-only was changed locally.
class ReadOnlyException : public Exception {
  using Exception::Exception;
};

namespace NboAttrLog {

/// The entity id of the records that concern the connection itself.
constexpr EntityId connectionId{1, 0};

/// The attribute ids of the framework's own records.
namespace RecordId {
enum : AttributeId {
  // To connectionId.
  mountRequest = 128,
  mountAccepted = 129,
  mountRefused = 130,
  unmount = 131,
  unmounted = 132,
  omission = 133,
  mountEnded = 134,
  creation = 136,
  // To an entity.
  syncMode = 135,
  marker = 137,
  answered = 138,
  wrapped = 144,
};
}  // namespace RecordId

struct MsgHeader {
  static constexpr size_t encodedSize = 20;
  /// The elementMark of a record that creates a member or a single child.
  static constexpr U32 element = 151;

  EntityId entityId;
  AttributeId attributeId = 0;  ///< Negated for a removal.
  U8 variableLength = 1;
  U32 fixedLength = 0;
  U32 elementMark = 0;
  U8 reserved = 0;

  bool operator==(const MsgHeader&) const = default;
};

/// The attribute that a record's id names, be it a removal or not. A peer may send any id.
constexpr AttributeId attributeOfRecord(AttributeId id) {
  return id < 0 && id != INT_MIN ? -id : id;
}

/// The parts of a creation record.
enum class PayloadSection : U8 { types = 1, arguments = 3, entityId = 4 };

/// The bits that precede the characters of a string piece.
namespace PieceFlag {
enum : U8 { first = 0x1, last = 0x2 };
}  // namespace PieceFlag

/// Both sides of a link should use the same sizes.
struct Limits {
  /// Changes are held back, and merge, once less than 32,768 bytes of it are free, and then until
  /// what was held has gone out. At least 49,152.
  size_t bufferSize = size_t{128} * 1024;
  /// The longest payload of one record. At least 32,768.
  size_t maxRecordSize = size_t{16} * 1024 * 1024;
  /// The longest string that is sent in pieces.
  size_t maxTextSize = size_t{16} * 1024 * 1024;
};

}  // namespace NboAttrLog
}  // namespace Kiv
