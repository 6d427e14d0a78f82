// The records and enumerations that cross from the engine to the page. Every
// record here is written to the page as JSON with exactly the keys of
// core/json.h; the page depends on those keys and values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "core/error.h"

namespace kavelo::core {

// Text enumerations. Each has Name() giving its text and Parse<Enum>() for
// the way back; a value listed as "none" writes as the empty text.
enum class JobState { kQueued, kVerifying, kUploading, kFinishing, kDone, kPaused, kWaiting, kFailed };
enum class WaitReason { kNone, kOffline, kSignin, kGraph, kFiles };
enum class BoxStatus { kOpen, kShared, kExpired, kRevoked };
enum class KeyState { kPresent, kMissing, kUnknown };
enum class OfferKind { kLocal, kSharepoint };
enum class OfferOrigin { kDrop, kDialog, kShell, kVidiror };
enum class RejectReason { kNone, kFolder, kTooLarge, kNotFound, kNoAccess, kUnavailable, kUnreadable };
enum class FileState { kComplete, kUploading, kInterrupted, kUnlisted };
enum class GraphState { kNone, kOk, kInteraction };
enum class FilesState { kUnknown, kConsent, kGranted };
enum class SignInPhase { kBrowser, kExchanging, kDone, kCancelled, kFailed };
enum class NoticeLevel { kInfo, kWarning, kError };
enum class EventType { kStatus, kBoxes, kNotice, kOffer, kOfferGone, kSignin, kJob, kJobGone, kTotals };

std::string_view Name(JobState v);
std::string_view Name(WaitReason v);
std::string_view Name(BoxStatus v);
std::string_view Name(KeyState v);
std::string_view Name(OfferKind v);
std::string_view Name(OfferOrigin v);
std::string_view Name(RejectReason v);
std::string_view Name(FileState v);
std::string_view Name(GraphState v);
std::string_view Name(FilesState v);
std::string_view Name(SignInPhase v);
std::string_view Name(NoticeLevel v);
std::string_view Name(EventType v);

template <class E>
std::optional<E> Parse(std::string_view text);

// Offers from the program's own window (dropped or picked in its dialog) are
// trusted; offers from outside (file-manager menu, command line, handoff
// links) are not.
bool TrustedOrigin(OfferOrigin origin);
bool TrustedOrigin(std::string_view origin);

struct Account {
  std::string email;  // lower case
  std::string name;
  std::string tenant_id;
  bool operator==(const Account&) const = default;
};

struct Limits {
  int64_t chunk_size = 0;
  int64_t max_file_bytes = 0;
  int64_t max_box_bytes = 0;
  int64_t max_expiry_days = 0;
  bool operator==(const Limits&) const = default;
};

struct Status {
  std::string version;
  std::string server_url;
  bool server_locked = false;
  std::string auth_mode;
  bool online = false;
  std::optional<ErrorView> connect_error;
  std::optional<Account> account;
  // The last signed-in account while nobody is signed in and the engine
  // waits for the server (or Microsoft) to answer to sign it in again by
  // itself; absent otherwise. The shell shows that user's queue meanwhile
  // instead of the sign-in screen.
  std::optional<Account> saved_account;
  GraphState graph = GraphState::kNone;
  FilesState files = FilesState::kUnknown;
  Limits limits;
  bool operator==(const Status&) const = default;
};

struct Box {
  std::string id;
  BoxStatus status = BoxStatus::kOpen;
  std::string recipient_email;
  Time expires_at{};
  Time created_at{};
  std::optional<Time> shared_at;
  std::optional<Time> revoked_at;  // when the server says so; null on other boxes
  int64_t file_count = 0;
  int64_t total_bytes = 0;
  int64_t manifest_version = 0;
  KeyState key = KeyState::kUnknown;
};

struct BoxFile {
  std::string file_id;
  std::string name;
  int64_t size = 0;
  std::string source;  // "local" or "sharepoint"
  std::optional<Time> modified;
  FileState state = FileState::kComplete;
  std::string job_id;
};

// All fields of Box at the top level, then the detail.
struct BoxDetail : Box {
  std::string description;
  std::vector<BoxFile> files;
  bool ready_to_share = false;
};

struct NewBox {
  std::string recipient_email;
  Time expires_at{};
  std::string description;
};

struct OfferItem {
  int64_t index = 0;
  std::string name;
  int64_t size = 0;
  std::string path;
  RejectReason reject = RejectReason::kNone;
};

struct Offer {
  std::string id;
  OfferKind kind = OfferKind::kLocal;
  OfferOrigin origin = OfferOrigin::kDrop;
  bool described = false;
  std::vector<OfferItem> items;
  Time received_at{};
};

struct Skipped {
  std::string name;
  std::string reason;  // a RejectReason text or "duplicate"
};

struct Job {
  std::string id;
  std::string box_id;
  std::string name;
  int64_t size = 0;
  int64_t sent_bytes = 0;
  std::string source;  // "local" or "sharepoint"
  std::string path;
  JobState state = JobState::kQueued;
  WaitReason wait = WaitReason::kNone;
  std::optional<ErrorView> error;
  Time added_at{};
};

struct AddResult {
  int64_t added = 0;
  int64_t restarted = 0;
  std::vector<Skipped> skipped;
  std::vector<Job> jobs;
};

struct Totals {
  int64_t active = 0;
  int64_t waiting = 0;
  int64_t paused = 0;
  int64_t failed = 0;
  int64_t sent_bytes = 0;
  int64_t total_bytes = 0;
  int64_t bytes_per_second = 0;
  bool operator==(const Totals&) const = default;
};

struct KeyCleanup {
  int64_t removed = 0;
  int64_t failed = 0;
  std::vector<std::string> shared_with_key;
};

struct Notice {
  NoticeLevel level = NoticeLevel::kInfo;
  std::optional<Code> code;  // may be empty
  std::string message;
};

}  // namespace kavelo::core
