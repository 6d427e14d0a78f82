// Where the sealed chunks of a file live. The REST handlers speak only to
// this interface, so that the box server's interface and the recipient's page
// stay the same whether chunks go to the devserver's own disk (local) or to
// an Azure block blob (blocks mode). Another store (an S3 multipart upload in
// parts mode, signed with sigv4.cpp) is one more implementation.
//
// Every call is made with the store's lock held, except ReadChunk: a local
// backend uses the store, and a remote one keeps no state of its own beyond
// what it can ask storage again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/time.h"
#include "devserver/server.h"
#include "devserver/store.h"

namespace kavelo::devserver {

// Chunk index to sealed length, of the chunks storage holds for a file.
using StoredChunks = std::map<int64_t, int64_t>;

class StorageBackend {
 public:
  virtual ~StorageBackend() = default;

  // Prepares storage for a newly registered file before its record is
  // inserted; may fill f.storage_ref (what the store needs to find the
  // upload again, such as an S3 upload id).
  virtual Err Begin(FileRecord& f) = 0;
  // The blocks-mode URL template, with "{blockId}" once, valid until expires.
  virtual Result<std::string> BlockTemplate(const FileRecord& f, Time expires) = 0;
  // The address of part p (numbered from 0 on the wire), valid until expires.
  virtual Result<std::string> PartURL(const FileRecord& f, int64_t part, Time expires) = 0;
  // What storage holds of a file that is not complete yet, with the sizes
  // storage reports (which the caller checks).
  virtual Result<StoredChunks> Stored(const FileRecord& f) = 0;
  // Makes the stored chunks the file's one object, in chunk order; the caller
  // has checked that every chunk is there with its right size. Returns the
  // length of the object storage now holds.
  virtual Result<int64_t> Complete(const FileRecord& f, const StoredChunks& chunks) = 0;
  // One sealed chunk of a complete file (size as it must be), or nullopt
  // when storage does not have it.
  virtual Result<std::optional<std::string>> ReadChunk(const FileRecord& f, int64_t index, int64_t size) = 0;
  // Removes what storage holds of the file (before its record goes).
  virtual Err Delete(const FileRecord& f) = 0;
};

// A storage service that could not be reached or answered with a server
// failure: the client is told to come back (503), as for a busy server.
class StorageUnavailable : public ErrorNode {
 public:
  explicit StorageUnavailable(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};
Err NewStorageUnavailable(std::string text);

// The sealed length chunk index must have in a file of this registration.
int64_t SealedChunkLength(const FileRecord& f, int64_t index);

// The backend the options name, ready for use (the container or bucket made
// when missing); fails when storage cannot be reached or refuses the key.
Result<std::unique_ptr<StorageBackend>> OpenBackend(const StorageOptions& o, Store& store, std::string origin);

// The devserver's own storage service (storage.cpp): grants in the store,
// chunk files under the data directory, addresses on origin.
std::unique_ptr<StorageBackend> NewLocalBackend(Store& store, std::string origin);

// Azure Blob Storage in blocks mode (azure.cpp).
Result<std::unique_ptr<StorageBackend>> NewAzureBackend(const StorageOptions& o);

// Reads an Azure connection string ("AccountName=...;AccountKey=...;
// BlobEndpoint=..." or with DefaultEndpointsProtocol and EndpointSuffix)
// into the azure fields of o.
Err ParseAzureConnectionString(std::string_view text, StorageOptions& o);

}  // namespace kavelo::devserver
