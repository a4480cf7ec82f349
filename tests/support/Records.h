// The attribute log's bytes as records, and records made by hand. This follows
// docs/attribute-log.md and uses none of the library's encoding, so that each checks the other.
#pragma once

#include <kiv/log/In.h>
#include <kiv/log/Link.h>
#include <kiv/log/StreamAdapter.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Support {

/// Builds a payload: `Payload().text("Ethernet1").u32(2)`.
struct Payload {
  Payload& u8(Kiv::U8 value) { return number(value, 1); }
  Payload& u16(Kiv::U16 value) { return number(value, 2); }
  Payload& u32(Kiv::U32 value) { return number(value, 4); }
  Payload& u64(Kiv::U64 value) { return number(value, 8); }
  /// A string that is written whole.
  Payload& text(std::string_view value) { return u32(value.size()).raw(value); }
  /// An entity's own id. A reference to it is u64(id.value()).
  Payload& id(Kiv::EntityId value) { return u32(value.first()).u32(value.second()); }
  Payload& piece(std::string_view value, bool first = true, bool last = true) {
    return u8(first | last << 1).raw(value);
  }
  Payload& section(Kiv::U8 kind, const Payload& content) { return u8(kind).text(content.bytes); }
  Payload& raw(std::string_view value) {
    bytes += value;
    return *this;
  }
  Payload& number(Kiv::U64 value, int size) {
    while (size-- > 0) bytes += static_cast<char>(value >> 8 * size);
    return *this;
  }

  std::string bytes;
};

/// Reads a payload from its start; throws std::out_of_range at its end.
struct PayloadReader {
  Kiv::U8 u8() { return number(1); }
  Kiv::U16 u16() { return number(2); }
  Kiv::U32 u32() { return number(4); }
  Kiv::U64 u64() { return number(8); }
  std::string text() { return raw(u32()); }
  Kiv::EntityId id() {
    const Kiv::U32 first = u32();
    return {first, u32()};
  }
  std::string raw(size_t size) {
    if (size > rest.size()) throw std::out_of_range("the bytes end early");
    return std::string(std::exchange(rest, rest.substr(size)).substr(0, size));
  }
  Kiv::U64 number(int size) {
    Kiv::U64 value = 0;
    for (const unsigned char byte : raw(size)) value = value << 8 | byte;
    return value;
  }

  std::string_view rest;
};

struct Record {
  using MsgHeader = Kiv::NboAttrLog::MsgHeader;
  using Marker = Kiv::StreamAdapter::AttrTransactionType;

  static Record variable(Kiv::EntityId entity, Kiv::AttributeId id, const Payload& payload = {}) {
    return {{entity, id}, payload.bytes};
  }
  static Record fixed(Kiv::EntityId entity, Kiv::AttributeId id, const Payload& payload = {}) {
    return {{entity, id, 0, static_cast<Kiv::U32>(payload.bytes.size())}, payload.bytes};
  }
  /// Creates a member or a single child from `arguments`.
  static Record element(Kiv::EntityId parent, Kiv::AttributeId id, Payload arguments,
                        Kiv::EntityId child) {
    return {{parent, id, 1, 0, 151}, arguments.id(child).bytes};
  }
  static Record marker(Kiv::EntityId entity, Kiv::AttributeId id, Marker type) {
    return variable(entity, 137, Payload().u32(id).u32(static_cast<Kiv::U32>(type)).u32(0));
  }
  static Record syncMode(Kiv::EntityId entity, Kiv::StreamAdapter::SyncMode mode) {
    return variable(entity, 135, Payload().u32(static_cast<Kiv::U32>(mode)));
  }
  /// A record to the connection itself.
  static Record control(Kiv::AttributeId id, const Payload& payload) {
    return variable({1, 0}, id, payload);
  }

  Kiv::AttributeId id() const { return header.attributeId; }
  PayloadReader read() const { return {payload}; }
  std::string bytes() const {
    Payload all;
    all.u32(payload.size()).id(header.entityId).u32(header.attributeId);
    all.u8(header.variableLength).u8(header.fixedLength).u8(header.elementMark).u8(header.reserved);
    return all.raw(payload).bytes;
  }

  bool operator==(const Record&) const = default;

  MsgHeader header;  ///< With the entity id as the sender names it.
  std::string payload;
};

using Records = std::vector<Record>;

inline std::ostream& operator<<(std::ostream& out, const Record& record) {
  const auto& header = record.header;
  return out << "{entity " << header.entityId.value() << ", id " << header.attributeId << ", "
             << +header.variableLength << '/' << header.fixedLength << '/' << header.elementMark
             << ", " << record.payload.size() << " bytes "
             << Kiv::valueToStrep(std::string_view(record.payload).substr(0, 60)).view() << '}';
}

/// Throws std::out_of_range unless the bytes are whole records.
inline Records decode(std::string_view bytes) {
  Records records;
  for (PayloadReader in{bytes}; !in.rest.empty();) {
    const Kiv::U32 length = in.u32();
    records.push_back(
        {{in.id(), static_cast<Kiv::AttributeId>(in.u32()), in.u8(), in.u8(), in.u8(), in.u8()},
         in.raw(length)});
  }
  return records;
}

inline std::string encode(const Records& records) {
  std::string bytes;
  for (const Record& record : records) bytes += record.bytes();
  return bytes;
}

/// The entity's id as `link` writes it. Its peer writes `idOn(link, entity).mirrored()`.
inline Kiv::EntityId idOn(const Kiv::NboAttrLog::Link& link, const Kiv::Entity& entity) {
  return entity.entityId(link.out());
}

}  // namespace Support
