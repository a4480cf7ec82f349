// An IPv4 address.
#pragma once

#include <kiv/entity/Entity.h>

#include <compare>
#include <iosfwd>

namespace Bexil {

class IpAddr {
 public:
  /// 0.0.0.0.
  IpAddr() = default;
  /// 0x0a000001 is 10.0.0.1.
  explicit IpAddr(Kiv::U32 value) : value_(value) {}
  /// From a dotted quad. Raises RangeException for anything else.
  explicit IpAddr(const Kiv::String8& dottedQuad);
  IpAddr(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);
  /// Reads a dotted quad, quoted or not.
  IpAddr(Kiv::TextIterator& it, const Kiv::TextIterator& end);

  static Kiv::KivType* _fwkType();

  Kiv::U32 value() const { return value_; }
  Kiv::String8 stringValue() const;
  Kiv::U32 hash() const;
  auto operator<=>(const IpAddr&) const = default;

 private:
  Kiv::U32 value_ = 0;
};

/// The dotted quad, in quotes.
Kiv::String8 valueToStrep(const IpAddr& address);
std::ostream& operator<<(std::ostream& stream, const IpAddr& address);
const Kiv::Ptr<Kiv::NboAttrLog::Out>& operator<<(const Kiv::Ptr<Kiv::NboAttrLog::Out>& out,
                                                 IpAddr address);

}  // namespace Bexil
