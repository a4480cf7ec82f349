// modelc: compiles a model file to C++.
//
//     modelc OUTPUT_DIR area/Name.model SEARCH_DIR...
//
// The model and its imports are looked for in the search directories. Besides the C++ it writes
// OUTPUT_DIR/area/Name.d, which tells the build which model files were read.

#include <modelc/Emit.h>
#include <modelc/Loader.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>

namespace {

namespace fs = std::filesystem;
using Modelc::Loader;

// The directories are tried in the order given, and the first that has the file wins.
std::optional<Loader::Source> findSource(std::span<char*> directories, const std::string& path) {
  for (const char* directory : directories) {
    const fs::path file = fs::path(directory) / path;
    std::error_code ignored;
    std::ifstream stream(file, std::ios::binary);
    // With an error code, is_regular_file gives false for a missing path instead of throwing, and
    // the search goes on.
    if (!fs::is_regular_file(file, ignored) || !stream) continue;
    return Loader::Source{file.string(), {std::istreambuf_iterator<char>(stream), {}}};
  }
  return std::nullopt;
}

void writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream stream(file, std::ios::binary);
  stream << text;
  // Closing flushes what is still buffered, so the test after it also catches a write that fails
  // late, as well as a failed open.
  stream.close();
  if (!stream) throw std::runtime_error("cannot write " + file.string());
}

std::string escapedForMake(const std::string& path) {
  std::string text;
  for (const char c : path) {
    if (c == ' ' || c == '#') text += '\\';
    if (c == '$') text += '$';
    text += c;
  }
  return text;
}

void compile(const fs::path& output, const std::string& model, std::span<char*> directories) {
  Loader loader([&](const std::string& path) { return findSource(directories, path); });
  // The model's name also serves as the file of its location, as no source line asked for it.
  const Modelc::Module& module = loader.load({model, {model}});
  for (const auto& [path, text] : Modelc::emit(module)) writeFile(output / path, text);

  std::string rule = escapedForMake(output / (module.path + ".h")) + ":";
  for (const std::string& file : loader.files()) rule += " " + escapedForMake(file);
  // Written last, so a failure in compiling or in writing the C++ leaves no new rule behind.
  writeFile(output / (module.path + ".d"), rule + "\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::span arguments(argv, argc);
  // The program's own name counts as one of the four, so at least one search directory is
  // required.
  if (arguments.size() < 4) {
    std::cerr << "usage: modelc OUTPUT_DIR area/Name.model SEARCH_DIR...\n";
    return 2;
  }
  try {
    compile(arguments[1], arguments[2], arguments.subspan(3));
    return 0;
  } catch (const Modelc::Error& error) {
    // Error is caught before its base class, and its text already starts with the position, so it
    // gets no prefix.
    std::cerr << error.what() << '\n';
  } catch (const std::exception& error) {
    std::cerr << "modelc: error: " << error.what() << '\n';
  }
  return 1;
}
