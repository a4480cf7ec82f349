// The id of a switch interface.
#pragma once

#include <kiv/entity/Entity.h>

#include <compare>
#include <iosfwd>

namespace Bexil {

/// Holds any name, such as Ethernet3/1 or Port-Channel7. Ids are ordered by the bytes of their
/// names, and so alike in every process.
class IntfId {
 public:
  /// The empty id, which names no interface.
  IntfId() = default;
  explicit IntfId(Kiv::String8 name) : name_(std::move(name)) {}
  IntfId(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);
  IntfId(Kiv::TextIterator& it, const Kiv::TextIterator& end);

  static Kiv::KivType* _fwkType();

  const Kiv::String8& stringValue() const { return name_; }
  Kiv::U32 hash() const { return name_.hash(); }
  auto operator<=>(const IntfId&) const = default;

 private:
  Kiv::String8 name_;
};

/// The name, in quotes.
Kiv::String8 valueToStrep(const IntfId& id);
std::ostream& operator<<(std::ostream& stream, const IntfId& id);
const Kiv::Ptr<Kiv::NboAttrLog::Out>& operator<<(const Kiv::Ptr<Kiv::NboAttrLog::Out>& out,
                                                 const IntfId& id);

}  // namespace Bexil
