// The framework's exceptions, and the last resort for a failure that has no caller to go to.
#pragma once

#include <kiv/core/String8.h>

#include <exception>

namespace Kiv {

class Exception : public std::exception {
 public:
  explicit Exception(String8 text) : text_(std::move(text)) {}

  const String8& text() const { return text_; }
  const char* what() const noexcept override;

 private:
  String8 text_;
};

/// A bad value, a bad argument, or a text that does not parse.
class RangeException : public Exception {
  using Exception::Exception;
};

/// A key or a name is taken.
class NameInUseException : public Exception {
  using Exception::Exception;
};

/// An operation that the object's present state forbids.
class InternalException : public Exception {
  using Exception::Exception;
};

[[noreturn]] void throwRangeException(const String8& text);
[[noreturn]] void throwNameInUseException(const String8& text);
[[noreturn]] void throwInternalException(const String8& text);

/// The text of the exception being handled, whatever its type.
String8 currentExceptionText();

/// Writes a line to the standard error stream.
void reportFailure(const String8& text) noexcept;

}  // namespace Kiv
