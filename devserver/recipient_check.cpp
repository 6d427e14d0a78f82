// The recipient's check over HTTP, under /recipient/v1/boxes/{id}/check:
//   GET                 {"passed": bool}: whether this browser may read the box
//   POST .../code       {"email"} -> {"challenge", "expiresIn"}, the same for any
//                       well-formed address; a code only for the recipient
//   POST .../verify     {"challenge", "code"} -> {"passed": true} and the session
//                       cookie, or 403 code_wrong (attemptsLeft), code_void,
//                       code_expired
// A box that is not shared answers as the page's reads do (404, 410), before
// anything of the check.
#include <algorithm>

#include <fmt/format.h>

#include "devserver/app.h"

namespace kavelo::devserver {

namespace {

constexpr std::string_view kSessionCookie = "kavelo_recipient";

std::vector<std::string> RequestCookies(const httplib::Request& req) {
  std::vector<std::string> values;
  size_t n = req.get_header_value_count("Cookie");
  for (size_t i = 0; i < n; ++i) {
    auto v = CookieValues(req.get_header_value("Cookie", i), kSessionCookie);
    values.insert(values.end(), v.begin(), v.end());
  }
  return values;
}

bool SixDigits(std::string_view s) {
  return s.size() == 6 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool Server::Impl::RecipientPassed(const httplib::Request& req, const BoxRecord& b, httplib::Response& res) {
  if (!check) return true;
  if (check->HasSession(b.id, RequestCookies(req), Now())) return true;
  SendError(res, 401, "check_required");
  return false;
}

void Server::Impl::RecipientCheckRoutes() {
  using Reader = httplib::ContentReader;
  constexpr const char* kCheck = R"(/recipient/v1/boxes/([^/]+)/check)";
  // The box of the request, looked up under the store's lock, which is let
  // go before the check's own work.
  auto shared_box = [this](const httplib::Request& req, httplib::Response& res) {
    auto lock = store->Lock();
    return SharedBox(req.matches[1], res);
  };

  http.Get(kCheck, [this, shared_box](const httplib::Request& req, httplib::Response& res) {
    auto b = shared_box(req, res);
    if (!b) return;
    bool passed = !check || check->HasSession(b->id, RequestCookies(req), Now());
    SendJSON(res, 200, {{"passed", passed}});
  });

  http.Post(std::string(kCheck) + "/code", [this, shared_box](const httplib::Request& req, httplib::Response& res,
                                                  const Reader& reader) {
    auto body = JSONBody(req, reader, res);
    if (!body) return;
    auto b = shared_box(req, res);
    if (!b) return;
    if (!check) return SendError(res, 404, "not_found");
    json::ObjectReader r(*body, "code");
    std::string email = NormalizeEmail(r.OptString("email"));
    if (!r.ok() || email.empty()) return SendError(res, 400, "invalid_email");
    auto got = check->RequestCode(b->id, b->recipient, email, Now());
    if (!got) return SendInternal(res, opts.logger, got.error());
    if (got->retry_after.count() > 0)
      return SendBusy(res, 429, "rate_limited", static_cast<int>(got->retry_after.count()));
    if (got->code) {
      // Development mode has no mail: this line stands in for the mail to
      // the recipient. It is the one secret this server writes to its log,
      // and only for the box's own recipient.
      opts.logger.Info("eenmalige code voor de ontvanger (ontwikkelmodus, in plaats van de e-mail)",
                       {{"boxId", b->id}, {"code", *got->code}});
    }
    int64_t lifetime = check->limits().code_lifetime.count();
    SendJSON(res, 200, {{"challenge", got->challenge}, {"expiresIn", lifetime}});
  });

  http.Post(std::string(kCheck) + "/verify", [this, shared_box](const httplib::Request& req, httplib::Response& res,
                                                    const Reader& reader) {
    auto body = JSONBody(req, reader, res);
    if (!body) return;
    auto b = shared_box(req, res);
    if (!b) return;
    if (!check) return SendError(res, 404, "not_found");
    json::ObjectReader r(*body, "verify");
    std::string challenge = r.OptString("challenge");
    std::string code = r.OptString("code");
    if (!r.ok() || challenge.empty() || challenge.size() > 64 || !SixDigits(code))
      return SendError(res, 400, "invalid_code");
    auto v = check->Verify(b->id, challenge, code, Now());
    if (!v) return SendInternal(res, opts.logger, v.error());
    switch (v->outcome) {
      case RecipientCheck::Outcome::kPassed: {
        // HttpOnly: the page's scripts never hold the session. SameSite=Strict
        // and the box's own path: it goes with this box's reads and nothing
        // else. No Secure attribute: this server speaks plain HTTP on
        // loopback, where a real server would add it.
        res.set_header("Set-Cookie",
                       fmt::format("{}={}; Path=/recipient/v1/boxes/{}; Max-Age={}; HttpOnly; SameSite=Strict",
                                   kSessionCookie, v->session, b->id, check->limits().session_lifetime.count()));
        return SendJSON(res, 200, {{"passed", true}});
      }
      case RecipientCheck::Outcome::kWrong: {
        json::Value e = ErrorJSON("code_wrong");
        e["attemptsLeft"] = v->attempts_left;
        return SendJSON(res, 403, e);
      }
      case RecipientCheck::Outcome::kExpired:
        return SendError(res, 403, "code_expired");
      case RecipientCheck::Outcome::kVoid:
        return SendError(res, 403, "code_void");
    }
  });
}

}  // namespace kavelo::devserver
