/*
 * Builds errors as immutable nodes shared by pointer and searches the trees they form. New makes a
 * leaf, Wrap a node with one cause and Join a node with two; Is and Unwrap look below a node only
 * through Causes(), so a node type defined elsewhere takes part by overriding it. Two errors are
 * equal when they point at the same node, whatever their texts say.
 */
#include "base/error.h"

namespace kavelo {

std::string Err::Text() const { return node_ ? node_->Text() : std::string(); }

namespace {

class PlainNode final : public ErrorNode {
 public:
  explicit PlainNode(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

class WrapNode final : public ErrorNode {
 public:
  WrapNode(std::string text, Err cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Text() const override { return text_; }
  std::vector<Err> Causes() const override { return {cause_}; }

 private:
  std::string text_;
  Err cause_;
};

class JoinNode final : public ErrorNode {
 public:
  JoinNode(Err a, Err b) : a_(std::move(a)), b_(std::move(b)) {}
  std::string Text() const override { return a_.Text() + "\n" + b_.Text(); }
  std::vector<Err> Causes() const override { return {a_, b_}; }

 private:
  Err a_, b_;
};

}  // namespace

namespace errors {

Err New(std::string text) { return Err(std::make_shared<PlainNode>(std::move(text))); }

Err Wrap(std::string_view format, const Err& cause) {
  if (!cause) return New(std::string(format));
  std::string text;
  size_t at = format.find("%w");
  if (at == std::string_view::npos) {
    text = std::string(format);
  } else {
    text.reserve(format.size() + 32);
    // Only the first "%w" is replaced; a second one stays in the text as written.
    text.append(format.substr(0, at));
    text.append(cause.Text());
    text.append(format.substr(at + 2));
  }
  return Err(std::make_shared<WrapNode>(std::move(text), cause));
}

Err Join(const Err& a, const Err& b) {
  if (!a) return b;
  if (!b) return a;
  return Err(std::make_shared<JoinNode>(a, b));
}

bool Is(const Err& err, const Err& target) {
  // Two empty errors match each other; an empty one never matches an error.
  if (!err || !target) return !err && !target;
  if (err == target) return true;
  for (const Err& c : err.node()->Causes()) {
    if (Is(c, target)) return true;
  }
  return false;
}

Err Unwrap(const Err& err) {
  if (!err) return {};
  auto causes = err.node()->Causes();
  // A join has two causes and so unwraps to an empty Err, like a leaf.
  return causes.size() == 1 ? causes[0] : Err();
}

// IsCancellation finds these by node, so a New with the same text would not count as one.
const Err Canceled = New("context canceled");
const Err DeadlineExceeded = New("context deadline exceeded");

bool IsCancellation(const Err& err) { return Is(err, Canceled) || Is(err, DeadlineExceeded); }

}  // namespace errors
}  // namespace kavelo
