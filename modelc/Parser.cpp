/*
 * Turns the tokens of one model file into a Module by recursive descent. Control goes from
 * parseModule to parseType and on to parseMember; types and attributes are added to their lists
 * first and then filled in place. All methods share position_, which only moves forward: peek
 * looks, accept steps over a match, and the expect methods raise Error if the wanted token isn't
 * next. Names are stored as written, and nothing here looks up what they stand for.
 */
#include <modelc/Lexer.h>
#include <modelc/Parser.h>

#include <algorithm>

namespace Modelc {
namespace {

// No word is reserved: one that a colon follows is always an attribute's name.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // The order is fixed: namespace, imports, then types. An import after the first type fails in
  // parseType, which knows no such word.
  void parseModule(Module& module) {
    module.doc = peek().doc;
    expect("namespace");
    module.nameSpace = expectToken(Token::name, "a namespace").text;
    expect(";");
    while (accept("import")) {
      module.importPaths.push_back(expectString());
      expect(";");
    }
    while (peek().kind != Token::end) {
      Type& type = module.types.emplace_back();
      type.nameSpace = module.nameSpace;
      parseType(type);
    }
  }

 private:
  // Past the end it gives the last token again, so looking ahead needs no check. tokens_ must not
  // be empty, and parseModule's loop ends only at a Token::end.
  const Token& peek(size_t ahead = 0) const {
    return tokens_[std::min(position_ + ahead, tokens_.size() - 1)];
  }

  bool accept(std::string_view text) {
    if (peek().word.text != text) return false;
    ++position_;
    return true;
  }

  // `range: U32;` declares an attribute called range, because a colon comes next, while in `range
  // 1..5;` the same word opens a range.
  bool acceptKeyword(std::string_view keyword) {
    return peek(1).word.text != ":" && accept(keyword);
  }

  [[noreturn]] void fail(const std::string& wanted) const {
    const Token& found = peek();
    throw Error(found.word.at,
                "expected " + wanted + ", found " +
                    (found.kind == Token::end ? found.word.text : "'" + found.word.text + "'"));
  }

  void expect(const std::string& text) {
    if (!accept(text)) fail("'" + text + "'");
  }

  Word expectToken(Token::Kind kind, const std::string& wanted) {
    if (peek().kind != kind) fail(wanted);
    return tokens_[position_++].word;
  }

  // Refuses a qualified name such as `A::B`, which expectToken would take. A type's own name must
  // be plain, since fullName puts the namespace in front.
  Word expectName() {
    if (peek().word.text.find(':') != std::string::npos) fail("a plain name");
    return expectToken(Token::name, "a name");
  }

  Word expectString() {
    Word word = expectToken(Token::string, "a string");
    // Only the quotes are cut off; nothing inside them is unescaped.
    word.text = word.text.substr(1, word.text.size() - 2);
    return word;
  }

  // Items with commas between them, and perhaps after the last, up to `close`.
  template <class ParseItem>
  void parseList(const std::string& close, ParseItem parseItem) {
    // Testing for `close` first lets both `()` and `(a, b,)` through: after the last comma the
    // loop comes round and finds the bracket.
    while (!accept(close)) {
      parseItem();
      if (peek().word.text != close) expect(",");
    }
  }

  Literal parseLiteral() {
    const Token::Kind kind = peek().kind;
    if (kind == Token::number) return {Literal::number, expectToken(kind, ""), {}};
    if (kind == Token::string) return {Literal::string, expectToken(kind, ""), {}};
    return {Literal::name, expectToken(Token::name, "a value"), {}};
  }

  std::vector<Literal> parseArguments() {
    std::vector<Literal> arguments;
    parseList(")", [&] { arguments.push_back(parseLiteral()); });
    return arguments;
  }

  TypeUse parseTypeUse() {
    TypeUse use;
    use.isReference = accept("ref");
    use.isConst = use.isReference && accept("const");
    use.word = expectToken(Token::name, "a type");
    return use;
  }

  void parseType(Type& type) {
    type.doc = peek().doc;
    if (accept("enum")) return parseEnum(type);
    if (accept("extern")) return parseExternal(type);
    type.kind = accept("value") ? Type::value : Type::entity;
    if (type.kind == Type::entity && !accept("entity")) {
      fail("'enum', 'value', 'entity' or 'extern'");
    }

    type.name = expectName();
    // Just the names stand here, so each parameter's `use` stays empty until it is resolved.
    if (accept("(")) parseList(")", [&] { type.parameters.push_back({expectName(), {}}); });
    if (type.kind == Type::entity && accept(":")) {
      type.base = TypeUse{expectToken(Token::name, "a base type")};
      if (accept("(")) type.baseArguments = parseArguments();
    }
    if (accept("[")) parseList("]", [&] { parseOption(type); });
    expect("{");
    while (!accept("}")) parseMember(type);
  }

  void parseEnum(Type& type) {
    type.kind = Type::enumeration;
    type.name = expectName();
    expect("{");
    parseList("}", [&] {
      // The reference is good for this item only, since the next emplace_back may move the
      // vector's elements.
      Enumerator& enumerator = type.enumerators.emplace_back();
      enumerator.doc = peek().doc;
      enumerator.name = expectName();
      if (accept("=")) enumerator.given = parseLiteral();
    });
  }

  void parseExternal(Type& type) {
    type.kind = Type::external;
    expect("value");
    type.name = expectName();
    expect("from");
    type.header = expectString().text;
    expect(";");
  }

  void parseOption(Type& type) {
    if (type.kind == Type::value) {
      expect("ordered");
      type.isOrdered = true;
    } else if (accept("factory")) {
      type.hasFactory = true;
    } else if (accept("list")) {
      type.options.hasListConstructor = true;
    } else if (accept("directory")) {
      type.options.livesInDirectory = true;
    } else if (accept("namedBy")) {
      type.namedBy = expectName();
    } else if (accept("answersByKey")) {
      type.options.answersByKey = true;
    } else if (accept("countsStampReads")) {
      // This option and the next write the same field, so if both are given the later one counts.
      type.options.lookupsPerMarkerWalk = 2;
    } else if (accept("countsMarkerWalks")) {
      type.options.lookupsPerMarkerWalk = 1;
    } else if (accept("findsMembersDirectly")) {
      type.options.findsMembersDirectly = true;
    } else if (accept("ignoresStrayChildren")) {
      type.options.ignoresStrayChildren = true;
    } else {
      fail("an option such as 'factory', 'list', 'directory' or 'namedBy'");
    }
  }

  void parseMember(Type& type) {
    // Kept because the doc belongs to the member's first token, which may be a keyword that is
    // passed over before the name.
    const Token& first = peek();
    if (acceptKeyword("range")) {
      parseRange(type, first.word.at);
    } else if (type.kind == Type::entity && acceptKeyword("using")) {
      type.aliases.push_back({expectName()});
    } else {
      Attribute& attribute = type.attributes.emplace_back();
      attribute.doc = first.doc;
      attribute.isVirtual = acceptKeyword("virtual");
      if (acceptKeyword("override")) {
        attribute.kind = Attribute::function;
        attribute.isOverride = true;
        attribute.name = expectName();
      } else if (acceptKeyword("function")) {
        parseFunction(attribute);
      } else {
        parseAttribute(attribute);
      }
    }
    expect(";");
  }

  void parseRange(Type& type, const Location& at) {
    if (type.range) throw Error(at, "a type has one range at most");
    std::optional<Literal> lowest;
    // With `..` first there is no lower bound, and isInRange in Scope.cpp then takes the least
    // value of the underlying integer type.
    if (peek().word.text != "..") lowest = parseLiteral();
    expect("..");
    type.range = Range{at, lowest, parseLiteral()};
  }

  void parseFunction(Attribute& function) {
    function.kind = Attribute::function;
    function.name = expectName();
    expect("(");
    parseList(")", [&] {
      const Word name = expectName();
      expect(":");
      function.parameters.push_back({name, parseTypeUse()});
    });
    // Plain accept is needed: in `f() const: U32` a colon follows, and acceptKeyword would refuse
    // the word.
    function.isConstFunction = accept("const");
    if (accept(":")) function.value = parseTypeUse();
  }

  void parseAttribute(Attribute& attribute) {
    if (acceptKeyword("fixed")) {
      attribute.kind = Attribute::fixed;
    } else if (acceptKeyword("const")) {
      attribute.kind = Attribute::constant;
    } else if (acceptKeyword("derived")) {
      attribute.kind = Attribute::derived;
    }
    attribute.name = expectName();
    expect(":");

    attribute.isQueue = accept("queue");
    attribute.isOrdered = attribute.isQueue || accept("ordered");
    // A queue counts as ordered and owned without either word.
    const bool isOwned = attribute.isQueue || accept("owned");
    attribute.value = parseTypeUse();
    if (accept("[")) {
      attribute.key = TypeUse{expectToken(Token::name, "a key")};
      expect("]");
      attribute.isNamedByKey = isOwned && accept("namedByKey");
    }
    if (attribute.isOrdered && !attribute.key) fail("'['");
    if (isOwned || attribute.key) {
      // The kind is about to be overwritten, so a `fixed`, `const` or `derived` read above would
      // be lost without this check.
      if (attribute.kind != Attribute::scalar) {
        throw Error(attribute.name.at, "only a plain value can be fixed, const or derived");
      }
      // `owned Port[id]` gives members, `owned Port` a child, and `U32[Name]` a map.
      attribute.kind = !isOwned        ? Attribute::map
                       : attribute.key ? Attribute::members
                                       : Attribute::child;
    }

    if (!accept("=")) return;
    if (attribute.kind == Attribute::child) expect("(");
    // A child takes a list in parentheses, so `= ()` yields an empty list, which differs from
    // having no `initial`. Other kinds take one literal.
    attribute.initial =
        attribute.kind == Attribute::child ? parseArguments() : std::vector{parseLiteral()};
  }

  std::vector<Token> tokens_;
  size_t position_ = 0;
};

}  // namespace

// Fills `into` as it goes, so after an Error it holds what was read up to the mistake. Its path
// isn't touched.
void parse(Module& into, std::string_view text, const std::string& file) {
  Parser(tokenize(text, file)).parseModule(into);
}

}  // namespace Modelc
