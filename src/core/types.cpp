/*
 * Gives each enumeration its texts and the two lookups between value and text. Every enumeration
 * has one constant table; NameIn and ParseIn search it in opposite directions, and a macro wraps
 * them as the Name overload and the Parse specialisation for that type. The texts are what
 * core/json.cpp writes, so changing one changes what the page receives. A new enumerator needs a
 * row in its table, and a new enumeration needs a table and a line in the macro list.
 */
#include "core/types.h"

#include <array>
#include <utility>

namespace kavelo::core {

namespace {

// N is given by hand at each table. Leaving out a row still compiles: the unused place holds the
// enumerator with value 0 and an empty text, so Parse would turn an empty text into that
// enumerator.
template <class E, size_t N>
using Table = std::array<std::pair<E, std::string_view>, N>;

constexpr Table<JobState, 8> kJobState = {{{JobState::kQueued, "queued"},
                                           {JobState::kVerifying, "verifying"},
                                           {JobState::kUploading, "uploading"},
                                           {JobState::kFinishing, "finishing"},
                                           {JobState::kDone, "done"},
                                           {JobState::kPaused, "paused"},
                                           {JobState::kWaiting, "waiting"},
                                           {JobState::kFailed, "failed"}}};
// The empty text is a real row, so Parse of an empty text gives kNone and not nullopt.
constexpr Table<WaitReason, 5> kWaitReason = {{{WaitReason::kNone, ""},
                                               {WaitReason::kOffline, "offline"},
                                               {WaitReason::kSignin, "signin"},
                                               {WaitReason::kGraph, "graph"},
                                               {WaitReason::kFiles, "files"}}};
constexpr Table<BoxStatus, 4> kBoxStatus = {{{BoxStatus::kOpen, "open"},
                                             {BoxStatus::kShared, "shared"},
                                             {BoxStatus::kExpired, "expired"},
                                             {BoxStatus::kRevoked, "revoked"}}};
constexpr Table<KeyState, 3> kKeyState = {
    {{KeyState::kPresent, "present"}, {KeyState::kMissing, "missing"}, {KeyState::kUnknown, "unknown"}}};
constexpr Table<OfferKind, 2> kOfferKind = {{{OfferKind::kLocal, "local"}, {OfferKind::kSharepoint, "sharepoint"}}};
constexpr Table<OfferOrigin, 4> kOfferOrigin = {{{OfferOrigin::kDrop, "drop"},
                                                 {OfferOrigin::kDialog, "dialog"},
                                                 {OfferOrigin::kShell, "shell"},
                                                 {OfferOrigin::kVidiror, "vidiror"}}};
// As with WaitReason, an empty text parses to kNone. The reason "duplicate" that Skipped may carry
// has no row, so it parses to nullopt.
constexpr Table<RejectReason, 7> kRejectReason = {{{RejectReason::kNone, ""},
                                                   {RejectReason::kFolder, "folder"},
                                                   {RejectReason::kTooLarge, "too_large"},
                                                   {RejectReason::kNotFound, "not_found"},
                                                   {RejectReason::kNoAccess, "no_access"},
                                                   {RejectReason::kUnavailable, "unavailable"},
                                                   {RejectReason::kUnreadable, "unreadable"}}};
constexpr Table<FileState, 4> kFileState = {{{FileState::kComplete, "complete"},
                                             {FileState::kUploading, "uploading"},
                                             {FileState::kInterrupted, "interrupted"},
                                             {FileState::kUnlisted, "unlisted"}}};
// Here kNone has the text "none", so an empty text does not parse as a GraphState.
constexpr Table<GraphState, 3> kGraphState = {
    {{GraphState::kNone, "none"}, {GraphState::kOk, "ok"}, {GraphState::kInteraction, "interaction"}}};
constexpr Table<FilesState, 3> kFilesState = {
    {{FilesState::kUnknown, "unknown"}, {FilesState::kConsent, "consent"}, {FilesState::kGranted, "granted"}}};
constexpr Table<SignInPhase, 5> kSignInPhase = {{{SignInPhase::kBrowser, "browser"},
                                                 {SignInPhase::kExchanging, "exchanging"},
                                                 {SignInPhase::kDone, "done"},
                                                 {SignInPhase::kCancelled, "cancelled"},
                                                 {SignInPhase::kFailed, "failed"}}};
constexpr Table<NoticeLevel, 3> kNoticeLevel = {
    {{NoticeLevel::kInfo, "info"}, {NoticeLevel::kWarning, "warning"}, {NoticeLevel::kError, "error"}}};
// The two "gone" events are written with a dot, so their texts cannot be derived from the
// enumerator names.
constexpr Table<EventType, 9> kEventType = {{{EventType::kStatus, "status"},
                                             {EventType::kBoxes, "boxes"},
                                             {EventType::kNotice, "notice"},
                                             {EventType::kOffer, "offer"},
                                             {EventType::kOfferGone, "offer.gone"},
                                             {EventType::kSignin, "signin"},
                                             {EventType::kJob, "job"},
                                             {EventType::kJobGone, "job.gone"},
                                             {EventType::kTotals, "totals"}}};

// Searches row by row, which is enough for tables of at most nine rows. The returned view points
// at a string literal and stays valid for the whole run.
template <class E, size_t N>
std::string_view NameIn(const Table<E, N>& t, E v) {
  for (const auto& [e, n] : t)
    if (e == v) return n;
  // A value without a row gives an empty text. For WaitReason and RejectReason that looks the same
  // as kNone.
  return {};
}

// The whole text must match, including case: "queued" gives JobState::kQueued, "Queued" gives
// nullopt. The table's type decides the result, so "uploading" can be a JobState or a FileState.
template <class E, size_t N>
std::optional<E> ParseIn(const Table<E, N>& t, std::string_view text) {
  for (const auto& [e, n] : t)
    if (n == text) return e;
  return std::nullopt;
}

}  // namespace

// Defines both functions for one enumeration. The header only declares the Parse template, so
// calling Parse for a type that is not listed below compiles but fails to link.
#define KAVELO_ENUM_TEXT(Type, table)                                                            \
  std::string_view Name(Type v) { return NameIn(table, v); }                                     \
  template <>                                                                                    \
  std::optional<Type> Parse<Type>(std::string_view text) {                                       \
    return ParseIn(table, text);                                                                 \
  }

KAVELO_ENUM_TEXT(JobState, kJobState)
KAVELO_ENUM_TEXT(WaitReason, kWaitReason)
KAVELO_ENUM_TEXT(BoxStatus, kBoxStatus)
KAVELO_ENUM_TEXT(KeyState, kKeyState)
KAVELO_ENUM_TEXT(OfferKind, kOfferKind)
KAVELO_ENUM_TEXT(OfferOrigin, kOfferOrigin)
KAVELO_ENUM_TEXT(RejectReason, kRejectReason)
KAVELO_ENUM_TEXT(FileState, kFileState)
KAVELO_ENUM_TEXT(GraphState, kGraphState)
KAVELO_ENUM_TEXT(FilesState, kFilesState)
KAVELO_ENUM_TEXT(SignInPhase, kSignInPhase)
KAVELO_ENUM_TEXT(NoticeLevel, kNoticeLevel)
KAVELO_ENUM_TEXT(EventType, kEventType)

#undef KAVELO_ENUM_TEXT

bool TrustedOrigin(OfferOrigin origin) { return origin == OfferOrigin::kDrop || origin == OfferOrigin::kDialog; }

// Accepts an origin as text: "drop" and "dialog" give true, "shell" and "vidiror" give false, and
// so does a text that does not parse. It stands after the macro list because a specialisation must
// be declared before its first use.
bool TrustedOrigin(std::string_view origin) {
  auto o = Parse<OfferOrigin>(origin);
  // The test of o guards the dereference. The argument is an enumerator, so this calls the other
  // overload and does not recurse.
  return o && TrustedOrigin(*o);
}

}  // namespace kavelo::core
