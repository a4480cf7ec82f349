// The reading side of an attribute log: a cursor over one record's payload, which it does not own.
// Reading past the end raises AttrLogRecordException.
#pragma once

#include <kiv/entity/Entity.h>
#include <kiv/log/NetworkOrder.h>
#include <kiv/log/Record.h>

#include <bit>
#include <string_view>
#include <utility>

namespace Kiv::NboAttrLog {

/// What an entity has received of a value that comes in several records.
struct FlowIn {
  virtual ~FlowIn() = default;
};

/// What a cursor resolves against on its link: an entity id to the entity, and an enumeration's
/// number to a name, which it counts where there is none. The link's demuxer is one.
class Resolver {
 public:
  /// Null if the id names nothing on the link.
  virtual Entity* entityOf(EntityId id) const = 0;
  virtual void unknownEnumsInc(U64 count) = 0;

 protected:
  ~Resolver() = default;
};

class In final : public PtrInterface {
 public:
  /// Without a resolver no entity id resolves.
  explicit In(std::string_view payload = {}, Resolver* resolver = nullptr)
      : payload_(payload), resolver_(resolver) {}

  void payloadIs(std::string_view payload) {
    payload_ = payload;
    position_ = 0;
    namedNothing_ = false;
  }

  /// The offset of the next byte from the payload's first.
  size_t position() const { return position_; }
  size_t unread() const { return payload_.size() - position_; }
  /// Skips forward. An offset behind the position or past the end is refused.
  void skipTo(size_t offset);

  /// What was read since the position was `start`.
  std::string_view bytesFrom(size_t start) const {
    return payload_.substr(start, position_ - start);
  }
  std::string_view nextBytes(size_t count) {
    if (count > unread()) [[unlikely]] {
      throwEndsEarly();
    }
    return {payload_.data() + std::exchange(position_, position_ + count), count};
  }
  template <std::unsigned_integral T>
  T next() {
    return load<T>(nextBytes(sizeof(T)).data());
  }

  U8 nextU8() { return next<U8>(); }
  U16 nextU16() { return next<U16>(); }
  U32 nextU32() { return next<U32>(); }
  U64 nextU64() { return next<U64>(); }
  bool nextbool() { return nextU8() != 0; }
  int nextint() { return static_cast<int>(nextU32()); }
  double nextSeconds() { return std::bit_cast<double>(nextU64()); }
  String8 nextString() { return nextBytes(nextU32()); }

  /// The id as this side names the entity.
  EntityId nextEntityId() {
    const U32 first = nextU32();
    return EntityId(first, nextU32()).mirrored();
  }

  /// Reads a reference. An id that names nothing gives null, which takeNamedNothing() then tells.
  /// An entity of another type raises AttrLogEntityException.
  Entity* nextEntity(const KivType& type);
  template <class T>
  Ptr<T> nextEntity() {
    return static_cast<T*>(nextEntity(*T::_fwkType()));
  }

  /// A cursor whose link has closed resolves no id any more.
  void resolverIs(Resolver* resolver) { resolver_ = resolver; }

  /// True once if a reference that was read since named nothing. Whoever applies the record says
  /// what came of it.
  bool takeNamedNothing() { return std::exchange(namedNothing_, false); }
  bool namedNothing() const { return namedNothing_; }

  /// Notes that a number without a name was taken for an enumeration's value.
  void countUnknownEnum() const;

  /// The next part of a creation record, which must be the given one.
  Ptr<In> nextSection(PayloadSection section);

 private:
  [[noreturn]] static void throwEndsEarly();

  std::string_view payload_;
  size_t position_ = 0;
  Resolver* resolver_;
  bool namedNothing_ = false;
};

/// A record's header and the length of its payload.
struct Frame {
  MsgHeader header;  ///< With the entity id as the sender wrote it.
  U32 length;

  /// `bytes` holds MsgHeader::encodedSize bytes.
  static Frame decode(const char* bytes) {
    return {.header = {.entityId = {load<U32>(bytes + 4), load<U32>(bytes + 8)},
                       .attributeId = static_cast<AttributeId>(load<U32>(bytes + 12)),
                       .variableLength = load<U8>(bytes + 16),
                       .fixedLength = load<U8>(bytes + 17),
                       .elementMark = load<U8>(bytes + 18),
                       .reserved = load<U8>(bytes + 19)},
            .length = load<U32>(bytes)};
  }

  /// False if no writer makes such a header, which means that the record boundaries are lost.
  bool isSound() const {
    return header.reserved == 0 && header.variableLength <= 1 &&
           header.fixedLength == (header.variableLength ? 0 : length) &&
           (header.elementMark == 0 || header.elementMark == MsgHeader::element);
  }
};

}  // namespace Kiv::NboAttrLog
