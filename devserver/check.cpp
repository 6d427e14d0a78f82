/*
 * Keeps the recipient's check in three maps under one mutex: open challenges, sessions and the
 * times of recent code requests. RequestCode first prunes what has expired, then counts the
 * request and stores a challenge; Verify uses that challenge up and turns a right code into a
 * session; HasSession looks the session up among the values CookieValues finds. Tokens leave as
 * plain text and are kept only as SHA-256 keys.
 */
#include "devserver/check.h"

#include <fmt/format.h>

#include "base/bytes.h"
#include "crypto/hash.h"
#include "devserver/store.h"

namespace kavelo::devserver {

namespace {

// 32 random bytes give 43 characters of unpadded Base64URL.
Result<std::string> RandomToken() {
  uint8_t raw[32];
  TRY(RandomBytes(raw));
  return Base64URL(raw);
}

// Codes are compared in constant time, so that the time an answer takes says
// nothing about how many leading digits were right.
bool SameCode(std::string_view a, std::string_view b) {
  // An empty stored code marks an outsider's challenge; without the test for it, an empty guess
  // would match.
  return a.size() == b.size() && !a.empty() && kavelocrypto::ConstantTimeEqual(AsBytes(a), AsBytes(b));
}

}  // namespace

Result<std::string> NewOneTimeCode() {
  // Rejection sampling: the largest multiple of a million below 2^32 keeps
  // every code equally likely (a plain modulo would favour the low ones).
  constexpr uint32_t kLimit = 4294000000u;
  for (;;) {
    uint8_t raw[4];
    TRY(RandomBytes(raw));
    uint32_t n = (uint32_t{raw[0]} << 24) | (uint32_t{raw[1]} << 16) | (uint32_t{raw[2]} << 8) | raw[3];
    // 4293999999 gives 999999; 4294000000 and above are drawn again.
    if (n < kLimit) return fmt::format("{:06d}", n % 1000000);
  }
}

std::vector<std::string> CookieValues(std::string_view header, std::string_view name) {
  std::vector<std::string> out;
  while (!header.empty()) {
    size_t semi = header.find(';');
    std::string_view pair = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    size_t eq = pair.find('=');
    // The whole name must match, and a pair without '=' is skipped.
    if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
    out.emplace_back(pair.substr(eq + 1));
  }
  return out;
}

// The caller holds mu_.
void RecipientCheck::Prune(Time now) {
  std::erase_if(challenges_, [&](const auto& kv) { return kv.second.expires <= now; });
  std::erase_if(sessions_, [&](const auto& kv) { return kv.second.expires <= now; });
  for (auto it = requests_.begin(); it != requests_.end();) {
    // A request exactly one window old no longer counts.
    std::erase_if(it->second, [&](Time t) { return t + limits_.window <= now; });
    it = it->second.empty() ? requests_.erase(it) : std::next(it);
  }
}

Result<RecipientCheck::CodeRequest> RecipientCheck::RequestCode(const std::string& box_id, std::string_view recipient,
                                                               std::string_view given_email, Time now) {
  std::lock_guard lock(mu_);
  Prune(now);
  CodeRequest r;
  // Taken after Prune, which may erase this box's entry.
  auto& times = requests_[box_id];
  if (static_cast<int>(times.size()) >= limits_.codes_per_window) {
    r.retry_after = std::chrono::duration_cast<std::chrono::seconds>(times.front() + limits_.window - now);
    // The cast cuts 0.4 s down to 0, which would read as not refused.
    if (r.retry_after < std::chrono::seconds(1)) r.retry_after = std::chrono::seconds(1);
    return r;
  }
  times.push_back(now);

  Challenge c{box_id, "", now + limits_.code_lifetime, limits_.attempts_per_code};
  if (!recipient.empty() && given_email == recipient) {
    // Made before the earlier codes are erased, so a failure here leaves them valid.
    c.code = TRY(NewOneTimeCode());
    // A new code replaces the recipient's earlier ones, as a new mail would.
    std::erase_if(challenges_, [&](const auto& kv) { return kv.second.box_id == box_id && !kv.second.code.empty(); });
    r.code = c.code;
  }
  r.challenge = TRY(RandomToken());
  challenges_[Sha256Hex(r.challenge)] = std::move(c);
  return r;
}

Result<RecipientCheck::Verdict> RecipientCheck::Verify(const std::string& box_id, std::string_view challenge,
                                                      std::string_view code, Time now) {
  std::lock_guard lock(mu_);
  Verdict v;
  auto it = challenges_.find(Sha256Hex(challenge));
  if (it == challenges_.end() || it->second.box_id != box_id) return v;  // kVoid
  Challenge& c = it->second;
  // Nothing is pruned here, so a late code can still be told apart as expired until the next code
  // request removes its challenge.
  if (c.expires <= now) {
    challenges_.erase(it);
    v.outcome = Outcome::kExpired;
    return v;
  }
  if (SameCode(c.code, code)) {
    challenges_.erase(it);
    v.session = TRY(RandomToken());
    sessions_[Sha256Hex(v.session)] = Session{box_id, now + limits_.session_lifetime};
    v.outcome = Outcome::kPassed;
    return v;
  }
  // With five attempts, wrong codes leave 4, 3, 2 and 1; the fifth erases the challenge.
  if (--c.attempts_left <= 0) {
    challenges_.erase(it);
    return v;  // kVoid: a new code must be asked
  }
  v.outcome = Outcome::kWrong;
  v.attempts_left = c.attempts_left;
  return v;
}

bool RecipientCheck::HasSession(const std::string& box_id, const std::vector<std::string>& cookies, Time now) {
  std::lock_guard lock(mu_);
  for (const auto& value : cookies) {
    auto it = sessions_.find(Sha256Hex(value));
    // Expiry is tested here because only RequestCode prunes old sessions.
    if (it != sessions_.end() && it->second.box_id == box_id && now < it->second.expires) return true;
  }
  return false;
}

}  // namespace kavelo::devserver
