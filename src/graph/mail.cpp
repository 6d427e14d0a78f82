/*
 * Builds the Dutch share message and posts it as JSON to Graph's sendMail. SendShareMail cleans
 * the given sender name, falls back to the profile through senderName when nothing is left, then
 * puts the text from Body in the request and turns the response status into an Err. cleanName
 * serves both name sources; it works on decoded code points, so trimming and the length cap cannot
 * cut a character in half.
 */
#include "graph/mail.h"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"

namespace kavelo::graph {
namespace {

// One UTF-8 code point at s[i]: its value and length. A malformed byte
// counts as a code point of its own that is neither a separator nor space.
std::pair<uint32_t, size_t> NextRune(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes, and 0xE2 >> 4 is
  // 14, so three. A stray continuation byte such as 0x80 matches none and gets 0.
  size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
  if (len == 1) return {b, 1};
  // Strips the length bits. For C3 A9 the mask is 0x7F >> 2 = 0x1F, which leaves 3, and (3 << 6) |
  // 0x29 gives 0xE9.
  uint32_t cp = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 2) return {0xFFFD, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  // The smallest code point that needs each length, indexed by len, so overlong forms are refused:
  // C0 8A would decode to 0x0A, which is below 0x80.
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, len};
}

bool IsSeparator(uint32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029; }

bool IsUnicodeSpace(uint32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// bytes is a view into the string given to Runes, so a Rune must not outlive that string.
struct Rune {
  uint32_t cp;
  std::string_view bytes;
};

std::vector<Rune> Runes(std::string_view s) {
  std::vector<Rune> out;
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = NextRune(s, i);
    out.push_back({cp, s.substr(i, len)});
    i += len;
  }
  return out;
}

class mailer : public Mailer {
 public:
  mailer(TokenSource tokens, std::shared_ptr<http::Client> hc) : tokens_(std::move(tokens)), hc_(client(std::move(hc))) {}

  Err SendShareMail(const Context& ctx, const ShareMail& mail) override {
    ShareMail m = mail;
    m.sender_name = cleanName(mail.sender_name);
    // A name made only of separators or white space is empty by now and is looked up like a
    // missing one. If the lookup fails, its error is returned before any mail is sent.
    if (m.sender_name.empty()) m.sender_name = TRY(senderName(ctx));
    json::Value req = {
        {"message",
         {{"subject", kMailSubject},
          {"body", {{"contentType", "Text"}, {"content", Body(m)}}},
          {"toRecipients", json::Value::array({{{"emailAddress", {{"address", m.to}}}}})}}},
        {"saveToSentItems", true},
    };
    auto called = TRY(call(ctx, *hc_, tokens_, "POST", std::string(kGraphBase) + "/me/sendMail", "application/json",
                           json::Write(req)));
    int status = called.response.status;
    discard(called.response);
    if (status >= 200 && status <= 299) return {};
    return statusError(status);
  }

 private:
  // Returns the first of three profile members that still has text after cleanName. A missing or
  // non-string member reads as empty and is passed over.
  Result<std::string> senderName(const Context& ctx) {
    auto called = TRY(call(ctx, *hc_, tokens_, "GET",
                           std::string(kGraphBase) + "/me?$select=displayName,mail,userPrincipalName", "", ""));
    if (called.response.status != 200) {
      int status = called.response.status;
      discard(called.response);
      return statusError(status);
    }
    auto obj = readJSON(called.response);
    if (obj) {
      for (const char* member : {"displayName", "mail", "userPrincipalName"}) {
        std::string name = cleanName(text(*obj, member));
        if (!name.empty()) return name;
      }
    }
    // Reached when the request succeeded but the body was unreadable or held no usable name, hence
    // the fixed 200.
    return NewError(KindUnexpected, 200);
  }

  TokenSource tokens_;
  std::shared_ptr<http::Client> hc_;
};

}  // namespace

std::shared_ptr<Mailer> NewMailer(TokenSource tokens, std::shared_ptr<http::Client> hc) {
  return std::make_shared<mailer>(std::move(tokens), std::move(hc));
}

std::string cleanName(std::string_view name) {
  std::vector<Rune> runes = Runes(name);
  // Fields between separators, joined by one space.
  std::vector<Rune> joined;
  bool in_field = false;
  for (const Rune& r : runes) {
    if (IsSeparator(r.cp)) {
      in_field = false;
      continue;
    }
    // The space is added when a new field starts, not at each separator, so CR LF CR LF gives one
    // space and separators at either end give none.
    if (!in_field && !joined.empty()) joined.push_back({' ', " "});
    in_field = true;
    joined.push_back(r);
  }
  size_t b = 0, e = joined.size();
  while (b < e && IsUnicodeSpace(joined[b].cp)) ++b;
  while (e > b && IsUnicodeSpace(joined[e - 1].cp)) --e;
  // The cap follows the trim, so leading white space does not use up the 100 code points.
  if (e - b > 100) e = b + 100;
  std::string out;
  for (size_t i = b; i < e; ++i) out += joined[i].bytes;
  return out;
}

std::string formatDate(Time t) {
  static constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mrt", "apr", "mei", "jun",
                                                          "jul", "aug", "sep", "okt", "nov", "dec"};
  LocalTime lt = ToLocal(t);
  return fmt::format("{} {} {:04d}, {:02d}:{:02d}", lt.day, kMonths[(lt.month - 1) % 12], lt.year, lt.hour, lt.minute);
}

// sender_name goes in as it stands, so the caller must clean it first: a line break in it would
// add lines to the mail.
std::string Body(const ShareMail& mail) {
  const std::string lines[] = {
      "Beste ontvanger,",
      "",
      "Ik heb via Kavelo versleutelde bestanden voor je klaargezet.",
      "",
      "Open deze link om de bestanden te downloaden:",
      mail.link,
      "",
      "De link werkt tot " + formatDate(mail.expires_at) + ". Daarna worden de bestanden verwijderd.",
      "",
      "Zo werkt het:",
      "1. Open de link en vul dit e-mailadres in.",
      "2. Je ontvangt per e-mail een eenmalige code van zes cijfers.",
      "3. Vul de code in en download de bestanden.",
      "",
      "De bestanden zijn bij mij versleuteld en worden pas in jouw browser ontsleuteld.",
      "Stuur deze link niet door: de sleutel zit in de link.",
      "",
      "Met vriendelijke groet,",
      mail.sender_name,
  };
  std::string out;
  for (size_t i = 0; i < std::size(lines); ++i) {
    if (i) out += "\r\n";
    out += lines[i];
  }
  return out;
}

}  // namespace kavelo::graph
