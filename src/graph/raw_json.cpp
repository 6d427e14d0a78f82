#include "graph/raw_json.h"

#include <nlohmann/json.hpp>

namespace kavelo::graph {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Walks a text that nlohmann has already accepted as valid JSON, so the
// scanner only has to find where each value ends.
class Scanner {
 public:
  explicit Scanner(std::string_view t) : t_(t) {}

  void SkipSpace() {
    while (pos_ < t_.size() && IsSpace(t_[pos_])) ++pos_;
  }
  bool Eat(char c) {
    SkipSpace();
    if (pos_ < t_.size() && t_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  char Peek() {
    SkipSpace();
    return pos_ < t_.size() ? t_[pos_] : '\0';
  }
  size_t pos() const { return pos_; }

  // Moves past one string starting at the current quote.
  void SkipString() {
    ++pos_;  // opening quote
    while (pos_ < t_.size() && t_[pos_] != '"') {
      if (t_[pos_] == '\\') ++pos_;
      ++pos_;
    }
    ++pos_;  // closing quote
  }

  // Moves past one value of any type.
  void SkipValue() {
    SkipSpace();
    char c = Peek();
    if (c == '"') {
      SkipString();
      return;
    }
    if (c == '{' || c == '[') {
      int depth = 0;
      while (pos_ < t_.size()) {
        char d = t_[pos_];
        if (d == '"') {
          SkipString();
          continue;
        }
        if (d == '{' || d == '[') ++depth;
        if (d == '}' || d == ']') {
          --depth;
          if (depth == 0) {
            ++pos_;
            return;
          }
        }
        ++pos_;
      }
      return;
    }
    // number, true, false, null
    while (pos_ < t_.size() && !IsSpace(t_[pos_]) && t_[pos_] != ',' && t_[pos_] != '}' && t_[pos_] != ']') ++pos_;
  }

 private:
  std::string_view t_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<RawObject> ParseRawObject(std::string_view text) {
  if (!nlohmann::json::accept(text)) return std::nullopt;
  Scanner s(text);
  if (!s.Eat('{')) return std::nullopt;  // valid JSON, but not an object (also null)
  RawObject out;
  if (s.Eat('}')) return out;
  for (;;) {
    s.SkipSpace();
    size_t key_start = s.pos();
    s.SkipString();
    std::string_view raw_key = text.substr(key_start, s.pos() - key_start);
    std::string key;
    try {
      key = nlohmann::json::parse(raw_key).get<std::string>();
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (!s.Eat(':')) return std::nullopt;
    s.SkipSpace();
    size_t value_start = s.pos();
    s.SkipValue();
    out[key] = std::string(text.substr(value_start, s.pos() - value_start));
    if (s.Eat(',')) continue;
    if (s.Eat('}')) return out;
    return std::nullopt;
  }
}

}  // namespace kavelo::graph
