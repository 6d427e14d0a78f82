// The translation of every lower module's failure into the user-facing
// error: REST records by status and code, the box cryptography, the secret
// store, cancellation, and the key-store and drive-reader translations.
#include "api/error.h"
#include "crypto/errors.h"
#include "engine/engine_fixture.h"
#include "graph/error.h"
#include "queue/errors.h"

namespace kavelo::engine::enginetest {
namespace {

using core::Code;

// The expected half of a table row. The code and retryable are compared for every row, so a new
// row has to settle both; a message is pinned in full or left empty.
struct Want {
  Code code;
  std::string message;  // empty: not checked
  bool retryable;
};

// The assertions sit in a helper, so a failing ASSERT_NE leaves only this function and the
// caller's loop goes on to its next row. The failure text carries from.Text(), because the
// reported line is the same for all rows.
void ExpectTranslated(const Err& got, const Err& from, const Want& want) {
  auto* e = core::AsError(got);
  ASSERT_NE(e, nullptr) << from.Text();
  // Names are compared instead of enum values, so a mismatch prints readable codes.
  EXPECT_EQ(core::CodeName(e->code()), core::CodeName(want.code)) << from.Text();
  if (!want.message.empty()) {
    EXPECT_EQ(e->message(), want.message) << from.Text();
  }
  EXPECT_EQ(e->retryable(), want.retryable) << from.Text();
  EXPECT_TRUE(errors::Is(got, from)) << "the cause is kept: " << from.Text();
}

// The table fixes which of the two inputs wins. With the code box_not_open a 401 gives
// kNotSignedIn and a 404 gives kNotFound, but a 409 lets the code decide and gives kBoxNotOpen. A
// 429 is kRateLimited even with the code "whatever", while a 503 becomes so through the code
// rate_limited and is a retryable kServer with "something".
TEST(Translate, ServerAnswers) {
  // Shared by file_conflict under 409 and bad_response under 200. Both are a kServer that is not
  // retryable, whereas the same bad_response under 500 is retryable.
  const std::string unexpected = "De server gaf een onverwacht antwoord.";
  struct Case {
    int status;
    std::string code;
    Want want;
  } cases[] = {
      {0, "network", {Code::kOffline, "Geen verbinding met de server.", true}},
      {429, "whatever", {Code::kRateLimited, "Te veel verzoeken. Probeer het over een paar minuten opnieuw.", true}},
      {503, "rate_limited", {Code::kRateLimited, "", true}},
      {401, "box_not_open", {Code::kNotSignedIn, "De server herkent je niet meer. Log opnieuw in.", false}},
      {404, "box_not_open", {Code::kNotFound, "Dit pakket of dit bestand bestaat niet (meer).", false}},
      {409, "box_not_open", {Code::kBoxNotOpen, "Dit pakket is al gedeeld, verlopen of ingetrokken.", false}},
      {409, "not_ready", {Code::kNotReady, "Dat kan nu nog niet met dit pakket.", false}},
      {409, "not_shared", {Code::kNotReady, "", false}},
      {409, "recipients_changed", {Code::kRecipientChanged, "", false}},
      {409, "version_conflict",
       {Code::kVersionConflict, "Het pakket is op een ander apparaat gewijzigd. Open het opnieuw.", false}},
      {412, "version_conflict", {Code::kVersionConflict, "", false}},
      {403, "tenant_blocked", {Code::kTenantBlocked, "", false}},
      {403, "tenant_not_admitted",
       {Code::kTenantNotAdmitted,
        "Je organisatie is nog niet aangesloten op Kavelo. Kijk op https://kavelo.morvani.cloud hoe je organisatie "
        "Kavelo kan afnemen, of neem contact op met je eigen beheerder.",
        false}},
      {403, "volume_exceeded", {Code::kVolumeExceeded, "", false}},
      {403, "region_required", {Code::kRegionRequired, "", false}},
      {400, "client_outdated", {Code::kClientOutdated, "", false}},
      {426, "http_426", {Code::kClientOutdated, "", false}},
      {409, "limit_exceeded", {Code::kLimitExceeded, "De limiet van de server is bereikt.", false}},
      {413, "http_413", {Code::kLimitExceeded, "", false}},
      {422, "invalid_expiry", {Code::kInvalidInput, "De server weigert deze invoer.", false}},
      {400, "something", {Code::kInvalidInput, "", false}},
      {503, "something", {Code::kServer, "De server gaf een fout. Probeer het later opnieuw.", true}},
      {500, "bad_response", {Code::kServer, "", true}},
      {408, "http_408", {Code::kServer, "", true}},
      {409, "file_conflict", {Code::kServer, unexpected, false}},
      {200, "bad_response", {Code::kServer, unexpected, false}},
  };
  for (const auto& c : cases) {
    // The API error is wrapped once before the call, so the rows also prove that translate finds
    // status and code below an outer layer.
    Err err = errors::Wrap("vakje: %w", api::NewError(c.status, c.code));
    SCOPED_TRACE(std::to_string(c.status) + " " + c.code);
    ExpectTranslated(translate(err), err, c.want);
  }
}

// Errors of one module do not all share one outcome: in kavelocrypto, ErrManifestTooLarge counts
// as a limit, and ErrInvalidChunk ends in the same kInternal text as an error that belongs to no
// module. Some rows are wrapped and some bare, so both forms must be recognised.
TEST(Translate, OtherModules) {
  const std::string key_text = "De sleutel past niet bij dit pakket, of de inhoudslijst is onleesbaar.";
  const std::string store_text = "De sleutelopslag van het systeem weigert.";
  // Cancellation and an expired deadline are the only rows in this table that may be retried; they
  // share kOffline and this text.
  const std::string retry_text = "De actie is afgebroken of duurde te lang. Probeer het opnieuw.";
  struct Case {
    Err err;
    Want want;
  } cases[] = {
      {errors::Canceled, {Code::kOffline, retry_text, true}},
      {errors::Wrap("lezen: %w", errors::DeadlineExceeded), {Code::kOffline, retry_text, true}},
      {kavelocrypto::ErrInvalidKey, {Code::kKeyUnreadable, key_text, false}},
      {errors::Wrap("openen: %w", kavelocrypto::ErrDecrypt), {Code::kKeyUnreadable, key_text, false}},
      {kavelocrypto::ErrInvalidManifest, {Code::kKeyUnreadable, key_text, false}},
      {kavelocrypto::ErrUnknownManifestVersion, {Code::kKeyUnreadable, key_text, false}},
      {kavelocrypto::ErrManifestTooLarge,
       {Code::kLimitExceeded, "De inhoudslijst is te groot: er staan te veel bestanden in het pakket.", false}},
      {secret::ErrNotFound, {Code::kSecretStore, store_text, false}},
      {secret::ErrInvalidName, {Code::kSecretStore, store_text, false}},
      {secret::ErrTooLarge, {Code::kSecretStore, store_text, false}},
      {errors::Wrap("openen: %w", secret::ErrNoStore), {Code::kSecretStore, store_text, false}},
      {kavelocrypto::ErrInvalidChunk, {Code::kInternal, "Er ging iets mis. Probeer het opnieuw.", false}},
      {errors::New("iets onverwachts"), {Code::kInternal, "Er ging iets mis. Probeer het opnieuw.", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.Text());
    ExpectTranslated(translate(c.err), c.err, c.want);
  }
}

// The search for a user-facing error has to come before the other checks. The cancelled error
// below has errors::Canceled as its cause; if translate tested for cancellation first, it would
// come out as a retryable kOffline.
TEST(Translate, UserErrorsPassUnchanged) {
  // Text and retryable differ from what a 409 version_conflict yields (there false), so an error
  // rebuilt from the code alone would not match this one.
  Err user = core::NewError(Code::kVersionConflict, "Al gewijzigd.", true);
  EXPECT_EQ(translate(user), user);
  // The outer layer is dropped: the result equals the inner error, not the wrapper.
  EXPECT_EQ(translate(errors::Wrap("laag: %w", user)), user);
  // Even a cancellation inside a user-facing error stays that error.
  Err cancelled = core::NewError(Code::kSigninCancelled, "Afgebroken.", false, errors::Canceled);
  EXPECT_EQ(translate(cancelled), cancelled);
  EXPECT_FALSE(translate(Err{}));
}

class KeyAndDriveErrors : public EngineTest {};

// The same Graph answer leads to different codes depending on which translation sees it. A 401 is
// kGraphInteraction for the key and kFilesConsent for the file; a 403 is a retryable kKeyStore for
// the key but a final kSourceMissing for the file.
TEST_F(KeyAndDriveErrors, Tables) {
  StartServer();
  Engine& e = StartEngine();
  const std::string unreachable = "De sleutelopslag in je OneDrive is niet bereikbaar of weigert. Probeer het opnieuw.";
  struct Case {
    Err err;
    Want want;
  } key_cases[] = {
      {graph::ErrNoKey, {Code::kKeyMissing, "", false}},
      {errors::Wrap("sleutel: %w", graph::ErrKeyUnreadable),
       {Code::kKeyUnreadable, "De opgeslagen sleutel van dit pakket is onleesbaar.", false}},
      {kavelocrypto::ErrInvalidKey, {Code::kKeyUnreadable, "De opgeslagen sleutel van dit pakket is onleesbaar.", false}},
      {errors::Canceled, {Code::kOffline, "De actie is afgebroken of duurde te lang. Probeer het opnieuw.", true}},
      {graph::NewError(graph::KindForbidden, 403), {Code::kKeyStore, unreachable, true}},
      {graph::NewError(graph::KindTransient, 503), {Code::kKeyStore, unreachable, true}},
      {secret::ErrNotFound, {Code::kKeyStore, unreachable, true}},
      {graph::NewError(graph::KindUnauthorized, 401), {Code::kGraphInteraction, "", false}},
  };
  // Two rows differ from what translate gives: secret::ErrNotFound becomes a retryable kKeyStore
  // instead of a final kSecretStore, and ErrInvalidKey keeps its code but gets a text about the
  // stored key.
  for (const auto& c : key_cases) {
    SCOPED_TRACE(c.err.Text());
    ExpectTranslated(EngineProbe::KeyError(e, c.err), c.err, c.want);
  }
  // kSourceUnreadable occurs with both values of retryable. ErrRangeIgnored, which ReadAt returns
  // when storage sends the whole file for a partial request, is final, while an unexpected answer
  // may be tried again.
  Case drive_cases[] = {
      {errors::Wrap("lezen: %w", graph::ErrRangeIgnored), {Code::kSourceUnreadable, "", false}},
      {graph::NewError(graph::KindTransient, 0),
       {Code::kOffline, "Microsoft 365 is nu niet bereikbaar of te druk.", true}},
      {graph::NewError(graph::KindUnauthorized, 401), {Code::kFilesConsent, "", false}},
      {graph::NewError(graph::KindForbidden, 403), {Code::kSourceMissing, "", false}},
      {graph::NewError(graph::KindNotFound, 404),
       {Code::kSourceMissing,
        "Het bestand is in SharePoint niet meer te lezen (verwijderd, verplaatst of geen toegang meer).", false}},
      {graph::NewError(graph::KindUnexpected, 200),
       {Code::kSourceUnreadable, "Het bestand kan niet uit SharePoint worden gelezen.", true}},
      {graph::ErrInvalidItemID, {Code::kSourceUnreadable, "", true}},
      {errors::DeadlineExceeded, {Code::kOffline, "", true}},
  };
  for (const auto& c : drive_cases) {
    SCOPED_TRACE(c.err.Text());
    ExpectTranslated(EngineProbe::DriveError(e, c.err), c.err, c.want);
  }
  // A changed source goes back to the queue as its own error, untranslated.
  EXPECT_EQ(EngineProbe::DriveError(e, graph::ErrFileChanged), queue::ErrSourceChanged);

  // A user-facing error passes both unchanged; no error stays no error.
  Err user = core::NewError(Code::kSourceChanged, "Gewijzigd.");
  EXPECT_EQ(EngineProbe::KeyError(e, user), user);
  EXPECT_EQ(EngineProbe::DriveError(e, user), user);
  EXPECT_FALSE(EngineProbe::KeyError(e, {}));
  EXPECT_FALSE(EngineProbe::DriveError(e, {}));
  // Signed out, neither changes the Microsoft 365 states.
  EXPECT_EQ(StatusNow().graph, core::GraphState::kNone);
  // Both tables contained a 401, so this also covers a refused token, which must not be recorded
  // while nobody is signed in.
  EXPECT_EQ(StatusNow().files, core::FilesState::kUnknown);
}

}  // namespace
}  // namespace kavelo::engine::enginetest
