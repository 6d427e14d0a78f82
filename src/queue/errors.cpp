/*
 * Defines the queue's fixed error values and turns error codes into Dutch text for the user.
 * UserError takes its text from Message, so a code reads the same wherever an error is built
 * through it.
 */
#include "queue/errors.h"

namespace kavelo::queue {

// A const at namespace scope is private to its source file by default; the extern declarations in
// errors.h give these external linkage, so a new value needs one there too.
const Err ErrSourceChanged = errors::New("queue: de bron is gewijzigd");
const Err ErrBoxGone = errors::New("queue: het pakket is er niet meer of is niet meer open");
const Err ErrClosed = errors::New("queue: gesloten");
const Err ErrRestarted = errors::New("queue: opnieuw begonnen onder een nieuw fileId");
const Err ErrBadTicket = errors::New("queue: ongeldig uploadticket");
const Err ErrJobExists = errors::New("queue: deze job bestaat al");

const Err ErrInvalidJob = errors::New("queue: ongeldige job");
const Err ErrNoHeaderLine = errors::New("queue: jobbestand zonder kopregel");
const Err ErrBadHeaderLine = errors::New("queue: onleesbare kopregel");
const Err ErrJobFileClosed = errors::New("queue: jobbestand is gesloten");

const Err ErrNotAbsolute = errors::New("queue: geen absoluut pad");
const Err ErrNotRegular = errors::New("queue: geen gewoon bestand");

// The default branch also takes codes added to core::Code later: they compile without a case here
// and show the general text until they get one.
std::string Message(core::Code code) {
  using core::Code;
  switch (code) {
    case Code::kSourceMissing:
      return "Het bestand staat niet meer op die plek.";
    case Code::kSourceChanged:
      return "Het bestand is gewijzigd sinds de upload begon. Upload het opnieuw of verwijder het uit het pakket.";
    case Code::kSourceUnreadable:
      return "Het bestand kan niet worden gelezen.";
    case Code::kUploadFailed:
      return "De opslag weigert de upload. Probeer het opnieuw.";
    case Code::kLimitExceeded:
      return "De limiet van de server is bereikt.";
    case Code::kTenantBlocked:
      return "Je organisatie is door de aanbieder geblokkeerd. Er kan nu niets worden geüpload. Neem contact op "
             "met Morvani.";
    case Code::kTenantNotAdmitted:
      // The string_view becomes a std::string first, because + does not join a literal and a
      // string_view.
      return "Je organisatie is nog niet aangesloten op Kavelo. Er kan nu niets worden geüpload. Kijk op " +
             std::string(kProductSite) + " of neem contact op met je eigen beheerder.";
    case Code::kClientOutdated:
      return "Deze versie van Kavelo is te oud voor deze server. Werk Kavelo bij en probeer het daarna opnieuw.";
    case Code::kVolumeExceeded:
      return "Het verzendvolume van je organisatie voor deze maand is bereikt. Vanaf de eerste dag van de volgende "
             "maand kun je deze upload hervatten. Neem contact op met je beheerder.";
    case Code::kServer:
      return "De server gaf een fout. Probeer het later opnieuw.";
    default:
      return "Er ging iets mis bij het uploaden.";
  }
}

// The retryable flag does not affect the text: UserError(Code::kUploadFailed) still asks the user
// to try again, while the error carries retryable false.
Err UserError(core::Code code, bool retryable, Err cause) {
  return core::NewError(code, Message(code), retryable, std::move(cause));
}

}  // namespace kavelo::queue
