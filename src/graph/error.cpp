/*
 * Turns HTTP statuses into errors with a kind, reads that kind back from an Err, and defines the
 * fixed errors that callers compare by identity.
 */
#include "graph/error.h"

#include <memory>

namespace kavelo::graph {

std::string Error::Text() const {
  return "graph: fout soort " + std::to_string(static_cast<int>(kind_)) + " (status " + std::to_string(status_) + ")";
}

Err NewError(Kind kind, int status) { return Err(std::make_shared<Error>(kind, status)); }

// Follows the chain through errors::As, so a wrapped graph error still gives its kind.
int KindOf(const Err& err) {
  const Error* e = errors::As<Error>(err);
  return e ? static_cast<int>(e->kind()) : 0;
}

bool busyStatus(int status) {
  switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

// Statuses without a rule stay KindUnexpected: 418 gives kind 5, while 410 shares kind 4 with 404.
// The exact status is kept, so callers can still tell those two apart.
Err statusError(int status) {
  Kind kind = KindUnexpected;
  if (busyStatus(status)) kind = KindTransient;
  else if (status == 401) kind = KindUnauthorized;
  else if (status == 403) kind = KindForbidden;
  else if (status == 404 || status == 410) kind = KindNotFound;
  return NewError(kind, status);
}

const Err ErrInvalidBoxID = errors::New("graph: ongeldig pakket-id");
const Err ErrNoKey = errors::New("graph: geen sleutel voor dit pakket");
const Err ErrKeyUnreadable = errors::New("graph: de opgeslagen sleutel is onleesbaar");
const Err ErrInvalidItemID = errors::New("graph: ongeldig drive- of item-id");
const Err ErrFileChanged = errors::New("graph: het bestand is in SharePoint gewijzigd");
const Err ErrRangeIgnored = errors::New("graph: de opslag negeert het Range-verzoek");

}  // namespace kavelo::graph
