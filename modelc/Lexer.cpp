/*
 * Cuts the text of a model into names, numbers, strings and symbols, and closes the list with an
 * end token. For each token, next skips blanks and comments, keeps the doc lines, measures what
 * stands at the front and then takes it. Text is consumed through take alone, which keeps the
 * location in step with the remaining text. Input that fits no token raises Error at its place.
 */
#include <modelc/Lexer.h>

#include <cctype>
#include <utility>

namespace Modelc {
namespace {

// The cast matters because std::isdigit is undefined for a negative char.
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)); }
bool startsName(char c) { return std::isalpha(static_cast<unsigned char>(c)); }
bool continuesName(char c) { return startsName(c) || isDigit(c) || c == '_'; }

class Lexer {
 public:
  Lexer(std::string_view text, const std::string& file) : rest_(text), at_{file} {}

  Token next() {
    Doc doc = skipSpaceAndComments();
    if (rest_.empty()) return {Token::end, {"the end of the file", at_}, {}};
    const auto [kind, length] = measure();
    // Saved first because take moves at_ to the end of the token.
    const Location start = at_;
    return {kind, {take(length), start}, std::move(doc)};
  }

 private:
  // A zero past the end lets callers look ahead without checking the length, even with npos.
  char peek(size_t offset) const { return offset < rest_.size() ? rest_[offset] : '\0'; }

  std::string take(size_t length) {
    // A length of npos takes all the rest, so failed searches can be passed in directly.
    const std::string_view taken = rest_.substr(0, length);
    for (const char c : taken) {
      at_.column = c == '\n' ? 1 : at_.column + 1;
      at_.line += c == '\n';
    }
    rest_.remove_prefix(taken.size());
    return std::string(taken);
  }

  Doc skipSpaceAndComments() {
    Doc doc;
    while (true) {
      take(rest_.find_first_not_of(" \t\r\n"));
      if (!rest_.starts_with("//")) return doc;
      const Location start = at_;
      const std::string comment = take(rest_.find_first_of("\r\n"));
      if (!comment.starts_with("///")) continue;
      // It is copied into C++, where a backslash would join it to the next line.
      if (comment[comment.find_last_not_of(" \t")] == '\\') {
        throw Error(start, "a doc comment cannot end in a backslash");
      }
      doc.push_back(comment);
    }
  }

  std::pair<Token::Kind, size_t> measure() const {
    size_t length = 1;
    if (startsName(peek(0))) {
      while (continuesName(peek(length)) || isScope(length)) length += isScope(length) ? 2 : 1;
      return {Token::name, length};
    }
    if (isDigit(peek(peek(0) == '-' ? 1 : 0))) {
      // A dot belongs to the number just when a digit follows, so 1..5 becomes 1, .. and 5.
      while (continuesName(peek(length)) || (peek(length) == '.' && isDigit(peek(length + 1)))) {
        ++length;
      }
      return {Token::number, length};
    }
    if (peek(0) == '"') {
      // The search also stops at a backslash or a newline, and anything but a closing quote is
      // refused.
      length = rest_.find_first_of("\"\\\n", 1);
      if (peek(length) != '"') {
        throw Error(at_, "a string must end on its line, and has no escapes");
      }
      return {Token::string, length + 1};
    }
    if (rest_.starts_with("..")) return {Token::symbol, 2};
    if (std::string_view("{}()[]:;,=").find(peek(0)) == std::string_view::npos) {
      throw Error(at_, "unexpected character");
    }
    return {Token::symbol, 1};
  }

  bool isScope(size_t offset) const {
    return peek(offset) == ':' && peek(offset + 1) == ':' && startsName(peek(offset + 2));
  }

  std::string_view rest_;
  Location at_;
};

}  // namespace

std::vector<Token> tokenize(std::string_view text, const std::string& file) {
  Lexer lexer(text, file);
  std::vector<Token> tokens;
  do {
    tokens.push_back(lexer.next());
  } while (tokens.back().kind != Token::end);
  return tokens;
}

}  // namespace Modelc
