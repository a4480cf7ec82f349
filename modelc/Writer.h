// Builds an indented C++ file.
#pragma once

#include <modelc/Model.h>

#include <sstream>

namespace Modelc {

class Writer {
 public:
  /// One line from its pieces, folded after a comma if it is long.
  template <class... Pieces>
  void line(const Pieces&... pieces) {
    std::ostringstream joined;
    (joined << ... << pieces);
    put(joined.str());
  }
  /// A line that ends in "{", and after it one more level.
  template <class... Pieces>
  void open(const Pieces&... pieces) {
    line(pieces..., " {");
    ++depth_;
  }
  void close(const std::string& after = "");
  /// "public" and the like.
  void access(const std::string& word);
  /// Never two in a row, and none at the start of a block.
  void blank();
  void doc(const Doc& lines);

  /// Starts a generated file: what it is, and its includes.
  void prologue(const Module& module, const std::string& subject, bool isHeader,
                const std::vector<std::string>& includes);
  /// Ends it, and gives its text.
  std::string epilogue(const Module& module);

 private:
  void put(std::string text);

  std::string text_;
  size_t depth_ = 0;
};

}  // namespace Modelc
