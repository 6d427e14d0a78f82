// The recipient's check: before the page may read a shared box, whoever
// holds the link proves they read the recipient's mail. They give an e-mail
// address, a six-digit one-time code is made for the box's recipient only,
// and a right code grants a session (a cookie) bound to that one box.
//
// An outsider must not learn whether an address is the recipient's: every
// well-formed address gets a challenge that looks the same and counts down
// the same, but only the recipient's challenge has a code that can match.
//
// Everything lives in memory: a restart of the server voids codes and
// sessions, and the recipient simply checks again.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/time.h"

namespace kavelo::devserver {

struct CheckLimits {
  std::chrono::seconds code_lifetime{600};         // a code is valid for 10 minutes
  int attempts_per_code = 5;                       // then the code is void
  int codes_per_window = 5;                        // code requests per box within window
  std::chrono::seconds window{3600};
  std::chrono::seconds session_lifetime{4 * 3600}; // long enough for a large download
};

class RecipientCheck {
 public:
  explicit RecipientCheck(CheckLimits limits = {}) : limits_(limits) {}

  struct CodeRequest {
    std::string challenge;            // handed to the page, sent back with the code
    std::optional<std::string> code;  // only when the address is the recipient's
    std::chrono::seconds retry_after{0};  // > 0: refused, too many requests for this box
  };
  // A code request for box_id from someone who says they are given_email
  // (already normalised, trimmed and in lower case). recipient is the box's
  // recipient, normalised the same way. Every request counts towards the
  // box's bound, whatever the address, so that the bound says nothing about it.
  Result<CodeRequest> RequestCode(const std::string& box_id, std::string_view recipient,
                                  std::string_view given_email, Time now);

  enum class Outcome { kPassed, kWrong, kVoid, kExpired };
  struct Verdict {
    Outcome outcome = Outcome::kVoid;
    int attempts_left = 0;  // with kWrong
    std::string session;    // with kPassed: the cookie's value
  };
  // Checks a code against a challenge of box_id. A wrong code costs one
  // attempt; the last one voids the challenge. Unknown, replaced and used
  // challenges are kVoid.
  Result<Verdict> Verify(const std::string& box_id, std::string_view challenge, std::string_view code, Time now);

  // Whether one of these cookie values is a live session of box_id.
  bool HasSession(const std::string& box_id, const std::vector<std::string>& cookies, Time now);

  const CheckLimits& limits() const { return limits_; }

 private:
  struct Challenge {
    std::string box_id;
    std::string code;  // empty: not the recipient's, never matches
    Time expires;
    int attempts_left = 0;
  };
  struct Session {
    std::string box_id;
    Time expires;
  };
  void Prune(Time now);

  CheckLimits limits_;
  std::mutex mu_;
  // Keyed by the SHA-256 of the challenge and session texts, so that what
  // is held here is not what a client sends.
  std::map<std::string, Challenge> challenges_;
  std::map<std::string, Session> sessions_;
  std::map<std::string, std::vector<Time>> requests_;  // per box, within the window
};

// A six-digit code, uniform over 000000 to 999999, from the system's CSPRNG.
Result<std::string> NewOneTimeCode();

// The values of every cookie of this name in a Cookie header.
std::vector<std::string> CookieValues(std::string_view header, std::string_view name);

}  // namespace kavelo::devserver
