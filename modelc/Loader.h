// Reads, parses and checks model files, each after the files that it imports.
#pragma once

#include <modelc/Model.h>

#include <functional>
#include <map>

namespace Modelc {

/// Owns the modules that it has loaded.
class Loader {
 public:
  struct Source {
    std::string file;
    std::string text;
  };
  /// Given a path as an import names it.
  using Find = std::function<std::optional<Source>(const std::string& path)>;

  explicit Loader(Find find) : find_(std::move(find)) {}

  /// Raises Error.
  const Module& load(const Word& path);
  /// Every file that was read.
  const std::vector<std::string>& files() const { return files_; }

 private:
  struct Entry {
    Module module;
    bool isChecked = false;
  };

  Find find_;
  std::map<std::string, Entry> modules_;
  std::vector<std::string> files_;
};

}  // namespace Modelc
