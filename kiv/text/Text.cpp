#include <kiv/text/Text.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace Kiv {
namespace {

constexpr std::string_view blanks = " \t\r\n";
// The letters that follow a backslash, and the bytes that they stand for.
constexpr std::string_view escapeLetters = "\\'\"nrt";
constexpr std::string_view escapedBytes = "\\'\"\n\r\t";

[[noreturn]] void throwExpected(const String8& what, const TextIterator& it) {
  throwRangeException("expected " + what + format(" at column %zu", it.index()));
}

template <class Number>
String8 printNumber(Number value) {
  std::array<char, 32> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  return std::string_view(digits.data(), result.ptr - digits.data());
}

template <class Number>
Number readNumber(TextIterator& it, const TextIterator& end) {
  needString(it, end, " ");
  const std::string_view text = textBetween(it, end);
  Number value{};
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if constexpr (std::is_unsigned_v<Number>) {
    // A negative number is one, though no unsigned one.
    long long negative = 0;
    if (result.ec != std::errc() && text.starts_with('-')) {
      result = std::from_chars(text.data(), text.data() + text.size(), negative);
      if (result.ec == std::errc()) result.ec = std::errc::result_out_of_range;
    }
  }
  if (result.ec == std::errc::result_out_of_range) {
    constexpr size_t shown = 40;
    const std::string_view digits(text.data(), std::min(shown, size_t(result.ptr - text.data())));
    throwRangeException("the number " + String8(digits) +
                        format(" at column %zu is out of range", it.index()));
  }
  if (result.ec != std::errc()) throwExpected("a number", it);
  it += result.ptr - text.data();
  return value;
}

// Reads what follows a backslash.
char readEscape(TextIterator& it, const TextIterator& end) {
  const std::string_view text = textBetween(it, end);
  if (const size_t known = text.empty() ? text.npos : escapeLetters.find(text.front());
      known != text.npos) {
    ++it;
    return escapedBytes[known];
  }
  constexpr size_t hexEscapeSize = 3;
  U8 byte = 0;
  if (text.size() < hexEscapeSize || text.front() != 'x' ||
      std::from_chars(text.data() + 1, text.data() + hexEscapeSize, byte, 16).ptr !=
          text.data() + hexEscapeSize) {
    throwExpected("an escape", it);
  }
  it += hexEscapeSize;
  return static_cast<char>(byte);
}

}  // namespace

String8 valueToStrep(bool value) { return value ? "True" : "False"; }
String8 valueToStrep(long long value) { return printNumber(value); }
String8 valueToStrep(U64 value) { return printNumber(value); }
String8 valueToStrep(double value) { return printNumber(value); }

void appendStrep(std::string& text, std::string_view value) {
  text += '\'';
  // Which bytes stand for themselves, by a table, as a name is mostly of them.
  static constexpr auto plainBytes = [] {
    std::array<bool, 256> plain{};
    for (int byte = ' '; byte <= '~'; ++byte) plain[byte] = byte != '\\' && byte != '\'';
    return plain;
  }();
  const auto plain = [](char byte) { return plainBytes[static_cast<U8>(byte)]; };
  while (!value.empty()) {
    // A run of bytes that stand for themselves goes in whole.
    const size_t run = std::ranges::find_if_not(value, plain) - value.begin();
    text += value.substr(0, run);
    if (run == value.size()) break;
    const char byte = value[run];
    if (const size_t known = escapedBytes.find(byte); known != text.npos) {
      text += {'\\', escapeLetters[known]};
    } else {
      text += format("\\x%02x", static_cast<U8>(byte)).view();
    }
    value.remove_prefix(run + 1);
  }
  text += '\'';
}

String8 valueToStrep(const String8& value) {
  std::string text;
  appendStrep(text, value.view());
  return text;
}

std::string_view textBetween(const TextIterator& it, const TextIterator& end) {
  return it.rest().substr(0, end.index() > it.index() ? end.index() - it.index() : 0);
}

bool skipString(TextIterator& it, const TextIterator& end, std::string_view pattern) {
  const std::string_view text = textBetween(it, end);
  size_t used = 0;
  for (const char wanted : pattern) {
    if (wanted == ' ') {
      used = std::min(text.find_first_not_of(blanks, used), text.size());
    } else if (used == text.size() || text[used++] != wanted) {
      return false;
    }
  }
  it += used;
  return true;
}

void needString(TextIterator& it, const TextIterator& end, std::string_view pattern) {
  if (!skipString(it, end, pattern)) throwExpected("\"" + String8(pattern) + "\"", it);
}

bool sequenceToValue(TextIterator& it, const TextIterator& end, bool*) {
  if (skipString(it, end, " True")) return true;
  if (skipString(it, end, " False")) return false;
  throwExpected("True or False", it);
}

long long sequenceToValue(TextIterator& it, const TextIterator& end, long long*) {
  return readNumber<long long>(it, end);
}

U64 sequenceToValue(TextIterator& it, const TextIterator& end, U64*) {
  return readNumber<U64>(it, end);
}

double sequenceToValue(TextIterator& it, const TextIterator& end, double*) {
  return readNumber<double>(it, end);
}

String8 sequenceToValue(TextIterator& it, const TextIterator& end, String8*) {
  const char quote = skipString(it, end, " '") ? '\'' : skipString(it, end, " \"") ? '"' : '\0';
  if (!quote) throwExpected("a quoted string", it);

  std::string value;
  while (!textBetween(it, end).empty()) {
    const char byte = *it;
    ++it;
    if (byte == quote) return value;
    value += byte == '\\' ? readEscape(it, end) : byte;
  }
  throwExpected("a closing quote", it);
}

void rethrowFromDeserializeAttr(const RangeException& error, const String8& attribute) {
  throwRangeException("attribute " + attribute + ": " + error.text());
}

void needEnd(const TextIterator& it, const String8& text) {
  if (it.rest().empty()) return;
  throwRangeException(format("junk at column %lld deserializing %s",
                             static_cast<long long>(it.index()), text.c_str()));
}

}  // namespace Kiv
