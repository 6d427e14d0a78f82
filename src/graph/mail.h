// The share mail: the link goes to the recipient in an ordinary message from
// the signed-in user's own mailbox (kept in the sent items), through Graph.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/http.h"
#include "base/time.h"
#include "graph/request.h"

namespace kavelo::graph {

struct ShareMail {
  std::string to;
  std::string link;
  Time expires_at{};
  std::string sender_name;  // empty: looked up from the profile
};

class Mailer {
 public:
  virtual ~Mailer() = default;
  virtual Err SendShareMail(const Context& ctx, const ShareMail& mail) = 0;
};

// Never retries: a second attempt could send the mail twice.
std::shared_ptr<Mailer> NewMailer(TokenSource tokens, std::shared_ptr<http::Client> hc);

inline constexpr std::string_view kMailSubject = "Ik deel bestanden met je via Kavelo";

// The plain-text body (lines joined with CR LF); does not use `to`.
std::string Body(const ShareMail& mail);

// Control characters and line or paragraph separators become single
// spaces, surrounding white space goes, and at most 100 code points stay.
std::string cleanName(std::string_view name);

// "5 mrt 2025, 14:30" in the computer's local time zone.
std::string formatDate(Time t);

}  // namespace kavelo::graph
