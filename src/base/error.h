// Errors as values. An Err is empty (no error) or points at an immutable
// error node. Nodes form a chain through their causes, so a test for a fixed
// error value (errors::Is) or for a typed error (errors::As<T>) sees through
// every wrapping layer.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavelo {

class ErrorNode;

class [[nodiscard]] Err {
 public:
  Err() = default;
  explicit Err(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  // True when this holds an error.
  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The error's text; empty when there is no error.
  std::string Text() const;
  const ErrorNode* node() const { return node_.get(); }
  const std::shared_ptr<const ErrorNode>& shared() const { return node_; }

  // Explicitly drop an error that does not matter (the reason should be in a
  // comment next to the call).
  void Ignore() const {}

  friend bool operator==(const Err& a, const Err& b) { return a.node_ == b.node_; }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// The base of every error node. Typed errors (core::Error, api::Error, ...)
// derive from it and are found with errors::As<T>.
class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  virtual std::string Text() const = 0;
  // The wrapped causes: none, one (Wrap) or several (Join).
  virtual std::vector<Err> Causes() const { return {}; }
};

namespace errors {

// A fixed error value with this text; compared by identity.
Err New(std::string text);

// Wraps cause under a format in which "%w" stands for the cause's text
// ("lezen: %w"). Without "%w" the text is used as it is and the cause is
// still kept. An empty cause gives a plain error with the format's text.
Err Wrap(std::string_view format, const Err& cause);

// Both errors in one; the text is the two texts on separate lines. An empty
// side gives the other one.
Err Join(const Err& a, const Err& b);

// Whether target occurs anywhere in err's chain (by identity).
bool Is(const Err& err, const Err& target);

// The first node of type T in err's chain, or nullptr.
template <class T>
const T* As(const Err& err) {
  if (!err) return nullptr;
  if (auto* t = dynamic_cast<const T*>(err.node())) return t;
  for (const Err& c : err.node()->Causes()) {
    if (auto* t = As<T>(c)) return t;
  }
  return nullptr;
}

// The cause of a single-cause error (Unwrap), or an empty Err.
Err Unwrap(const Err& err);

// Fixed errors of a context that ended.
extern const Err Canceled;          // "context canceled"
extern const Err DeadlineExceeded;  // "context deadline exceeded"

// Whether the chain holds one of the two context errors.
bool IsCancellation(const Err& err);

}  // namespace errors
}  // namespace kavelo
