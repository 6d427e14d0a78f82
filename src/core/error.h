// The one user-facing failure: a code from a fixed list, a Dutch message
// shown as written, whether the same action may succeed later, and an inner
// cause that is logged but never shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kavelo::core {

enum class Code {
  kAlreadyRunning,
  kBoxNotOpen,
  kBusy,
  kClientOutdated,
  kDevRefused,
  kFilesConsent,
  kForbidden,
  kGraphInteraction,
  kInternal,
  kInvalidInput,
  kInvalidVidiror,
  kKeyMissing,
  kKeyStore,
  kKeyUnreadable,
  kLimitExceeded,
  kMailFailed,
  kNotFound,
  kNotReady,
  kNotSignedIn,
  kOfferGone,
  kOffline,
  kRateLimited,
  kRecipientChanged,
  kRegionRequired,
  kSecretStore,
  kServer,
  kServerInvalid,
  kSessionExpired,
  kShareUnconfirmed,
  kSigninCancelled,
  kSigninFailed,
  kSourceChanged,
  kSourceMissing,
  kSourceUnreadable,
  kTenantBlocked,
  kTenantNotAdmitted,
  kUploadFailed,
  kVersionConflict,
  kVolumeExceeded,
};

// "already_running", "box_not_open", ...
std::string_view CodeName(Code code);
std::optional<Code> ParseCode(std::string_view name);

class Error : public ErrorNode {
 public:
  Error(Code code, std::string message, bool retryable = false, kavelo::Err cause = {})
      : code_(code), message_(std::move(message)), retryable_(retryable), cause_(std::move(cause)) {}

  Code code() const { return code_; }
  const std::string& message() const { return message_; }
  bool retryable() const { return retryable_; }
  const kavelo::Err& cause() const { return cause_; }

  // "code: message".
  std::string Text() const override;
  // Unwrap: the cause, so that a cancellation test sees through an Error.
  std::vector<kavelo::Err> Causes() const override;

 private:
  Code code_;
  std::string message_;
  bool retryable_;
  kavelo::Err cause_;
};

// Makes an Err holding a core::Error.
kavelo::Err NewError(Code code, std::string message, bool retryable = false, kavelo::Err cause = {});

// The core::Error in err's chain, or nullptr.
inline const Error* AsError(const kavelo::Err& err) { return errors::As<Error>(err); }

// An error as it is handed outward (to a status, a job, a notice or the
// page): the same code, message and retryable flag, without the cause.
struct ErrorView {
  Code code = Code::kInternal;
  std::string message;
  bool retryable = false;
  bool operator==(const ErrorView&) const = default;
};
std::optional<ErrorView> Outward(const kavelo::Err& err);  // nullopt when err holds no core::Error
ErrorView Outward(const Error& err);

}  // namespace kavelo::core
