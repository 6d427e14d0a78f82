/*
 * Checks the in-memory parts of the sign-in with fixed inputs: the settings checks, the scope
 * texts, the PKCE and nonce functions, the form encoding, the sorting of token responses into
 * kinds, and the callback page. No test opens a connection or leaves state for another, so they
 * can run in any order. Most use tables that pair an input with its expected result, and the
 * failing input is printed with the message.
 */
#include "auth/entra.h"

#include <gtest/gtest.h>

#include "auth/listener.h"
#include "auth/token_endpoint.h"
#include "base/bytes.h"
#include "base/json.h"

namespace kavelo::auth {
namespace {

TEST(Authority, OnlyTheGlobalSignInHostWithOneSegment) {
  // A nullptr as second member means that the address must be refused. The accepted rows also fix
  // the normal form: lower-case host, no outer slashes, escapes kept.
  const std::pair<const char*, const char*> cases[] = {
      {"https://login.microsoftonline.com/contoso.onmicrosoft.com", "https://login.microsoftonline.com/contoso.onmicrosoft.com"},
      {"https://login.microsoftonline.com/organizations/", "https://login.microsoftonline.com/organizations"},
      {"https://LOGIN.microsoftonline.com//72f988bf-86f1-41af-91ab-2d7cd011db47//",
       "https://login.microsoftonline.com/72f988bf-86f1-41af-91ab-2d7cd011db47"},
      {"https://login.microsoftonline.com/a%20b", "https://login.microsoftonline.com/a%20b"},
      {"https://login.microsoftonline.com/contoso/v2.0", nullptr},
      {"https://login.microsoftonline.com/contoso?x=1", nullptr},
      {"https://login.microsoftonline.com/contoso?", nullptr},
      {"https://login.microsoftonline.com/contoso#f", nullptr},
      {"https://login.microsoftonline.com/", nullptr},
      {"https://login.microsoftonline.com", nullptr},
      {"https://login.microsoftonline.com/..", nullptr},
      {"https://login.microsoftonline.com/a%2Fb", nullptr},
      {"https://login.microsoftonline.com/a%2e%2e", nullptr},
      {"https://login.microsoftonline.com/a%zz", nullptr},
      {"https://login.microsoftonline.com:443/contoso", nullptr},
      {"https://user@login.microsoftonline.com/contoso", nullptr},
      {"http://login.microsoftonline.com/contoso", nullptr},
      {"https://login.microsoftonline.us/contoso", nullptr},
      {"https://login.microsoftonline.com.evil.example/contoso", nullptr},
      {"https:login.microsoftonline.com/contoso", nullptr},
      {"https://login.microsoftonline.com/con toso", nullptr},
  };
  for (auto [in, want] : cases) {
    auto got = normalAuthority(in);
    if (want) {
      // The substitute text makes an unexpected refusal show up as a plain mismatch, where reading
      // an empty optional would be undefined.
      EXPECT_EQ(got.value_or("<refused>"), want) << in;
    } else {
      // The message is built only when the expectation fails, so *got is read only when there is a
      // value.
      EXPECT_FALSE(got) << in << " gave " << *got;
    }
  }
}

TEST(ClientIDAndScope, Checks) {
  // Upper and lower case are mixed on purpose: the first scope below spells the same ID in lower
  // case and must still match.
  const std::string id = "6731DE76-14a6-49ae-97bc-6eba6914391e";
  EXPECT_TRUE(validGUID(id));
  // In turn: no dashes, braces around it, a last character that is no hexadecimal digit, 35
  // characters, and nothing.
  for (const char* bad : {"6731de7614a649ae97bc6eba6914391e", "{6731de76-14a6-49ae-97bc-6eba6914391e}",
                          "6731de76-14a6-49ae-97bc-6eba6914391g", "6731de76-14a6-49ae-97bc-6eba6914391", ""})
    EXPECT_FALSE(validGUID(bad)) << bad;

  EXPECT_TRUE(ownAPIScope("api://6731de76-14a6-49ae-97bc-6eba6914391e/access_as_user", id));
  EXPECT_TRUE(ownAPIScope("api://" + id + "/Kavelo.Use-1", id));
  EXPECT_TRUE(ownAPIScope("api://" + id + "/" + std::string(64, 's'), id));
  // The rows fail for another application's ID, another scheme, no slash, an empty name, a second
  // slash, a space, and a name of 65 characters, one above the longest accepted.
  for (const std::string& bad : std::vector<std::string>{"api://00000003-0000-0000-c000-000000000000/access_as_user", "https://" + id + "/x",
                          "api://" + id, "api://" + id + "/", "api://" + id + "/a/b", "api://" + id + "/a b",
                          "api://" + id + "/" + std::string(65, 's')})
    EXPECT_FALSE(ownAPIScope(bad, id)) << bad;
}

TEST(Scopes, Texts) {
  EXPECT_EQ(openIDScope("api://x/y"), "openid profile offline_access api://x/y");
  EXPECT_EQ(graphScopes(),
            "https://graph.microsoft.com/User.Read https://graph.microsoft.com/Files.ReadWrite.AppFolder "
            "https://graph.microsoft.com/Mail.Send");
  EXPECT_EQ(filesScope(), "https://graph.microsoft.com/Files.Read.All");
}

TEST(PKCE, ChallengeAndRandomTexts) {
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // Base64url holds 6 bits per character: 256 bits need 43 characters, and the 384 bits of the
  // next line exactly 64.
  EXPECT_EQ(randomText(32).value().size(), 43u);
  EXPECT_EQ(randomText(48).value().size(), 64u);
  EXPECT_NE(randomText(32).value(), randomText(32).value());
}

TEST(Nonce, ReadFromTheIDTokenPayload) {
  // nonceOf decodes just the middle part, so the first and last parts may be any text without a
  // dot.
  auto token = [](std::string payload) { return "eyJhbGciOiJub25lIn0." + Base64URL(AsBytes(payload)) + ".sig"; };
  EXPECT_EQ(nonceOf(token(R"({"nonce":"n-1","aud":"x"})")), "n-1");
  // The padding is added by hand, because a payload that arrives with "=" at its end must decode
  // as well.
  EXPECT_EQ(nonceOf("a." + Base64URL(AsBytes(R"({"nonce":"n-2"})")) + "==.c"), "n-2");
  // In turn: a nonce that is a number, an array, no JSON, two parts, four parts, a payload that is
  // not base64url, and an empty text.
  for (const std::string& bad : std::vector<std::string>{token(R"({"nonce":5})"), token("[1]"), token("niet json"), std::string("a.b"),
                          token(R"({"nonce":"n"})") + ".d", std::string("a.!!!.c"), std::string("")})
    EXPECT_EQ(nonceOf(bad), "") << bad;
}

TEST(Form, SortedAndEncoded) {
  // The fields go in unsorted. The é is two bytes in UTF-8, so it becomes two escapes, while ~ - .
  // _ stay as they are.
  EXPECT_EQ(encodeForm({{"scope", "openid profile"}, {"a", "x/y?z=1&"}, {"b", "~-._é"}}),
            "a=x%2Fy%3Fz%3D1%26&b=~-._%C3%A9&scope=openid+profile");
  EXPECT_TRUE(sameText("abc", "abc"));
  EXPECT_FALSE(sameText("abc", "abd"));
  EXPECT_FALSE(sameText("abc", "abcd"));
}

TEST(TokenResponse, Classification) {
  struct Case {
    int status;
    std::string body;
    int kind;  // -1: success
    std::string claims;
  };
  // Status 408, 429 and 503 are temporary whatever the body says: the 429 row carries
  // invalid_grant and is still not a grant error. With status 400, invalid_grant turns into an
  // interaction when the suberror or the error codes ask for it, and the claims text then has to
  // come through unchanged.
  const Case cases[] = {
      {200, R"({"access_token":"a","expires_in":3600,"refresh_token":"r","id_token":"i"})", -1, ""},
      {200, R"({"access_token":"a","expires_in":0})", kTokenOther, ""},
      {200, R"({"access_token":"","expires_in":10})", kTokenOther, ""},
      {200, R"({"access_token":"a","expires_in":"3600"})", kTokenOther, ""},
      {200, "niet json", kTokenOther, ""},
      {408, "", kTokenTemporary, ""},
      {429, R"({"error":"invalid_grant"})", kTokenTemporary, ""},
      {503, "", kTokenTemporary, ""},
      {400, R"({"error":"invalid_grant"})", kTokenGrantInvalid, ""},
      {400, R"({"error":"invalid_grant","suberror":"consent_required","claims":"c1"})", kTokenInteraction, "c1"},
      {400, R"({"error":"invalid_grant","error_codes":[50000,65001],"claims":"c2"})", kTokenInteraction, "c2"},
      {400, R"({"error":"interaction_required","claims":"{\"access_token\":{}}"})", kTokenInteraction,
       R"({"access_token":{}})"},
      {400, R"({"error":"consent_required"})", kTokenInteraction, ""},
      {400, R"({"error":"invalid_client"})", kTokenOther, ""},
      {401, "", kTokenOther, ""},
  };
  for (const Case& c : cases) {
    auto got = classifyTokenResponse(c.status, c.body);
    if (c.kind < 0) {
      // Fatal, because the lines below read the value. They expect the texts of the one successful
      // row, so a second such row would need the same values or fields of its own in Case.
      ASSERT_TRUE(got) << c.body;
      EXPECT_EQ(got->access_token, "a");
      EXPECT_EQ(got->lifetime, 3600);
      EXPECT_EQ(got->refresh_token, "r");
      EXPECT_EQ(got->id_token, "i");
      continue;
    }
    // As gives null for an error of another type, so the assertion has to come before te is used.
    auto* te = errors::As<TokenError>(got.error());
    ASSERT_TRUE(te) << c.status << " " << c.body;
    EXPECT_EQ(te->kind(), c.kind) << c.status << " " << c.body;
    EXPECT_EQ(te->claims(), c.claims) << c.body;
  }
  // This fixes the number behind kTokenInteraction as well as the wording: renumbering the kinds
  // changes the text.
  EXPECT_EQ(NewTokenError(kTokenInteraction).Text(), "auth: token-endpoint weigert (soort 3)");

  // A body cut at the limit does not decode.
  std::string big = R"({"access_token":"a","expires_in":3600,"pad":")" + std::string(kTokenBodyLimit, 'x') + "\"}";
  // The whole body is valid JSON with a usable token and lifetime, so only its length, above
  // kTokenBodyLimit, can be the cause of the failure.
  EXPECT_FALSE(classifyTokenResponse(200, big));
}

TEST(CallbackPage, Texts) {
  // Both pages are spelled out here. The listener tests compare with callbackPage itself and would
  // not notice a change of wording.
  EXPECT_EQ(callbackPage(false),
            "<!doctype html><html lang=\"nl\"><meta charset=\"utf-8\"><title>Kavelo</title><p>Je bent ingelogd. Je "
            "kunt dit tabblad sluiten.</p></html>");
  EXPECT_EQ(callbackPage(true),
            "<!doctype html><html lang=\"nl\"><meta charset=\"utf-8\"><title>Kavelo</title><p>Het inloggen is niet "
            "gelukt. Je kunt dit tabblad sluiten en het in Kavelo opnieuw proberen.</p></html>");
}

}  // namespace
}  // namespace kavelo::auth
