/*
 * Loads a model and, by recursion, its imports, and keeps the finished modules by path so that a
 * shared import is parsed once.
 */
#include <modelc/Checker.h>
#include <modelc/Loader.h>
#include <modelc/Parser.h>

namespace Modelc {

const Module& Loader::load(const Word& path) {
  constexpr std::string_view extension = ".model";
  const auto [place, isNew] = modules_.try_emplace(path.text);
  auto& [module, isChecked] = place->second;
  if (isChecked) return module;
  // An entry that exists but is unchecked is still being loaded further up the call stack.
  if (!isNew) throw Error(path.at, "'" + path.text + "' imports itself");

  const std::optional<Source> source =
      path.text.ends_with(extension) ? find_(path.text) : std::nullopt;
  if (!source) throw Error(path.at, "cannot read the model file '" + path.text + "'");
  files_.push_back(source->file);
  module.path = path.text.substr(0, path.text.size() - extension.size());
  parse(module, source->text, source->file);
  // References into a std::map survive insertions, so module stays valid here.
  for (const Word& import : module.importPaths) module.imports.push_back(&load(import));
  check(module);
  isChecked = true;
  return module;
}

}  // namespace Modelc
