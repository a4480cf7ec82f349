/*
 * Gives an interface id its runtime type and its text and stream forms, all of which go through
 * the one string that it holds.
 */
#include <bexil/IntfId.h>
#include <kiv/reflect/ValueGenericIf.h>
#include <runtime/catalogue/Codec.h>

#include <ostream>

namespace Bexil {
namespace {

// Calling _fwkType while the program loads creates the type even if no other code asks for it.
[[maybe_unused]] const Kiv::KivType* const boundAtLoad = IntfId::_fwkType();

}  // namespace

IntfId::IntfId(Kiv::NboAttrLog::In* in, Kiv::StreamBogon) { Runtime::readFields(in, name_); }

IntfId::IntfId(Kiv::TextIterator& it, const Kiv::TextIterator& end)
    : name_(Kiv::readText<Kiv::String8>(it, end)) {}

Kiv::KivType* IntfId::_fwkType() {
  // The static local makes newValueType run once, whoever calls first.
  static Kiv::KivType* const type = Kiv::newValueType<IntfId>("IntfId", "Bexil::IntfId");
  return type;
}

Kiv::String8 valueToStrep(const IntfId& id) { return Kiv::valueToStrep(id.stringValue()); }

std::ostream& operator<<(std::ostream& stream, const IntfId& id) {
  return stream << id.stringValue();
}

const Kiv::Ptr<Kiv::NboAttrLog::Out>& operator<<(const Kiv::Ptr<Kiv::NboAttrLog::Out>& out,
                                                 const IntfId& id) {
  return out << id.stringValue();
}

}  // namespace Bexil
