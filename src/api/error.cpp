/*
 * NewError wraps an Error node in a shared Err, which AsError later finds in the chain; Transient
 * judges by status alone, not code.
 */
#include "api/error.h"

#include <memory>

namespace kavelo::api {

Err NewError(int status, std::string code, std::vector<int64_t> missing, std::chrono::nanoseconds retry_after) {
  return Err(std::make_shared<Error>(status, std::move(code), std::move(missing), retry_after));
}

const Error* AsError(const Err& err) { return errors::As<Error>(err); }

bool Transient(const Error& e) { return e.status == 0 || e.status == 408 || e.status == 429 || e.status >= 500; }

}  // namespace kavelo::api
