// Cuts a model file into tokens.
#pragma once

#include <modelc/Model.h>

#include <string_view>

namespace Modelc {

struct Token {
  enum Kind { name, number, string, symbol, end };

  Kind kind;
  Word word;
  Doc doc;  ///< The `///` lines before it.
};

/// The last token is always `end`. Raises Error.
std::vector<Token> tokenize(std::string_view text, const std::string& file);

}  // namespace Modelc
