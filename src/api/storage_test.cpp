/*
 * Tests storage uploads at two levels. The address and identifier checks are called directly,
 * while uploads run through the client, either against the fixture's HTTP storage or against a
 * recording HTTP client that shows exactly what it was handed. Refusal cases also check that no
 * request went out, by comparing request counts or looking for a recorded stream.
 */
#include "api/storage.h"

#include "api/api_fixture.h"

namespace kavelo::api {
namespace {

using namespace std::chrono_literals;

// Eight digits are eight bytes, which base64 turns into 12 characters including one "=". Small and
// large indexes must therefore give the same length.
TEST(BlockID, EightDigitsInBase64) {
  EXPECT_EQ(BlockID(0), "MDAwMDAwMDA=");
  EXPECT_EQ(BlockID(12345678), "MTIzNDU2Nzg=");
  EXPECT_EQ(BlockID(99999999).size(), 12u);
  EXPECT_EQ(BlockID(7).size(), 12u);
}

TEST(StorageAddresses, TemplatesAndPartURLs) {
  struct TemplateCase {
    std::string text;
    bool ok;
  };
  // The placeholder is replaced before parsing, so the bare "{blockId}" row is judged as "x",
  // which has no scheme.
  for (const auto& c : std::vector<TemplateCase>{
           {"https://s.example/c/b?comp=block&blockid={blockId}", true},
           {"https://s.example/c/{blockId}", true},
           {"http://s.example/c/{blockId}", true},
           {"https://s.example/c/b", false},
           {"https://s.example/{blockId}/{blockId}", false},
           {"ftp://s.example/{blockId}", false},
           {"https:///{blockId}", false},
           {"{blockId}", false},
           {"", false},
       })
    EXPECT_EQ(validTemplate(c.text), c.ok) << c.text;

  // One address has two expected results, one for a server reached over https and one for http.
  // Only the plain http address differs between them.
  struct PartCase {
    std::string url;
    bool https_server;
    bool http_server;
  };
  for (const auto& c : std::vector<PartCase>{
           {"https://s.example/p?sig=a%2Bb", true, true},
           {"http://s.example/p", false, true},
           {"https://user@s.example/p", false, false},
           {"https://s.example/p#frag", false, false},
           {"ftp://s.example/p", false, false},
           {"https:///p", false, false},
           {"/relative/p", false, false},
           {"https://s.example/p q", false, false},
       }) {
    EXPECT_EQ(validPartURL(c.url, false), c.https_server) << c.url;
    EXPECT_EQ(validPartURL(c.url, true), c.http_server) << c.url;
  }

  std::vector<PartURL> urls = {{0, "https://s.example/0"}, {2, "https://s.example/2"}};
  // With 3 parts the numbers 0 to 2 are allowed, so part 2 passes here and fails below, where
  // there are only 2 parts.
  EXPECT_TRUE(validPartURLs(urls, 3, false));
  EXPECT_FALSE(validPartURLs(urls, 2, false));
  urls.push_back({-1, "https://s.example/x"});
  EXPECT_FALSE(validPartURLs(urls, 3, false));
}

// The placeholder sits in the query, where the "=" that ends each identifier must arrive as "%3D".
std::string Template() { return std::string(kTestStorage) + "/c/blob?comp=block&blockid={blockId}"; }

TEST_F(ApiTest, PutBlockSendsOneChunk) {
  Route(*storage_, "PUT", "/c/blob", 201, "");
  Bytes chunk(1000);
  // Multiplying by 7 and keeping the low byte runs through all 256 values before repeating, so
  // bytes that were shifted or reordered would show up in the comparison.
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 7);
  ASSERT_FALSE(client_->PutBlock(ctx_, Template(), 0, chunk));
  Seen s = Last();
  EXPECT_EQ(s.method, "PUT");
  EXPECT_EQ(s.target, "/c/blob?comp=block&blockid=MDAwMDAwMDA%3D");
  EXPECT_EQ(s.body, std::string(chunk.begin(), chunk.end()));
  EXPECT_EQ(s.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(s.Header("User-Agent"), "Kavelo-Desktop/1.2.3");
  EXPECT_FALSE(s.Has("Authorization"));
  // Storage requests carry no bearer token, and the token source must not even be asked for one.
  EXPECT_EQ(token_calls_, 0);

  // Arguments outside the limits fail before anything is sent.
  size_t before = Count();
  // The sizes sit at the edges of the allowed 16 to 4194320 bytes: one below, one above, and the
  // smallest accepted. Each row below breaks a single limit and keeps its other arguments valid.
  Bytes small(15), big(4194321), ok(16);
  struct Case {
    const char* name;
    std::string tmpl;
    int64_t index;
    const Bytes* chunk;
  };
  for (const auto& c : std::vector<Case>{{"index too large", Template(), 100000000, &ok},
                                         {"negative index", Template(), -1, &ok},
                                         {"chunk of 15 bytes", Template(), 1, &small},
                                         {"chunk of 4194321 bytes", Template(), 1, &big},
                                         {"template without placeholder", std::string(kStorage) + "/c", 1, &ok}}) {
    Error e = ErrorOf(client_->PutBlock(ctx_, c.tmpl, c.index, *c.chunk));
    EXPECT_EQ(e.code, "upload_failed") << c.name;
    EXPECT_EQ(e.status, 0) << c.name;
  }
  EXPECT_EQ(Count(), before);
  // The largest chunk and the highest index are both still accepted, so the limits are inclusive.
  Bytes largest(4194320, 0xab);
  EXPECT_FALSE(client_->PutBlock(ctx_, Template(), 99999999, largest));
  EXPECT_EQ(Last().body.size(), 4194320u);
  EXPECT_EQ(Last().target, "/c/blob?comp=block&blockid=OTk5OTk5OTk%3D");
}

TEST_F(ApiTest, StorageRefusalsAndFailures) {
  Bytes chunk(100, 1);
  Route(*storage_, "PUT", "/c/blob", 503, R"({"error":"busy"})", {{"Retry-After", "30"}});
  Error e = ErrorOf(client_->PutBlock(ctx_, Template(), 3, chunk));
  EXPECT_EQ(e.status, 503);
  EXPECT_EQ(e.code, "upload_failed");  // the storage's body is not read for a code
  EXPECT_EQ(e.retry_after, 30s);

  Route(*storage_, "PUT", "/part/1", 404, "");
  // The list holds views, so chunk has to outlive every upload that uses part.
  std::vector<ByteView> part = {chunk};
  e = ErrorOf(client_->PutPart(ctx_, std::string(kStorage) + "/part/1", part));
  EXPECT_EQ(e.status, 404);
  EXPECT_EQ(e.code, "upload_failed");

  // Storage that cuts the answer short: no answer, status 0.
  storage_->Handle("PUT", "/cut", [this](const httplib::Request&, httplib::Response& res) {
    storage_->Truncate(res, "x", 100);
  });
  e = ErrorOf(client_->PutPart(ctx_, std::string(kStorage) + "/cut", part));
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.code, "upload_failed");
  // A lost answer has status 0, which Transient treats as worth retrying.
  EXPECT_TRUE(Transient(e));

  // A cancelled context gives its own error.
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelling before the call makes the send fail with an ended context; Put checks that before
  // it falls back to "upload_failed".
  cancel();
  auto r = client_->PutBlock(ctx, Template(), 3, chunk);
  EXPECT_EQ(r, errors::Canceled);
}

TEST_F(ApiTest, PutPartSendsEightSealedChunksAsOneBody) {
  constexpr size_t kChunk = 4194320;
  std::vector<Bytes> chunks(8, Bytes(kChunk));
  // Marks every 4096th byte with the chunk's number plus one, 1 for the first chunk and 8 for the
  // last, so chunks sent in the wrong order would not match.
  for (size_t c = 0; c < chunks.size(); ++c)
    for (size_t i = 0; i < kChunk; i += 4096) chunks[c][i] = static_cast<uint8_t>(c + 1);
  std::vector<ByteView> views(chunks.begin(), chunks.end());

  // The storage checks the whole body as it arrived.
  std::atomic<bool> body_ok = false;
  // Atomic because the handler can run on a server thread while the test reads the results on its
  // own. body_ok starts false, so a handler that never ran also fails the test.
  std::atomic<size_t> length = 0;
  storage_->Handle("PUT", "/part/0", [&](const httplib::Request& req, httplib::Response& res) {
    length = req.body.size();
    // 8 times 4194320 is 33554560. The size is tested first because the loop below reads the body
    // at fixed offsets and would run past the end of a shorter one.
    bool ok = req.body.size() == 8 * kChunk && req.get_header_value("Content-Length") == "33554560" &&
              !req.has_header("Content-Type") && !req.has_header("Authorization");
    for (size_t c = 0; ok && c < 8; ++c)
      ok = std::equal(chunks[c].begin(), chunks[c].end(), reinterpret_cast<const uint8_t*>(req.body.data()) + c * kChunk);
    body_ok = ok;
    res.status = 201;
  });
  std::string url = std::string(kStorage) + "/part/0";
  ASSERT_FALSE(client_->PutPart(ctx_, url, views));
  EXPECT_EQ(length, 33554560u);
  EXPECT_TRUE(body_ok);

  // Nine chunks, none, or a chunk out of bounds: refused without sending.
  int before = storage_->Requests();
  // All nine views share one buffer; only their number matters here.
  std::vector<ByteView> nine(9, ByteView(chunks[0]));
  Bytes tiny(15);
  // The bad chunk comes second, so checking just the first one would not be enough.
  std::vector<ByteView> with_tiny = {chunks[0], tiny};
  for (const auto& list : {nine, std::vector<ByteView>{}, with_tiny}) {
    Error e = ErrorOf(client_->PutPart(ctx_, url, list));
    EXPECT_EQ(e.code, "upload_failed");
    EXPECT_EQ(e.status, 0);
  }
  // Plain http part URLs only when the server itself is plain http (the
  // refusal comes before any request, so the https server is never asked).
  auto of_https_server = MakeClient("https://box.example.test");
  Error e = ErrorOf(of_https_server->PutPart(ctx_, "http://storage.example.test/part/0", views));
  EXPECT_EQ(e.code, "upload_failed");
  // Covers every refusal above at once, since the count was taken before the first of them.
  EXPECT_EQ(storage_->Requests(), before);
}

// An HTTP client that keeps the request it was given.
class RecordingClient : public http::Client {
 public:
  // Copies the views but not the bytes behind them, so a test can compare buffer addresses
  // afterwards, as long as the caller's buffers are still alive. A stream is drained here, during
  // the call, as a real send would do. The fixed 201 makes the upload succeed.
  Result<http::Response> Do(const Context&, const http::Request& req) override {
    method = req.method;
    url = req.url;
    body = req.body;
    parts = req.body_parts;
    headers = req.headers;
    stream = req.body_stream;
    if (stream != nullptr) {
      auto all = stream->ReadAll(Context::Background());
      if (all) streamed = std::move(*all);
    }
    http::Response r;
    r.status = 201;
    return r;
  }
  std::string method, url, body;
  std::vector<ByteView> parts;
  http::Headers headers;
  http::BodyStream* stream = nullptr;
  Bytes streamed;
};

TEST(PutPart, StreamsTheCallersBuffersWithoutCopying) {
  auto rec = std::make_shared<RecordingClient>();
  auto client = *New(
      "https://box.example.test", [](const Context&) -> Result<std::string> { return std::string("t"); }, rec,
      "ua");
  std::vector<Bytes> chunks(8, Bytes(4194320, 0x5a));
  std::vector<ByteView> views(chunks.begin(), chunks.end());
  ASSERT_FALSE(client->PutPart(Context::Background(), "https://storage.example.test/p", views));
  EXPECT_EQ(rec->method, "PUT");
  EXPECT_TRUE(rec->body.empty());
  ASSERT_EQ(rec->parts.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    // Equal addresses prove that the caller's own buffer was passed on; equal contents would not
    // rule out a copy.
    EXPECT_EQ(rec->parts[i].data(), chunks[i].data()) << i;
    EXPECT_EQ(rec->parts[i].size(), 4194320u);
  }
  EXPECT_FALSE(rec->headers.Has("Content-Type"));
  EXPECT_FALSE(rec->headers.Has("Authorization"));
  EXPECT_EQ(rec->headers.Get("User-Agent"), "ua");
  EXPECT_EQ(rec->stream, nullptr);

  // PutPartStream hands the stream itself to the HTTP client, which reads
  // the pieces as they come and hands each buffer back.
  http::BodyStream body(std::vector<size_t>(2, 4194320));
  std::vector<size_t> read;
  body.OnReleased([&read](size_t i) { read.push_back(i); });
  // Both pieces go in before the upload starts, because the recorder drains the stream on this
  // same thread and nothing could add them later.
  ASSERT_TRUE(body.Put(0, chunks[0]));
  ASSERT_TRUE(body.Put(1, chunks[1]));
  ASSERT_FALSE(client->PutPartStream(Context::Background(), "https://storage.example.test/p", body));
  EXPECT_EQ(rec->stream, &body);
  EXPECT_TRUE(rec->parts.empty());
  EXPECT_EQ(rec->streamed.size(), 2u * 4194320u);
  // Buffers come back in sending order, each index once.
  EXPECT_EQ(read, (std::vector<size_t>{0, 1}));
  // A stream of pieces that are not sealed chunks is refused before anything is sent.
  for (auto sizes : {std::vector<size_t>{}, std::vector<size_t>{15}, std::vector<size_t>(9, 4194320),
                     std::vector<size_t>{4194321}}) {
    http::BodyStream bad(sizes);
    // Clears the pointer kept from the successful upload, so a null afterwards shows that the HTTP
    // client was not reached. The sizes tried are no pieces, one too small, nine pieces, and one
    // too large.
    rec->stream = nullptr;
    Err err = client->PutPartStream(Context::Background(), "https://storage.example.test/p", bad);
    const Error* e = errors::As<Error>(err);
    ASSERT_NE(e, nullptr) << sizes.size();
    EXPECT_EQ(e->code, "upload_failed");
    EXPECT_EQ(rec->stream, nullptr);
  }

  // PutBlock and PutManifest stream their bytes the same way.
  ASSERT_FALSE(client->PutBlock(Context::Background(), "https://storage.example.test/b/{blockId}", 5, chunks[0]));
  ASSERT_EQ(rec->parts.size(), 1u);
  EXPECT_EQ(rec->parts[0].data(), chunks[0].data());
  // Index 5 becomes "00000005", then "MDAwMDAwMDU=" in base64, with its "=" escaped even though
  // the placeholder stands in the path here.
  EXPECT_EQ(rec->url, "https://storage.example.test/b/MDAwMDAwMDU%3D");
}

}  // namespace
}  // namespace kavelo::api
