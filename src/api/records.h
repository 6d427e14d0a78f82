// The records of the box server's REST interface, as the program reads and
// sends them. Times are wall-clock times (RFC 3339 on the wire); a field the
// server left out is empty or zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/time.h"

namespace kavelo::api {

inline constexpr int64_t kChunkSize = 4194304;

// The sign-in application the server names.
struct Entra {
  std::string client_id;  // "clientId"
  std::string authority;  // "authority"
  std::string api_scope;  // "apiScope"
};

// The server's public settings, read before sign-in.
struct Config {
  std::string auth_mode;  // "authMode": "entra" or "dev"
  Entra entra;            // "entra"
  int64_t chunk_size = 0;       // "chunkSize": always 4194304
  int64_t max_file_bytes = 0;   // "maxFileBytes"
  int64_t max_box_bytes = 0;    // "maxBoxBytes"
  int64_t max_expiry_days = 0;  // "maxExpiryDays"
};

// The signed-in user as the server sees them.
struct Me {
  std::string email;      // "email", never empty
  std::string name;       // "name"
  std::string tenant_id;  // "tenantId"
};

// A file as the server knows it.
struct File {
  std::string file_id;      // "fileId"
  int64_t chunks = 0;       // "chunks"
  int64_t cipher_size = 0;  // "cipherSize"
  std::string status;       // "status": "complete" once completed
};

struct Box {
  std::string id;               // "id": a lower-case UUID (checked)
  std::string status;           // "status": "open", "shared", ...
  std::string recipient_email;  // "recipientEmail"
  Time expires_at{};            // "expiresAt"
  Time created_at{};            // "createdAt"
  std::optional<Time> shared_at;  // "sharedAt", null or absent until shared
  std::optional<Time> revoked_at;  // "revokedAt", null or absent unless revoked (not every server gives it)
  int64_t file_count = 0;        // "fileCount"
  int64_t total_bytes = 0;       // "totalBytes"
  int64_t manifest_version = 0;  // "manifestVersion"
  std::vector<File> files;       // "files"
};

// The address of one part (parts mode).
struct PartURL {
  int64_t part = 0;  // "part", from 0
  std::string url;   // "url"
};

// How a file is uploaded.
struct Upload {
  std::string mode;             // "mode": "blocks" or "parts"
  int64_t blocks_per_part = 0;  // "blocksPerPart": chunks per part, 2 to 8
  int64_t parts = 0;            // "parts": number of parts
  std::vector<PartURL> urls;    // "urls": part addresses handed out at once
  bool complete = false;        // "complete"
};

// The answer to registering a file.
struct Ticket {
  std::string url_template;              // "urlTemplate": blocks mode, with "{blockId}"
  std::optional<Time> expires_at;        // "expiresAt"
  std::vector<int64_t> uploaded_chunks;  // "uploadedChunks": what storage holds already
  Upload upload;                         // "upload"
};

// The answer to asking for part addresses.
struct PartURLs {
  std::vector<PartURL> urls;       // "urls"
  std::optional<Time> expires_at;  // "expiresAt"
};

// A box's sealed manifest as stored on the server.
struct StoredManifest {
  Bytes sealed;
  int64_t version = 0;  // from the entity tag
  bool exists = false;  // false: the box has no manifest yet
};

}  // namespace kavelo::api
