#include <kiv/core/Exception.h>

#include <cstdio>

namespace Kiv {

const char* Exception::what() const noexcept { return text_.c_str(); }

void throwRangeException(const String8& text) { throw RangeException(text); }
void throwNameInUseException(const String8& text) { throw NameInUseException(text); }
void throwInternalException(const String8& text) { throw InternalException(text); }

String8 currentExceptionText() {
  if (!std::current_exception()) return "no exception";
  try {
    throw;
  } catch (const Exception& exception) {
    return exception.text();
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

void reportFailure(const String8& text) noexcept {
  // The text may hold a NUL, as an entity's name may, and the reason comes after the name.
  flockfile(stderr);
  std::fputs("trafficmodel: ", stderr);
  std::fwrite(text.c_str(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  funlockfile(stderr);
}

}  // namespace Kiv
