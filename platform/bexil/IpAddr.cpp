/*
 * Turns dotted text into one 32-bit number and back, with the first part in the highest byte. Both
 * text constructors end in parseDottedQuad, which either returns a whole address or throws. The
 * stream constructor and the log's output operator exchange the bare number, while printing and
 * quoting go through stringValue().
 */
#include <bexil/IpAddr.h>
#include <kiv/reflect/ValueGenericIf.h>
#include <runtime/catalogue/Codec.h>

#include <charconv>
#include <ostream>

namespace Bexil {
namespace {

Kiv::U32 parseDottedQuad(std::string_view text) {
  const char* next = text.data();
  const char* const end = next + text.size();
  Kiv::U32 address = 0;
  bool isSound = true;
  for (int part = 0; part < 4 && isSound; ++part) {
    isSound = part == 0 || (next != end && *next++ == '.');
    Kiv::U8 byte = 0;
    // A part above 255 or without a digit comes back as an error in ec, so 256 fails here. Once ec
    // is clear, at least one digit was read, and *next may be looked at.
    const auto result = std::from_chars(next, end, byte);
    // Elsewhere a leading zero means octal, so it is not guessed at here.
    isSound = isSound && result.ec == std::errc() && (*next != '0' || result.ptr == next + 1);
    next = result.ptr;
    address = address << 8 | byte;
  }
  // Text left over is refused as well: 1.2.3.4.5 has four sound parts, but next stops at the last
  // dot.
  if (!isSound || next != end) {
    Kiv::throwRangeException(Kiv::valueToStrep(text) + " is not an IP address");
  }
  return address;
}

Kiv::String8 readDottedQuad(Kiv::TextIterator& it, const Kiv::TextIterator& end) {
  Kiv::needString(it, end, " ");
  const std::string_view rest = Kiv::textBetween(it, end);
  Kiv::String8 bare = rest.substr(0, rest.find_first_not_of("0123456789."));
  // Text that starts with neither a digit nor a dot, such as a quote, is left to readText.
  if (bare.empty()) return Kiv::readText<Kiv::String8>(it, end);
  it += bare.size();
  return bare;
}

[[maybe_unused]] const Kiv::KivType* const boundAtLoad = IpAddr::_fwkType();

}  // namespace

IpAddr::IpAddr(const Kiv::String8& dottedQuad) : value_(parseDottedQuad(dottedQuad)) {}

IpAddr::IpAddr(Kiv::NboAttrLog::In* in, Kiv::StreamBogon) { Runtime::readFields(in, value_); }

IpAddr::IpAddr(Kiv::TextIterator& it, const Kiv::TextIterator& end)
    : IpAddr(readDottedQuad(it, end)) {}

Kiv::KivType* IpAddr::_fwkType() {
  static Kiv::KivType* const type = Kiv::newValueType<IpAddr>("IpAddr", "Bexil::IpAddr");
  return type;
}

Kiv::String8 IpAddr::stringValue() const {
  return Kiv::format("%u.%u.%u.%u", value_ >> 24, value_ >> 16 & 0xff, value_ >> 8 & 0xff,
                     value_ & 0xff);
}

// Mixed, because keys combine addresses by XOR, and neighbouring ones would cancel out.
Kiv::U32 IpAddr::hash() const {
  char bytes[sizeof value_];
  Kiv::NboAttrLog::store(bytes, value_);
  return Kiv::murmurHash3({bytes, sizeof bytes});
}

Kiv::String8 valueToStrep(const IpAddr& address) {
  return Kiv::valueToStrep(address.stringValue());
}

std::ostream& operator<<(std::ostream& stream, const IpAddr& address) {
  return stream << address.stringValue();
}

const Kiv::Ptr<Kiv::NboAttrLog::Out>& operator<<(const Kiv::Ptr<Kiv::NboAttrLog::Out>& out,
                                                 IpAddr address) {
  return out << address.value();
}

}  // namespace Bexil
