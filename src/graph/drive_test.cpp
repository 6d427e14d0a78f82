/*
 * Drives graph::Drive through the real HTTP client against the fake Graph and SharePoint, after
 * testing the free functions itemFrom, rangeOK and validID on literal input. The fixture stores
 * one 10 MiB file, asks for its Item once and keeps that as the version which Read hands to
 * ReadAt. A read goes in two steps: Graph gives a download address, then storage is asked for a
 * byte range. Tests steer these steps by setting faults, expiring addresses, intercepting requests
 * or moving the clock, and judge the result by bytes, errors and request counts. SetUp leaves one
 * request in Graph's log, so tests that count requests clear the log first.
 */
#include "graph/drive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "graph/graph_fixture.h"

namespace kavelo::graph {
namespace {

using namespace std::chrono_literals;

// Made once: the fixture's 10 MiB file.
const std::string& TenMebibytes() {
  // Filled by a fixed recurrence, so each run has the same bytes and a misplaced range shows up as
  // a mismatch. uint32_t wraps modulo 2^32 and the top byte is taken: the first step gives x =
  // 3554416254, and x >> 24 = 211.
  static const std::string content = [] {
    std::string s(10 * 1024 * 1024, '\0');
    uint32_t x = 12345;
    for (auto& c : s) {
      x = x * 1103515245 + 12345;
      c = static_cast<char>(x >> 24);
    }
    return s;
  }();
  return content;
}

TEST(ItemFrom, UsableFilesAndFolders) {
  // With both tags present the cTag wins; the "c:" prefix records which member the tag came from,
  // so equal texts from different members stay different tags.
  auto item = itemFrom(*ParseRawObject(
      R"({"name":"a.pdf","size":12,"file":{"mimeType":"application/pdf"},"cTag":"c1","eTag":"e1","lastModifiedDateTime":"2025-03-05T13:30:00Z"})"));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->name, "a.pdf");
  EXPECT_EQ(item->size, 12);
  EXPECT_EQ(item->type, "application/pdf");
  EXPECT_EQ(item->tag, "c:c1");
  EXPECT_EQ(item->modified, ParseRFC3339("2025-03-05T13:30:00Z").value());
  EXPECT_FALSE(item->is_folder);

  // A folder's own size member is dropped: 99 goes in and 0 comes out.
  auto folder = itemFrom(*ParseRawObject(R"({"name":"map","folder":{"childCount":3},"size":99})"));
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_folder);
  EXPECT_EQ(folder->size, 0);

  // An empty cTag counts as absent, so the eTag is used with the prefix "e:". A missing
  // modification time and a missing MIME type give empty values and leave the item usable.
  auto etag = itemFrom(*ParseRawObject(R"({"name":"b","size":0,"file":{},"cTag":"","eTag":"e2"})"));
  ASSERT_TRUE(etag);
  EXPECT_EQ(etag->tag, "e:e2");
  EXPECT_EQ(etag->modified, Time{});
  EXPECT_EQ(etag->type, "");
  // The size is 2^53 - 1, the largest accepted; one more is refused below. With no cTag or eTag
  // the raw modification text becomes the tag, even though "x" can't be parsed as a time.
  auto mtag = itemFrom(*ParseRawObject(R"({"name":"b","size":9007199254740991,"file":{},"lastModifiedDateTime":"x"})"));
  ASSERT_TRUE(mtag);
  EXPECT_EQ(mtag->tag, "m:x");

  for (const char* unusable : {
           R"({"name":"a","size":1})",                          // neither file nor folder
           R"({"name":"a","size":-1,"file":{}})",               // negative
           R"({"name":"a","size":1.5,"file":{}})",              // not an integer
           R"({"name":"a","size":1e3,"file":{}})",              // not written as a decimal integer
           R"({"name":"a","size":9007199254740992,"file":{}})",  // 2^53
           R"({"name":"a","size":"12","file":{}})",             // a string
           R"({"name":"","size":1,"file":{}})",                 // no name
           R"({"name":"a","size":1,"file":"yes"})",             // file is no object
       })
    EXPECT_FALSE(itemFrom(*ParseRawObject(unusable))) << unusable;
}

// The arguments after the response are offset, length and file size. Offset 10 with length 10 must
// come back as 10-19, since the last byte is 10 + 10 - 1; a total, where given as a number, must
// equal the size.
TEST(RangeOK, ContentRangeRules) {
  auto with = [](const char* v) {
    http::Response r;
    // A null pointer leaves the header out altogether, which is a different case from a header
    // with an unreadable value.
    if (v) r.headers.Set("Content-Range", v);
    return r;
  };
  EXPECT_TRUE(rangeOK(with(nullptr), 0, 10, 100));
  EXPECT_TRUE(rangeOK(with("bytes 10-19/100"), 10, 10, 100));
  EXPECT_TRUE(rangeOK(with("bytes 10-19/*"), 10, 10, 100));
  EXPECT_TRUE(rangeOK(with("something else"), 10, 10, 100));
  EXPECT_FALSE(rangeOK(with("bytes 10-19/101"), 10, 10, 100));
  EXPECT_FALSE(rangeOK(with("bytes 11-19/100"), 10, 10, 100));
  EXPECT_FALSE(rangeOK(with("bytes 10-20/100"), 10, 10, 100));

  // Headers not of the form "bytes FIRST-LAST/TOTAL" say nothing and pass;
  // those of the form are held to the range asked for.
  struct Case {
    const char* header;
    bool ok;
  };
  // All rows are held to offset 10, length 10 and size 100. The 19-digit rows pass because such
  // numbers are not read, while the 18-digit row is read, as it still fits an int64_t, and fails
  // on its values.
  const Case cases[] = {
      {"bytes 10-19", true},                       // no total
      {"bytes 10-/100", true},                     // no last
      {"bytes -19/100", true},                     // no first
      {"bytes 10-19/100/100", true},               // an extra part
      {"bytes 10-19/100 ", true},                  // trailing space
      {"bytes  10-19/100", true},                  // two spaces
      {"bytes 10-19/+100", true},                  // a sign
      {"items 10-19/100", true},                   // another unit
      {"bytes 10-19/*x", true},                    // more after the star
      {"bytes 10-19/1000000000000000000", true},   // 19 digits: would overflow checks, not read
      {"bytes 0000000000000000010-19/100", true},  // 19 digits with leading zeros
      {"bytes 010-019/100", true},                 // leading zeros are still the numbers
      {"bytes 19-10/100", false},                  // last before first
      {"bytes 10-9/100", false},                   // an empty range
      {"bytes 10-19/*", true},
      {"bytes 10-19/99", false},
      {"bytes 999999999999999999-999999999999999999/999999999999999999", false},
  };
  for (const Case& c : cases) EXPECT_EQ(rangeOK(with(c.header), 10, 10, 100), c.ok) << c.header;
}

// Accepted lengths run from 1 to 128. Slash, dot and percent sign are refused, so an id can't add
// a path segment to the request, not even in escaped form.
TEST(ValidID, Characters) {
  EXPECT_TRUE(validID("b!Xy-_09"));
  EXPECT_TRUE(validID(std::string(128, 'a')));
  EXPECT_FALSE(validID(std::string(129, 'a')));
  EXPECT_FALSE(validID(""));
  EXPECT_FALSE(validID("a/b"));
  EXPECT_FALSE(validID("a.b"));
  EXPECT_FALSE(validID("a%2Fb"));
}

// Members are destroyed in reverse order, so the Drive goes before the token source, the clock
// values and the fakes it uses. Keep drive declared after them.
class DriveTest : public ::testing::Test {
 protected:
  static constexpr const char* kDrive = "b!drive-1";
  static constexpr const char* kItem = "01ITEM";

  // The order matters: the item must be in the fake before Expected() asks for it, and the Drive
  // must exist to do the asking. Five attempts and a 45-minute address age come from
  // FastTuning(5); the clock stands still unless a test changes offset.
  void SetUp() override {
    content = TenMebibytes();
    fakes.graph->PutItem(kDrive, kItem, {.name = "groot.bin", .content = content, .ctag = "c1", .etag = "e1"});
    drive = NewDrive(tokens, fakes.hc, FastTuning(5), [this] { return base_time + offset.load() * 1s; });
    expected = Expected();
  }

  // ASSERT macros need a function returning void, so a failure is recorded with EXPECT and an
  // empty Item is returned. The message after << is evaluated on failure only, so error() is not
  // touched on success.
  graph::Item Expected() {
    auto item = drive->Item(Context::Background(), kDrive, kItem);
    EXPECT_TRUE(item) << item.error().Text();
    return item.value_or(graph::Item{});
  }

  // An Err converts to true when there is a failure, so ASSERT_FALSE(Read(...)) means that the
  // read succeeded.
  Err Read(std::span<uint8_t> buf, int64_t off) {
    return drive->ReadAt(Context::Background(), kDrive, kItem, expected, buf, off);
  }

  GraphFakes fakes;
  std::string content;
  // Each call of tokens gives a new text, so a test can tell a repeated token from a newly fetched
  // one.
  std::atomic<int> token_serial{0};
  TokenSource tokens = [this](const Context&) -> Result<std::string> {
    return "tok-" + std::to_string(++token_serial);
  };
  Time base_time = SystemNow();
  std::atomic<int64_t> offset{0};  // seconds added to the reader's clock
  std::shared_ptr<Drive> drive;
  graph::Item expected;
};

TEST_F(DriveTest, DescribesTheItem) {
  EXPECT_EQ(expected.name, "groot.bin");
  EXPECT_EQ(expected.size, 10 * 1024 * 1024);
  EXPECT_EQ(expected.tag, "c:c1");
  EXPECT_EQ(expected.type, "application/octet-stream");
  auto log = fakes.graph->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "GET /v1.0/drives/b!drive-1/items/01ITEM?$select=id,name,size,file,folder,eTag,cTag,lastModifiedDateTime");
}

TEST_F(DriveTest, ReadsTenMebibytesInFourMebibyteBuffers) {
  fakes.graph->ClearLog();
  std::vector<uint8_t> buf(4 * 1024 * 1024);
  std::string got;
  // Offsets are 0, 4194304 and 8388608. The last read is cut to 10485760 - 8388608 = 2097152
  // bytes, since a range past the end would be refused.
  for (int64_t off = 0; off < expected.size; off += static_cast<int64_t>(buf.size())) {
    size_t n = std::min<size_t>(buf.size(), static_cast<size_t>(expected.size - off));
    ASSERT_FALSE(Read(std::span(buf.data(), n), off));
    got.append(reinterpret_cast<char*>(buf.data()), n);
  }
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print two strings of 10 MiB.
  EXPECT_TRUE(got == content);
  // One download address for all three reads.
  EXPECT_EQ(fakes.graph->Count("GET", "/v1.0/drives/"), 1);
  EXPECT_EQ(fakes.sharepoint->Ranges(),
            (std::vector<std::string>{"bytes=0-4194303", "bytes=4194304-8388607", "bytes=8388608-10485759"}));
}

// Offset size - 9 with 10 bytes runs one byte past the end. An empty read exactly at the end
// succeeds, and none of the three reaches storage.
TEST_F(DriveTest, RangesOutsideTheFileAreChanges) {
  std::vector<uint8_t> buf(10);
  EXPECT_EQ(Read(buf, -1), ErrFileChanged);
  EXPECT_EQ(Read(buf, expected.size - 9), ErrFileChanged);
  EXPECT_FALSE(Read(std::span<uint8_t>(), expected.size));
  EXPECT_EQ(fakes.sharepoint->Requests(), 0);
}

TEST_F(DriveTest, StorageAnswersThatMeanAnotherVersion) {
  std::vector<uint8_t> buf(100);
  struct Case {
    const char* name;
    testing::FakeSharePoint::Faults faults;
    Err want;
  };
  // The real size is 10485760, so the first total is one too high. A total that is unknown or a
  // header that is absent proves nothing about the version, so these reads succeed and their bytes
  // are compared with the content.
  const Case cases[] = {
      {"wrong total", {.content_range_total = "10485761"}, ErrFileChanged},
      {"unknown total", {.content_range_total = "*"}, Err()},
      {"no Content-Range", {.omit_content_range = true}, Err()},
      {"more bytes than asked", {.extra_bytes = 1}, ErrFileChanged},
      {"range ignored", {.ignore_range = true}, ErrRangeIgnored},
  };
  for (const Case& c : cases) {
    fakes.sharepoint->SetFaults(c.faults);
    Err e = Read(buf, 1000);
    EXPECT_EQ(e, c.want) << c.name << ": " << e.Text();
    if (!e) {
      EXPECT_EQ(std::string(buf.begin(), buf.end()), content.substr(1000, 100)) << c.name;
    }
  }
}

// A reply without a range is usable when the read covers the file from 0 to its end, here 12
// bytes. Asking for 6 of those 12 gives ErrRangeIgnored.
TEST_F(DriveTest, WholeFileMayComeWithStatus200) {
  fakes.graph->PutItem(kDrive, "SMALL", {.name = "klein.txt", .content = "hallo wereld", .ctag = "c9"});
  auto small = drive->Item(Context::Background(), kDrive, "SMALL").value();
  fakes.sharepoint->SetFaults({.ignore_range = true});
  std::vector<uint8_t> buf(12);
  EXPECT_FALSE(drive->ReadAt(Context::Background(), kDrive, "SMALL", small, buf, 0));
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "hallo wereld");
  std::vector<uint8_t> half(6);
  EXPECT_EQ(drive->ReadAt(Context::Background(), kDrive, "SMALL", small, half, 0), ErrRangeIgnored);
}

TEST_F(DriveTest, StatusRules) {
  std::vector<uint8_t> buf(16);
  auto answer = [&](int status, const char* content_length) {
    // Captured by value because the handler runs after answer() has returned. Returning true makes
    // this the whole reply; returning false leaves the request to the fake.
    fakes.sharepoint->Intercept([=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      if (content_length) {
        res.set_content(std::string(std::stoul(content_length), 'x'), "application/octet-stream");
      }
      return true;
    });
  };
  answer(416, nullptr);
  EXPECT_EQ(Read(buf, 0), ErrFileChanged);
  answer(206, "15");  // announced length differs from the buffer
  EXPECT_EQ(Read(buf, 0), ErrFileChanged);
  // 418 is neither busy nor one of the statuses with a meaning of its own, so it ends as
  // KindUnexpected with the status kept.
  answer(418, nullptr);
  Err e = Read(buf, 0);
  ASSERT_TRUE(errors::As<Error>(e));
  EXPECT_EQ(errors::As<Error>(e)->kind(), KindUnexpected);
  EXPECT_EQ(errors::As<Error>(e)->status(), 418);
}

// The first read makes the Drive remember an address, which is then expired behind its back. The
// item is stored again with the same cTag and size, so the renewal finds the same version and the
// read goes on.
TEST_F(DriveTest, RefusedAddressIsRenewedOnce) {
  std::vector<uint8_t> buf(100);
  ASSERT_FALSE(Read(buf, 0));
  fakes.sharepoint->Expire(fakes.graph->DownloadURL(kDrive, kItem));
  // Graph hands out a fresh address for the same version.
  fakes.graph->PutItem(kDrive, kItem, {.name = "groot.bin", .content = content, .ctag = "c1"});
  fakes.graph->ClearLog();
  ASSERT_FALSE(Read(buf, 100));
  EXPECT_EQ(std::string(buf.begin(), buf.end()), content.substr(100, 100));
  EXPECT_EQ(fakes.graph->Count("GET", "/v1.0/drives/"), 1);

  // The new one is refused as well: no third address.
  fakes.sharepoint->Expire(fakes.graph->DownloadURL(kDrive, kItem));
  Err e = Read(buf, 0);
  ASSERT_TRUE(errors::As<Error>(e)) << e.Text();
  // A 403 from storage ends as KindNotFound here, unlike statusError, which turns 403 into
  // KindForbidden.
  EXPECT_EQ(errors::As<Error>(e)->kind(), KindNotFound);
  EXPECT_EQ(errors::As<Error>(e)->status(), 403);
}

// The renewal brings a new description along with the address. Its tag "c:c2" differs from the
// expected "c:c1", so the read stops although the size and the bytes are the same.
TEST_F(DriveTest, ChangedVersionFoundWhenTheAddressIsRenewed) {
  std::vector<uint8_t> buf(100);
  ASSERT_FALSE(Read(buf, 0));
  fakes.sharepoint->Expire(fakes.graph->DownloadURL(kDrive, kItem));
  fakes.graph->PutItem(kDrive, kItem, {.name = "groot.bin", .content = content, .ctag = "c2"});
  EXPECT_EQ(Read(buf, 0), ErrFileChanged);
}

// The clock stood at offset 0 when the address was stored. At 2640 seconds it is still used; at
// exactly 2700 it is not, so the limit itself counts as too old.
TEST_F(DriveTest, AddressesAreReusedForLessThanTheirAge) {
  std::vector<uint8_t> buf(100);
  ASSERT_FALSE(Read(buf, 0));
  fakes.graph->ClearLog();
  offset = 44 * 60;
  ASSERT_FALSE(Read(buf, 0));
  EXPECT_EQ(fakes.graph->Count("GET", "/v1.0/drives/"), 0);

  // Older than 45 minutes: fetched again, and the file has grown meanwhile.
  fakes.graph->PutItem(kDrive, kItem, {.name = "groot.bin", .content = content + "x", .ctag = "c1"});
  offset = 45 * 60;
  EXPECT_EQ(Read(buf, 0), ErrFileChanged);
  EXPECT_EQ(fakes.graph->Count("GET", "/v1.0/drives/"), 1);
}

TEST_F(DriveTest, BusyStorageIsTriedFiveTimes) {
  std::atomic<int> seen{0};
  fakes.sharepoint->Intercept([&](const httplib::Request&, httplib::Response& res) {
    ++seen;
    res.status = 503;
    return true;
  });
  std::vector<uint8_t> buf(100);
  Err e = Read(buf, 0);
  ASSERT_TRUE(errors::As<Error>(e)) << e.Text();
  EXPECT_EQ(errors::As<Error>(e)->kind(), KindTransient);
  EXPECT_EQ(errors::As<Error>(e)->status(), 503);
  EXPECT_EQ(seen.load(), 5);

  // A busy answer followed by a good one succeeds.
  seen = 0;
  // The second request returns false and gets the fake's normal reply. Retry-After 0 keeps the
  // repeat from waiting.
  fakes.sharepoint->Intercept([&](const httplib::Request&, httplib::Response& res) {
    if (++seen > 1) return false;
    res.status = 429;
    res.set_header("Retry-After", "0");
    return true;
  });
  EXPECT_FALSE(Read(buf, 0));
  EXPECT_EQ(seen.load(), 2);
}

TEST_F(DriveTest, RejectedTokenIsReportedOnceAndTheRequestRepeated) {
  std::vector<std::string> rejected;
  OnRejected(drive.get(), [&](const std::string& t) { rejected.push_back(t); });
  // Worked out from the serial because SetUp has already used tokens. If the serial stands at 1,
  // tok-2 is refused and the repeat carries tok-3, which passes.
  std::string first = "tok-" + std::to_string(token_serial + 1);
  fakes.graph->AcceptTokens([&](const std::string& t) { return t != first; });
  fakes.graph->ClearLog();
  auto item = drive->Item(Context::Background(), kDrive, kItem);
  ASSERT_TRUE(item) << item.error().Text();
  EXPECT_EQ(rejected, std::vector<std::string>{first});
  EXPECT_EQ(fakes.graph->Log().size(), 2u);

  // Rejected every time: the second 401 is the answer.
  fakes.graph->AcceptTokens([](const std::string&) { return false; });
  item = drive->Item(Context::Background(), kDrive, kItem);
  ASSERT_TRUE(errors::As<Error>(item.error()));
  EXPECT_EQ(errors::As<Error>(item.error())->kind(), KindUnauthorized);
  // Two 401 replies add a single report, taking the count from 1 to 2: the token of the repeated
  // request is not reported.
  EXPECT_EQ(rejected.size(), 2u);
}

TEST_F(DriveTest, ItemFailures) {
  // Success is -1 because KindOf already uses 0 for errors that carry no graph kind. The invalid
  // ids are compared by identity instead.
  auto kind_of = [&](std::string_view item_id) {
    auto got = drive->Item(Context::Background(), kDrive, item_id);
    return got ? -1 : KindOf(got.error());
  };
  EXPECT_EQ(drive->Item(Context::Background(), "a/b", kItem).error(), ErrInvalidItemID);
  EXPECT_EQ(drive->Item(Context::Background(), kDrive, "").error(), ErrInvalidItemID);
  EXPECT_EQ(kind_of("MISSING"), KindNotFound);
  fakes.graph->SetRawItem(kDrive, "RAW", R"({"name":"x","size":-4,"file":{}})");
  EXPECT_EQ(kind_of("RAW"), KindUnexpected);
  fakes.graph->SetRawItem(kDrive, "RAW", R"([1,2])");
  EXPECT_EQ(kind_of("RAW"), KindUnexpected);
}

// Item() accepts this description without judging the address; ReadAt refuses it. Size and cTag
// agree with the item, so the version check can't be what fails, and status 200 is that of Graph's
// own reply.
TEST_F(DriveTest, DownloadAddressMustBeOnSharePoint) {
  fakes.graph->SetRawItem(kDrive, "ELSEWHERE",
                          R"({"name":"x","size":4,"file":{},"cTag":"c","@microsoft.graph.downloadUrl":"https://evil.example/x"})");
  auto item = drive->Item(Context::Background(), kDrive, "ELSEWHERE").value();
  std::vector<uint8_t> buf(4);
  Err e = drive->ReadAt(Context::Background(), kDrive, "ELSEWHERE", item, buf, 0);
  ASSERT_TRUE(errors::As<Error>(e));
  EXPECT_EQ(errors::As<Error>(e)->kind(), KindUnexpected);
  EXPECT_EQ(errors::As<Error>(e)->status(), 200);
}

TEST_F(DriveTest, AtMostFourItemRequestsAtOnce) {
  std::atomic<int> running{0}, most{0};
  fakes.graph->Intercept([&](const httplib::Request&, httplib::Response&) {
    int now = ++running;
    // Raises most to now without losing a higher value from another thread. A failed exchange
    // reloads m: with now = 3, if another thread has just stored 4, m becomes 4 and the loop ends.
    for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
    }
    // Holds each request open long enough for the ten threads to overlap; without it the limit of
    // four might never be put to the test.
    std::this_thread::sleep_for(30ms);
    --running;
    return false;
  });
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 10; ++i)
    threads.emplace_back([&] {
      if (drive->Item(Context::Background(), kDrive, kItem)) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 10);
  EXPECT_LE(most.load(), 4);
  // Shows that the handler ran at all, since a count of 0 would also satisfy the upper limit.
  EXPECT_GE(most.load(), 1);
}

}  // namespace
}  // namespace kavelo::graph
