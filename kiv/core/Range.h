// The bounds of a value type that wraps one number.
#pragma once

#include <kiv/core/Exception.h>

#include <utility>

namespace Kiv {

template <class Number>
struct Range {
  Number lowest;
  Number highest;
  const char* refusal;

  /// Takes a number of any width, so that it is tested before it is narrowed.
  template <class Wide>
  Number checked(Wide number) const {
    if (std::cmp_less(number, lowest) || std::cmp_greater(number, highest)) {
      throwRangeException(refusal);
    }
    return static_cast<Number>(number);
  }
};

}  // namespace Kiv
