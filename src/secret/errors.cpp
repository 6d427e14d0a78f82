/*
 * Defines the store's fixed errors in one translation unit, so that every comparison sees the same
 * objects.
 */
#include "secret/secret.h"

namespace kavelo::secret {

const Err ErrNotFound = errors::New("secret: niet gevonden");
const Err ErrInvalidName = errors::New("secret: ongeldige naam");
const Err ErrTooLarge = errors::New("secret: waarde is te groot");
const Err ErrNoStore = errors::New("secret: geen sleutelopslag op dit systeem");

}  // namespace kavelo::secret
