// What modelc says of a mistaken model, and that no text can crash it.

#include <gmock/gmock.h>
#include <modelc/Emit.h>
#include <modelc/Loader.h>

#include <fstream>
#include <random>

namespace {

using Modelc::Loader;

/// Compiles `text` as Main.model. Returns the error's text, or the empty text if there is none.
std::string compile(const std::string& text) {
  // The whole world of a test: `text` becomes Main.model, and the other entries exist only so that
  // it can import them. Loop.model imports Main.model back, Broken.model holds a mistake of its
  // own, and Other.model offers types of a second namespace. Since the positions inside these
  // texts are expected below, moving a line break in one of them changes the messages.
  const std::map<std::string, std::string> files{
      {"Main.model", text},
      {"Loop.model", "namespace L;\nimport \"Main.model\";"},
      {"Broken.model", "namespace B;\nvalue V { x: Nothing; }"},
      {"Other.model",
       "namespace O; entity Free(name) {} entity Member(name) {}"
       "entity Root { member: owned Member[name]; }"},
      {"bexil/Bexil.model", "namespace Bexil; extern value IpAddr from \"bexil/IpAddr.h\";"}};
  // A path outside the map yields nullopt, which the loader must turn into an error at the import,
  // as the case of Absent.model expects. The path is also handed back in the Source, and the
  // messages begin with such a path.
  Loader loader([&](const std::string& path) -> std::optional<Loader::Source> {
    if (!files.contains(path)) return std::nullopt;
    return Loader::Source{path, files.at(path)};
  });
  // Loading and emitting share one try, so a mistake may be found by either stage. The emitted
  // code is dropped, as only the verdict matters. Nothing but Modelc::Error is caught: any other
  // exception leaves this function and fails the test that called it.
  try {
    Modelc::emit(loader.load({"Main.model", {}}));
    return "";
  } catch (const Modelc::Error& error) {
    return error.what();
  }
}

// In each, @ marks where the error must point.
constexpr std::pair<const char*, const char*> mistakes[] = {
    // Spelling and grammar.
    {"entity A { x: U8 @}", "expected ';', found '}'"},
    {"entity A {\n  x: U8;\n@", "expected a name, found the end of the file"},
    {"@struct A {}", "expected 'enum', 'value', 'entity' or 'extern', found 'struct'"},
    {"entity A { x: U8@*; }", "unexpected character"},
    {"entity A { x: String = @\"a\\n\"; }", "a string must end on its line, and has no escapes"},
    {"@/// Joins the next line \\\nentity A {}", "a doc comment cannot end in a backslash"},
    {"entity A { fixed @x: U8[U8]; }", "only a plain value can be fixed, const or derived"},
    {"import @\"Absent.model\";", "cannot read the model file 'Absent.model'"},

    // Names.
    {"entity A { x: @Later; } value Later {}", "unknown type 'Later'"},
    {"enum A { a } value @A {}", "'A' is declared twice"},
    {"enum A { a } enum B { @a }", "'a' is declared twice"},
    {"value @String {}", "the type 'String' exists already"},
    {"value @lower {}", "'lower' must start with a capital letter"},
    {"entity @Ptr {}", "'Ptr' would hide a name that the generated code uses"},
    {"entity @M {}", "'M' would hide a name that the generated code uses"},
    {"entity A { @class: U8; }", "'class' is a C++ keyword"},
    {"entity A { @parent: U8; }", "'parent' needs the name 'parent', which is taken"},
    {"entity A { @kivX: U8; }", "'kivX' starts with 'kiv', as only the framework's names do"},
    {"entity A { x: U8[U8]; @xDel: U8; }", "'xDel' needs the name 'xDel', which is taken"},
    {"entity A { x: U8; } entity B : A { @x: U8; }", "'x' needs the name 'x', which is taken"},

    // Numbers and defaults.
    {"entity A { x: U8 = @256; }", "256 is not a value of the type 'U8'"},
    {"entity A { x: U8 = @010; }", "010 is not a value of the type 'U8'"},
    {"entity A { x: int = @-0x80000000; }", "-0x80000000 is not a value of the type 'int'"},
    {"enum E { a } enum F { b } value V { x: E = @b; }", "b is not a value of the type 'E'"},
    {"entity A { const @x: U8; }", "'x' needs a value"},
    {"enum E { a, b = 2, @c = 2 }", "'c' needs a number above that of the value before it"},
    {"enum E { @a = 1 }", "'a' must be 0, since it is the default"},
    {"value V(value) { @value: U8; range 1 .. 9; }", "'value' has a default outside its range"},
    {"value V(value) { value: U8; range .. 9; } entity A { v: V = @10; }",
     "10 is not a value of the type 'V'"},

    // Constructors and bases.
    {"entity A { fixed @x: U8; }", "'x' is fixed, so it must be a constructor parameter"},
    {"entity A(@x) { x: U8[U8]; }", "'x' is not a stored value of this type"},
    {"entity @A [directory] {}", "'A' must take just a name to be created in a directory"},
    {"entity A(name) {} entity B { @a: owned A = (); }", "'a' takes 1 arguments"},
    {"entity A(name) {} entity B(name) : @A {}", "'A' takes 1 arguments"},
    {"entity A(@x) { x: U8; } entity B : A(1) {}",
     "'x' must be a parameter of B that is passed on"},
    {"entity A { function f(); } entity B : A { override @f; }",
     "'f' is not a virtual function of a base"},
    {"entity A {} entity B : A {} entity C : B {} entity D : C {} entity @E : D {}",
     "'E' is derived too deeply"},

    // What an attribute can hold.
    {"entity A {} entity B { a: @A; }", "'A' is an entity type: say 'ref' or 'owned'"},
    {"entity A { x: owned @U8; }", "'U8' is not an entity type of a model"},
    {"entity A(name) { @a: owned A[name]; }", "'a' cannot hold its own type"},
    {"entity A {} value V { @a: ref A; }", "'a' can only stand in an entity"},
    {"value V [ordered] { @x: bool[U8]; }", "'x' has no order"},

    // Keys.
    {"entity A { x: U8[@double]; }", "'double' cannot be a key: that takes an order and a hash"},
    {"value K [ordered] { function hash(): U32; } entity A { x: U8[@K]; }",
     "'K' cannot be a key: that takes an order and a hash"},
    {"entity A(x) { x: U8; } entity B { a: owned A[@x]; }",
     "'x' is not a fixed constructor parameter of A"},
    {"entity A { x: U8; } entity B { a: ref A[@x]; }", "'x' must be a fixed attribute to be a key"},
    {"entity A(name) {} entity B { a: queue A[@name]; }",
     "'name' must be a U32 to be a queue's key"},
    {"entity A(name, x) { fixed x: U8; } entity B { a: owned A[name]; b: owned @A[x]; }",
     "'A' is keyed by another parameter elsewhere"},
    {"import \"Other.model\"; entity A { x: owned @O::Free[name]; }",
     "'O::Free' must be declared in the file of its collection"},
    {"import \"Other.model\"; entity A(name) : O::Member(name) {} entity B { a: owned @A[name]; }",
     "'A' is related to another type of members"},
};

TEST(ModelMistakes, AreNamedWithTheirPlace) {
  for (const auto& [declarations, complaint] : mistakes) {
    std::string text = std::string("namespace M;\n") + declarations;
    // The first @ is the mark and is taken out before the text is compiled, so the compiler never
    // sees it. A case needs one: without it, find gives npos and erase throws std::out_of_range.
    const size_t place = text.find('@');
    text.erase(place, 1);
    const auto line = 1 + std::ranges::count(text.substr(0, place), '\n');
    // The distance from the last line break before the mark is a column that counts from 1. In
    // "@struct A {}" the mark is at index 13 and the break at 12, which gives column 1. The
    // namespace line ensures that there is a break to find.
    const size_t column = place - text.rfind('\n', place - 1);
    EXPECT_EQ(compile(text), "Main.model:" + std::to_string(line) + ":" + std::to_string(column) +
                                 ": error: " + complaint);
  }
}

// The place is that of the mistake in the imported file, not that of the import in Main.model.
TEST(ModelMistakes, InAnImportNameThatFile) {
  EXPECT_EQ(compile("namespace M; import \"Broken.model\";"),
            "Broken.model:2:14: error: unknown type 'Nothing'");
  // Main.model imports Loop.model, which imports Main.model again. The error points at the second
  // import, since that is the one that closes the circle.
  EXPECT_EQ(compile("namespace M; import \"Loop.model\";"),
            "Loop.model:2:8: error: 'Main.model' imports itself");
}

TEST(ModelMistakes, IncludeAnAttributeThatWouldTakeADerivedTypesId) {
  std::string text = "namespace M; entity A {\n";
  for (int i = 0; i < 128; ++i) text += "a" + std::to_string(i) + ": U8;\n";
  EXPECT_EQ(compile(text + "}"), "");
  EXPECT_EQ(compile(text + "last: U8; }"),
            "Main.model:130:1: error: 'last' is one attribute too many");
}

// Feeds the compiler damaged copies of a valid model. What it answers is left open; it must only
// end with no error or with one that has a place in Main.model.
TEST(ModelMistakes, NeverCrashTheCompiler) {
  std::ifstream file(SOURCE_DIR "/tests/modelc/Unusual.model");
  const std::string model(std::istreambuf_iterator<char>(file), {});
  // The undamaged model has to compile first. Otherwise an early mistake could end every run below
  // before the later stages are reached.
  ASSERT_EQ(compile(model), "");
  // MatchesRegex compares the whole text, and the question mark admits the empty one, because some
  // damaged models are still valid.
  const auto expectVerdict = [](const std::string& text) {
    EXPECT_THAT(compile(text), testing::MatchesRegex("(Main.model:[0-9]+:[0-9]+: error: .+)?"));
  };
  // Steps of 5 cut the text in the middle of words, strings and comments as well as between them,
  // and keep the number of runs down.
  for (size_t length = 0; length < model.size(); length += 5) {
    expectVerdict(model.substr(0, length));
  }

  // A word in the place of another often parses, and so reaches the checker and the emitters.
  std::vector<std::pair<size_t, size_t>> words;
  // A word is a run of letters and digits, kept as its start and length once the character after
  // it is met. "x: U8;" gives (0, 1) and (3, 2). Where two separators meet, end equals start and
  // nothing is added.
  for (size_t end = 0, start = 0; end < model.size(); ++end) {
    if (std::isalnum(model[end])) continue;
    if (end > start) words.emplace_back(start, end - start);
    start = end + 1;
  }
  // The seed is fixed, so a round that fails does so again in the next run.
  std::mt19937 random(1);
  for (int round = 0; round < 1000; ++round) {
    const auto [start, length] = words[random() % words.size()];
    const auto [from, count] = words[random() % words.size()];
    const std::string byte(1, static_cast<char>(random()));
    // Every eighth round, from round 0 on, puts a single random byte in the place of the word, and
    // the others put another word of the model there. The change is made to a copy, so the damage
    // does not pile up and the positions in `words` stay right.
    expectVerdict(
        std::string(model).replace(start, length, round % 8 ? model.substr(from, count) : byte));
  }
}

}  // namespace
