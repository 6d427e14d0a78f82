// The first line of a job file: what the job uploads, where from, and for
// whom. The queue is ordered by AddedAt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/time.h"

namespace kavelo::queue {

// Where a SharePoint or OneDrive file lives, and the version it had.
struct Remote {
  std::string drive_id;  // "d"
  std::string item_id;   // "i"
  std::string tag;       // "tag"
  bool operator==(const Remote&) const = default;
};

struct Header {
  int64_t v = 1;                 // "v": always 1
  std::string file_id;           // "fileId": the name of the job file
  std::string box_id;            // "boxId"
  std::string server;            // "server": the server origin the job belongs to
  std::string account;           // "account": tenant, "/", e-mail address
  std::string origin;            // "origin": "local" or "sharepoint"
  std::string name;              // "name": display name
  int64_t size = 0;              // "size": plaintext bytes
  int64_t chunks = 0;            // "chunks": the chunk count of size
  std::string type;              // "type": media type, left out when empty
  int64_t modified = 0;          // "modified": the source's modification time, ns since 1970
  Time added_at{};               // "addedAt"
  std::string path;              // "path": local files, absolute; left out when empty
  std::optional<Remote> remote;  // "remote": SharePoint files; left out when absent
  bool operator==(const Header&) const = default;
};

// Whether the header may be journalled: version 1, valid identifiers, a
// chunk count that fits the size, names not empty, and either a local file
// with an absolute path or a SharePoint item with drive and item.
bool ValidHeader(const Header& h);

// The header as one line of compact JSON (without the line feed).
std::string EncodeHeader(const Header& h);
// Reads a header line; unknown keys are refused. Does not run ValidHeader.
Result<Header> DecodeHeader(std::string_view line);

}  // namespace kavelo::queue
