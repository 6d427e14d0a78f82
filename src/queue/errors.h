// The queue's fixed error values and its table of messages for the user.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "core/error.h"

namespace kavelo::queue {

// The source is no longer the file the job was made from.
extern const Err ErrSourceChanged;  // "queue: de bron is gewijzigd"
// The job's box is gone or no longer open (the host's BoxKey returns it).
extern const Err ErrBoxGone;  // "queue: het pakket is er niet meer of is niet meer open"
// The manager was closed.
extern const Err ErrClosed;  // "queue: gesloten"
// The job was started again under a new file identifier; this run is over.
extern const Err ErrRestarted;  // "queue: opnieuw begonnen onder een nieuw fileId"
// An upload ticket whose parts do not fit the file (blocksPerPart, parts).
extern const Err ErrBadTicket;  // "queue: ongeldig uploadticket"
// Add of a file identifier that the queue holds already.
extern const Err ErrJobExists;  // "queue: deze job bestaat al"

// Job files.
extern const Err ErrInvalidJob;     // "queue: ongeldige job"
extern const Err ErrNoHeaderLine;   // "queue: jobbestand zonder kopregel"
extern const Err ErrBadHeaderLine;  // "queue: onleesbare kopregel"
extern const Err ErrJobFileClosed;  // "queue: jobbestand is gesloten"

// Local sources.
extern const Err ErrNotAbsolute;  // "queue: geen absoluut pad"
extern const Err ErrNotRegular;   // "queue: geen gewoon bestand"

// The product's public web address, named in the message for an
// organisation that is not admitted.
inline constexpr std::string_view kProductSite = "https://kavelo.morvani.cloud";

// The queue's message for a user-facing code; codes without a message of
// their own get the message of "internal".
std::string Message(core::Code code);

// A user-facing error with the queue's message for code.
Err UserError(core::Code code, bool retryable = false, Err cause = {});

}  // namespace kavelo::queue
