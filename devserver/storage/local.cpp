// Local storage: the devserver's own storage endpoints (storage.cpp) take the
// chunks, one file each under the data directory. An address carries a
// random token whose hash is a grant in the store, valid for one file (and
// one part) until the ticket expires.
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "base/bytes.h"
#include "devserver/storage/backend.h"
#include "devserver/wire.h"

namespace kavelo::devserver {

Err NewStorageUnavailable(std::string text) { return Err(std::make_shared<StorageUnavailable>(std::move(text))); }

int64_t SealedChunkLength(const FileRecord& f, int64_t index) {
  if (index + 1 < f.chunks) return kSealedChunkSize;
  return f.cipher_size - (f.chunks - 1) * kSealedChunkSize;
}

namespace {

class LocalBackend : public StorageBackend {
 public:
  LocalBackend(Store& store, std::string origin) : store_(store), origin_(std::move(origin)) {}

  Err Begin(FileRecord&) override { return {}; }

  Result<std::string> BlockTemplate(const FileRecord& f, Time expires) override {
    std::string token = TRY(NewGrant(Grant{f.box_id, f.file_id, -1, expires}));
    return fmt::format("{}/storage/{}/{}/blocks?sig={}&blockid={{blockId}}", origin_, f.box_id, f.file_id, token);
  }

  Result<std::string> PartURL(const FileRecord& f, int64_t part, Time expires) override {
    std::string token = TRY(NewGrant(Grant{f.box_id, f.file_id, part, expires}));
    return fmt::format("{}/storage/{}/{}/parts/{}?sig={}", origin_, f.box_id, f.file_id, part, token);
  }

  Result<StoredChunks> Stored(const FileRecord& f) override { return store_.Chunks(f.box_id, f.file_id); }

  Result<int64_t> Complete(const FileRecord&, const StoredChunks& chunks) override {
    // The chunk files are the object: nothing to join.
    int64_t total = 0;
    for (const auto& [i, size] : chunks) total += size;
    return total;
  }

  Result<std::optional<std::string>> ReadChunk(const FileRecord& f, int64_t index, int64_t size) override {
    std::ifstream in(store_.ChunkPath(f.box_id, f.file_id, index), std::ios::binary);
    if (!in) return std::optional<std::string>();
    // One sealed chunk (at most 4 MiB and 16 bytes) is read at a time.
    std::string body(static_cast<size_t>(size), '\0');
    if (!in.read(body.data(), size) || in.peek() != std::char_traits<char>::eof())
      return errors::New("opslag: blok lezen mislukt");
    return std::optional<std::string>(std::move(body));
  }

  // The store removes the chunk files with the file's record.
  Err Delete(const FileRecord&) override { return {}; }

 private:
  Result<std::string> NewGrant(const Grant& g) {
    uint8_t raw[32];
    TRY(RandomBytes(raw));
    std::string token = Base64URL(raw);
    TRY(store_.InsertGrant(Sha256Hex(token), g));
    return token;
  }

  Store& store_;
  std::string origin_;
};

}  // namespace

std::unique_ptr<StorageBackend> NewLocalBackend(Store& store, std::string origin) {
  return std::make_unique<LocalBackend>(store, std::move(origin));
}

}  // namespace kavelo::devserver

namespace kavelo::devserver {

Result<std::unique_ptr<StorageBackend>> OpenBackend(const StorageOptions& o, Store& store, std::string origin) {
  if (o.kind == "local") return NewLocalBackend(store, std::move(origin));
  if (o.kind == "azure") return NewAzureBackend(o);
  return errors::New(fmt::format("onbekende opslag \"{}\"", o.kind));
}

}  // namespace kavelo::devserver
