// Failures of requests to Microsoft Graph and SharePoint storage. Every one
// is an Error with a small integer kind (what went wrong, as the engine's
// translation needs it) and the HTTP status that caused it; a handful of
// fixed values name the failures that callers test for by identity.
#pragma once

#include <string>

#include "base/error.h"

namespace kavelo::graph {

// Kept an integer on purpose: 0 means "not a graph failure" in KindOf.
enum Kind : int {
  KindTransient = 1,     // no response, or a busy status
  KindUnauthorized = 2,  // 401
  KindForbidden = 3,     // 403
  KindNotFound = 4,      // 404, 410
  KindUnexpected = 5,    // anything else, or an unusable success
};

class Error : public ErrorNode {
 public:
  Error(Kind kind, int status) : kind_(kind), status_(status) {}
  Kind kind() const { return kind_; }
  int status() const { return status_; }
  // "graph: fout soort 4 (status 404)"
  std::string Text() const override;

 private:
  Kind kind_;
  int status_;
};

Err NewError(Kind kind, int status);

// The kind of the first graph::Error in err's chain, or 0.
int KindOf(const Err& err);

// 408, 429, 500, 502, 503, 504.
bool busyStatus(int status);
// The Error that a failed status stands for.
Err statusError(int status);

extern const Err ErrInvalidBoxID;    // "graph: ongeldig pakket-id"
extern const Err ErrNoKey;           // "graph: geen sleutel voor dit pakket"
extern const Err ErrKeyUnreadable;   // "graph: de opgeslagen sleutel is onleesbaar"
extern const Err ErrInvalidItemID;   // "graph: ongeldig drive- of item-id"
extern const Err ErrFileChanged;     // "graph: het bestand is in SharePoint gewijzigd"
extern const Err ErrRangeIgnored;    // "graph: de opslag negeert het Range-verzoek"

}  // namespace kavelo::graph
