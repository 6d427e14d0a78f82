/*
 * Checks how the core types look from outside: error codes and texts, and the names and order of
 * JSON fields. Values are built by hand, converted, and compared as a list of keys or as a whole
 * text, so renaming, adding or moving a field in those forms fails here. No engine is started. The
 * last test goes the other way and reads a NewBox from JSON.
 */
#include <gtest/gtest.h>

#include "core/core.h"
#include "core/json.h"

namespace kavelo::core {
namespace {

// Keeps the order of iteration, so comparing the result checks the order of the fields as well as
// their names.
std::vector<std::string> Keys(const json::Value& v) {
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(CoreError, TextUnwrapAndOutwardForm) {
  Err e = NewError(Code::kOffline, "Geen verbinding.", true, errors::Wrap("api: %w", errors::Canceled));
  EXPECT_EQ(e.Text(), "offline: Geen verbinding.");
  // The cancellation lies two levels down, inside the wrapped cause, so the whole chain has to be
  // searched.
  EXPECT_TRUE(errors::IsCancellation(e));
  // AsError must likewise find the core error beneath an outer wrapping.
  auto* ce = AsError(errors::Wrap("kern: %w", e));
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->code(), Code::kOffline);
  json::Value j = ToJSON(*ce);
  // The cause has no key of its own: the wrapped API error stays out of the outward form.
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"code", "message", "retryable"}));
  EXPECT_EQ(json::Write(j), R"({"code":"offline","message":"Geen verbinding.","retryable":true})");
  EXPECT_FALSE(Outward(errors::New("plain")).has_value());
}

TEST(CoreError, EveryCodeNameParsesBack) {
  // Runs from 0 to kVolumeExceeded, so a Code added after that one is tested only if this bound
  // moves too.
  for (int i = 0; i <= static_cast<int>(Code::kVolumeExceeded); ++i) {
    auto c = static_cast<Code>(i);
    EXPECT_EQ(ParseCode(CodeName(c)), c) << CodeName(c);
  }
  EXPECT_FALSE(ParseCode("nope"));
}

TEST(Core, TrustedOrigin) {
  EXPECT_TRUE(TrustedOrigin("drop"));
  EXPECT_TRUE(TrustedOrigin("dialog"));
  // The match is exact: another case, as in "Drop", or an empty text is not trusted.
  for (const char* o : {"shell", "vidiror", "", "Drop"}) EXPECT_FALSE(TrustedOrigin(o)) << o;
}

TEST(CoreJson, BoxDetailIsFlat) {
  BoxDetail d;
  d.id = "b";
  d.shared_at = std::nullopt;
  d.files.push_back(BoxFile{.file_id = "f", .name = "a.pdf", .size = 3, .source = "local"});
  json::Value j = ToJSON(d);
  // The fields of the box and those of its detail stand side by side, with no nested object for
  // the box.
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"id", "status", "recipientEmail", "expiresAt", "createdAt", "sharedAt",
                                               "revokedAt", "fileCount", "totalBytes", "manifestVersion", "key", "description",
                                               "files", "readyToShare"}));
  // An absent time is written as null; its key does not disappear.
  EXPECT_TRUE(j["sharedAt"].is_null());
  EXPECT_EQ(Keys(j["files"][0]),
            (std::vector<std::string>{"fileId", "name", "size", "source", "modified", "state", "jobId"}));
}

TEST(CoreJson, StatusWithoutServer) {
  // Apart from the version, everything keeps its default, which shows that unset fields are still
  // written: null, empty text or 0.
  Status s;
  s.version = "0.1.0";
  EXPECT_EQ(json::Write(ToJSON(s)),
            R"({"version":"0.1.0","serverUrl":"","serverLocked":false,"authMode":"","online":false,)"
            R"("connectError":null,"account":null,"savedAccount":null,"graph":"none","files":"unknown",)"
            R"("limits":{"chunkSize":0,"maxFileBytes":0,"maxBoxBytes":0,"maxExpiryDays":0}})");
}

TEST(CoreJson, JobAndEventData) {
  Job j;
  j.id = "f";
  j.state = JobState::kWaiting;
  j.wait = WaitReason::kOffline;
  j.added_at = *ParseRFC3339("2026-01-01T08:05:00.5Z");
  // The half second checks that the fraction survives both reading and writing.
  json::Value v = DataJSON(EventData(j));
  EXPECT_EQ(Keys(v), (std::vector<std::string>{"id", "boxId", "name", "size", "sentBytes", "source", "path", "state",
                                               "wait", "error", "addedAt"}));
  EXPECT_EQ(v["wait"], "offline");
  EXPECT_EQ(v["addedAt"], "2026-01-01T08:05:00.5Z");
  EXPECT_EQ(json::Write(DataJSON(EventData(JobGone{"f", "b", true}))), R"({"id":"f","boxId":"b","done":true})");
  // A Notice without a code writes an empty text, not null as sharedAt does.
  EXPECT_EQ(json::Write(DataJSON(EventData(Notice{NoticeLevel::kInfo, std::nullopt, "2 uploads hervat."}))),
            R"({"level":"info","code":"","message":"2 uploads hervat."})");
  EXPECT_EQ(Name(EventType::kOfferGone), "offer.gone");
  EXPECT_EQ(Name(RejectReason::kNone), "");
}

TEST(CoreJson, NewBoxFromPage) {
  auto n = NewBoxFromJSON(*json::Parse(R"({"recipientEmail":"a@b.nl","expiresAt":"2026-02-01T00:00:00+01:00"})"));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->recipient_email, "a@b.nl");
  // Midnight at +01:00 is 23:00 UTC on the day before, so the date moves back into January.
  EXPECT_EQ(FormatRFC3339(n->expires_at), "2026-01-31T23:00:00Z");
  // Without an expiry date the box is refused; no default is filled in.
  EXPECT_FALSE(NewBoxFromJSON(*json::Parse(R"({"recipientEmail":"a@b.nl"})")));
}

}  // namespace
}  // namespace kavelo::core
