// Any text is refused with a RangeException, or gives a value whose own text parses to the same.

#include <fuzz/Host.h>
#include <fuzz/Texts.h>

using namespace Fuzz;

extern "C" int LLVMFuzzerTestOneInput(const U8* data, size_t size) {
  static const auto types = parsedTypes();
  static const auto entities = fillDirectory();
  if (size == 0) return 0;
  const Kiv::KivType& type = *types[data[0] % types.size()];
  const Kiv::String8 text = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);

  Ptr<Kiv::GenericIf> parsed;
  try {
    parsed = type.genericIf(text, false);
  } catch (const Kiv::RangeException&) {
    return 0;
  }
  const Kiv::String8 printed = parsed->strRep();
  if (printed.empty()) return 0;  // A value without fields.
  const auto state = [&](const Ptr<Kiv::GenericIf>& object) {
    return type.isEntity() ? std::string(object->strRep()) : Support::describe(object);
  };
  requireEqual(state(parsed), state(type.genericIf(printed, false)),
               "the value's text parses to another value");
  return 0;
}
