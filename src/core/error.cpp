/*
 * Translates failure codes to their fixed texts and back, and builds and flattens the errors that
 * carry them. NewError puts a code, a message and an optional cause into one shared node; Outward
 * later finds that node through AsError and copies out the parts a user may see. CodeName and
 * ParseCode read the same constant table, so the two directions cannot drift apart.
 */
#include "core/error.h"

#include <array>
#include <utility>

namespace kavelo::core {

namespace {

// The size is written out by hand: an extra row stops the build, but with too few rows the rest
// are filled with the first enumerator and an empty text, and ParseCode would then accept an empty
// name.
constexpr std::array<std::pair<Code, std::string_view>, 39> kCodes = {{
    {Code::kAlreadyRunning, "already_running"},
    {Code::kBoxNotOpen, "box_not_open"},
    {Code::kBusy, "busy"},
    {Code::kClientOutdated, "client_outdated"},
    {Code::kDevRefused, "dev_refused"},
    {Code::kFilesConsent, "files_consent"},
    {Code::kForbidden, "forbidden"},
    {Code::kGraphInteraction, "graph_interaction"},
    {Code::kInternal, "internal"},
    {Code::kInvalidInput, "invalid_input"},
    {Code::kInvalidVidiror, "invalid_vidiror"},
    {Code::kKeyMissing, "key_missing"},
    {Code::kKeyStore, "key_store"},
    {Code::kKeyUnreadable, "key_unreadable"},
    {Code::kLimitExceeded, "limit_exceeded"},
    {Code::kMailFailed, "mail_failed"},
    {Code::kNotFound, "not_found"},
    {Code::kNotReady, "not_ready"},
    {Code::kNotSignedIn, "not_signed_in"},
    {Code::kOfferGone, "offer_gone"},
    {Code::kOffline, "offline"},
    {Code::kRateLimited, "rate_limited"},
    {Code::kRecipientChanged, "recipient_changed"},
    {Code::kRegionRequired, "region_required"},
    {Code::kSecretStore, "secret_store"},
    {Code::kServer, "server"},
    {Code::kServerInvalid, "server_invalid"},
    {Code::kSessionExpired, "session_expired"},
    {Code::kShareUnconfirmed, "share_unconfirmed"},
    {Code::kSigninCancelled, "signin_cancelled"},
    {Code::kSigninFailed, "signin_failed"},
    {Code::kSourceChanged, "source_changed"},
    {Code::kSourceMissing, "source_missing"},
    {Code::kSourceUnreadable, "source_unreadable"},
    {Code::kTenantBlocked, "tenant_blocked"},
    {Code::kTenantNotAdmitted, "tenant_not_admitted"},
    {Code::kUploadFailed, "upload_failed"},
    {Code::kVersionConflict, "version_conflict"},
    {Code::kVolumeExceeded, "volume_exceeded"},
}};

}  // namespace

std::string_view CodeName(Code code) {
  for (const auto& [c, n] : kCodes)
    if (c == code) return n;
  // A value without a row reads as an internal failure, so callers get a usable text for whatever
  // value they pass.
  return "internal";
}

std::optional<Code> ParseCode(std::string_view name) {
  for (const auto& [c, n] : kCodes)
    if (n == name) return c;
  // There is no fallback as in CodeName, so a caller can tell an unknown name from a real
  // "internal".
  return std::nullopt;
}

std::string Error::Text() const { return std::string(CodeName(code_)) + ": " + message_; }

std::vector<kavelo::Err> Error::Causes() const {
  if (!cause_) return {};
  return {cause_};
}

kavelo::Err NewError(Code code, std::string message, bool retryable, kavelo::Err cause) {
  return kavelo::Err(std::make_shared<Error>(code, std::move(message), retryable, std::move(cause)));
}

ErrorView Outward(const Error& err) { return {err.code(), err.message(), err.retryable()}; }

std::optional<ErrorView> Outward(const kavelo::Err& err) {
  // The search goes down the chain, so text that outer errors put around the core::Error is not
  // part of the view.
  if (auto* e = AsError(err)) return Outward(*e);
  return std::nullopt;
}

}  // namespace kavelo::core
