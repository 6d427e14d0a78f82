// The one place where failures become the user-facing core::Error: the REST
// client's records, the box cryptography, the secret store, cancellation,
// and (for the key stores and the drive reader) the Graph failures.
#include "api/error.h"
#include "auth/session.h"
#include "core/error.h"
#include "crypto/errors.h"
#include "engine/engine_impl.h"
#include "graph/error.h"
#include "queue/errors.h"
#include "secret/secret.h"

namespace kavelo::engine {

using core::Code;
using core::NewError;

namespace {

// The first link of err's chain that holds a core::Error, or an empty Err.
Err findError(const Err& err) {
  if (!err) return {};
  if (dynamic_cast<const core::Error*>(err.node()) != nullptr) return err;
  // Depth first, in the order of the causes. The error itself was tested before them, so an outer
  // core::Error wins over one it wraps.
  for (const Err& cause : err.node()->Causes())
    if (Err found = findError(cause)) return found;
  return {};
}

bool isAny(const Err& err, std::initializer_list<const Err*> targets) {
  for (const Err* t : targets)
    if (errors::Is(err, *t)) return true;
  return false;
}

// substr stops at the end of s, so a short string is fine: "inv" against "invalid_" compares
// unequal, while "invalid_name" matches.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

// The first matching test wins, so the order of the lines is part of the mapping. The original
// error stays attached as the cause of the result.
Err fromAPI(const api::Error& e, const Err& cause) {
  const int status = e.status;
  const std::string& code = e.code;
  // Errors are not retryable unless a call says so; here that is no connection, a rate limit, and
  // a 408 or 5xx answer.
  auto make = [&](Code c, std::string message, bool retryable = false) {
    return NewError(c, std::move(message), retryable, cause);
  };
  // A 401 or 404 answer means what it says whatever code it carries, and a
  // 429 is a rate limit even if its code says otherwise.
  if (status == 0) return make(Code::kOffline, "Geen verbinding met de server.", true);
  if (status == 429 || code == "rate_limited")
    return make(Code::kRateLimited, "Te veel verzoeken. Probeer het over een paar minuten opnieuw.", true);
  if (status == 401) return make(Code::kNotSignedIn, "De server herkent je niet meer. Log opnieuw in.");
  if (status == 404) return make(Code::kNotFound, "Dit pakket of dit bestand bestaat niet (meer).");
  // From here a known code decides before the general status tests further down. A 400 with
  // "box_not_open" becomes kBoxNotOpen, not kInvalidInput.
  if (code == "box_not_open") return make(Code::kBoxNotOpen, "Dit pakket is al gedeeld, verlopen of ingetrokken.");
  if (code == "not_ready" || code == "not_shared") return make(Code::kNotReady, "Dat kan nu nog niet met dit pakket.");
  if (code == "recipients_changed")
    return make(Code::kRecipientChanged,
                "Dit pakket heeft meer of andere ontvangers dan dit venster toont. Er is niets gedeeld. Deel het "
                "pakket in het portaal; daar zie je alle ontvangers.");
  if (code == "version_conflict")
    return make(Code::kVersionConflict, "Het pakket is op een ander apparaat gewijzigd. Open het opnieuw.");
  if (code == "tenant_blocked")
    return make(Code::kTenantBlocked,
                "Je organisatie is door de aanbieder geblokkeerd. Er kan nu niets worden aangemaakt, geüpload of "
                "gedeeld. Neem contact op met Morvani.");
  if (code == "tenant_not_admitted")
    return make(Code::kTenantNotAdmitted, "Je organisatie is nog niet aangesloten op Kavelo. Kijk op " +
                                              std::string(queue::kProductSite) +
                                              " hoe je organisatie Kavelo kan afnemen, of neem contact op met je "
                                              "eigen beheerder.");
  if (code == "volume_exceeded")
    return make(Code::kVolumeExceeded,
                "Het verzendvolume van je organisatie voor deze maand is bereikt. Vanaf de eerste dag van de "
                "volgende maand kun je weer verzenden. Neem contact op met je beheerder.");
  if (code == "region_required")
    return make(Code::kRegionRequired,
                "Kies eerst waar de bestanden van je organisatie worden opgeslagen. Dat doe je één keer in het "
                "portaal; daarna kun je hier verder.");
  if (code == "client_outdated" || status == 426)
    return make(Code::kClientOutdated,
                "Deze versie van Kavelo is te oud voor deze server. Werk Kavelo bij en probeer het daarna opnieuw.");
  if (code == "limit_exceeded" || status == 413) return make(Code::kLimitExceeded, "De limiet van de server is bereikt.");
  // Must stay below the specific codes, or a 400 that carries one of them would lose its own
  // message. The prefix test also catches such codes under other statuses, for example 422 with
  // "invalid_name".
  if (startsWith(code, "invalid_") || status == 400) return make(Code::kInvalidInput, "De server weigert deze invoer.");
  if (status >= 500 || status == 408)
    return make(Code::kServer, "De server gaf een fout. Probeer het later opnieuw.", true);
  // What is left, such as a 403 with an unknown code, is not offered for retry.
  return make(Code::kServer, "De server gaf een onverwacht antwoord.");
}

// Turns any non-empty error into a core::Error and changes no engine state; fail adds that part.
Err translate(const Err& err) {
  if (!err) return {};
  // An error that is already user-facing keeps its code and message, and links wrapped around it
  // are dropped. This comes before the cancellation test, so the kInternal error that afterSignIn
  // builds on errors::Canceled is not turned into kOffline.
  if (Err found = findError(err)) return found;
  // Tested before the API error, so a chain that holds both reads as cancelled rather than as a
  // server answer.
  if (errors::IsCancellation(err))
    return NewError(Code::kOffline, "De actie is afgebroken of duurde te lang. Probeer het opnieuw.", true, err);
  if (const api::Error* e = api::AsError(err)) return fromAPI(*e, err);
  if (isAny(err, {&kavelocrypto::ErrInvalidKey, &kavelocrypto::ErrDecrypt, &kavelocrypto::ErrInvalidManifest,
                  &kavelocrypto::ErrUnknownManifestVersion}))
    return NewError(Code::kKeyUnreadable, "De sleutel past niet bij dit pakket, of de inhoudslijst is onleesbaar.", false,
                    err);
  if (errors::Is(err, kavelocrypto::ErrManifestTooLarge))
    return NewError(Code::kLimitExceeded, "De inhoudslijst is te groot: er staan te veel bestanden in het pakket.",
                    false, err);
  if (isAny(err, {&secret::ErrNotFound, &secret::ErrInvalidName, &secret::ErrTooLarge, &secret::ErrNoStore}))
    return NewError(Code::kSecretStore, "De sleutelopslag van het systeem weigert.", false, err);
  // The catch-all that lets callers such as interactive rely on finding a core::Error.
  return NewError(Code::kInternal, "Er ging iets mis. Probeer het opnieuw.", false, err);
}

// Translates and then lets observe adjust the sign-in and Microsoft 365 states. Passing a result
// through again is harmless: translate returns the same core::Error, and the setters ignore a
// state that is already set. Call it without holding mu_, because observe takes that lock.
Err Engine::fail(const Err& err) {
  if (!err) return {};
  Err out = translate(err);
  if (auto* e = core::AsError(out)) observe(*e);
  return out;
}

// For failures of the key stores. Errors that are already user-facing, and cancellations, go
// through fail first, so they keep their meaning and still reach observe. The remaining results
// are built here and bypass observe.
Err Engine::keyError(const Err& err) {
  if (!err) return {};
  if (findError(err) || errors::IsCancellation(err)) return fail(err);
  if (errors::Is(err, graph::ErrNoKey))
    return NewError(Code::kKeyMissing,
                    "De sleutel van dit pakket staat niet in je sleutelopslag. Maak het pakket af op het apparaat "
                    "waar het is begonnen, of verwijder het.",
                    false, err);
  // The same ErrInvalidKey gets another message in translate; here it is the stored key that
  // cannot be read.
  if (errors::Is(err, graph::ErrKeyUnreadable) || errors::Is(err, kavelocrypto::ErrInvalidKey))
    return NewError(Code::kKeyUnreadable, "De opgeslagen sleutel van dit pakket is onleesbaar.", false, err);
  if (graph::KindOf(err) == graph::KindUnauthorized) {
    // Set directly, since this return does not pass through observe.
    setGraph(core::GraphState::kInteraction);
    return NewError(Code::kGraphInteraction, "Microsoft vraagt je opnieuw aan te melden voor OneDrive en mail.", false,
                    err);
  }
  // Other Graph failures, a 403 among them, end here as retryable and leave the Graph state as it
  // was.
  return NewError(Code::kKeyStore,
                  "De sleutelopslag in je OneDrive is niet bereikbaar of weigert. Probeer het opnieuw.", true, err);
}

// For failures while reading from SharePoint, with the same first step as keyError.
Err Engine::driveError(const Err& err) {
  if (!err) return {};
  if (findError(err) || errors::IsCancellation(err)) return fail(err);
  // The queue classifies a changed source itself.
  if (errors::Is(err, graph::ErrFileChanged)) return queue::ErrSourceChanged;
  if (errors::Is(err, graph::ErrRangeIgnored))
    return NewError(Code::kSourceUnreadable,
                    "Het bestand kan niet in delen uit SharePoint worden opgehaald. Download het en voeg het toe "
                    "vanaf je computer.",
                    false, err);
  switch (graph::KindOf(err)) {
    case graph::KindTransient:
      return NewError(Code::kOffline, "Microsoft 365 is nu niet bereikbaar of te druk.", true, err);
    // The same kind that asks for a new sign-in in keyError means missing files consent here, so
    // files_ changes and graph_ does not.
    case graph::KindUnauthorized:
      setFiles(core::FilesState::kConsent);
      return NewError(Code::kFilesConsent,
                      "Microsoft weigert de toegang tot de SharePoint-bestanden. Geef opnieuw toestemming.", false, err);
    // Both kinds give one message and no retry. The files state stays, because the failure
    // concerns this file and not the consent.
    case graph::KindForbidden:
    case graph::KindNotFound:
      return NewError(Code::kSourceMissing,
                      "Het bestand is in SharePoint niet meer te lezen (verwijderd, verplaatst of geen toegang meer).",
                      false, err);
    default:
      return NewError(Code::kSourceUnreadable, "Het bestand kan niet uit SharePoint worden gelezen.", true, err);
  }
}

// Derives state from the error code alone, so it works the same for errors made here and for those
// passed on by translate. Other codes change nothing.
void Engine::observe(const core::Error& err) {
  switch (err.code()) {
    case Code::kFilesConsent:
      setFiles(core::FilesState::kConsent);
      break;
    case Code::kGraphInteraction:
      setGraph(core::GraphState::kInteraction);
      break;
    case Code::kSessionExpired:
      sessionLost();
      break;
    case Code::kNotSignedIn: {
      // Only a session that no longer holds credentials is lost; a 401 from
      // the server alone does not sign the user out.
      std::shared_ptr<Server> srv;
      {
        std::lock_guard lock(mu_);
        // While signed out srv stays empty, so a kNotSignedIn error then has no effect. The
        // session is asked after the lock is released, and sessionLost takes mu_ itself.
        if (account_) srv = srv_;
      }
      if (srv && srv->sess && !srv->sess->SignedIn()) sessionLost();
      break;
    }
    default:
      break;
  }
}

}  // namespace kavelo::engine
