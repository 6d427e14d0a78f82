/*
 * Defines the one instance of each error that the crypto code returns. Callers match on identity,
 * so return these objects, wrapped or not, rather than a new error with the same text.
 */
#include "crypto/errors.h"

namespace kavelocrypto {

using kavelo::errors::New;

const kavelo::Err ErrInvalidKey = New("kavelocrypto: ongeldige sleutel");
const kavelo::Err ErrInvalidID = New("kavelocrypto: ongeldig id");
const kavelo::Err ErrInvalidChunk = New("kavelocrypto: ongeldig blok");
const kavelo::Err ErrInvalidManifest = New("kavelocrypto: ongeldige inhoudslijst");
const kavelo::Err ErrUnknownManifestVersion = New("kavelocrypto: onbekende versie van de inhoudslijst");
const kavelo::Err ErrManifestTooLarge = New("kavelocrypto: inhoudslijst is te groot");
const kavelo::Err ErrDecrypt = New("kavelocrypto: ontsleutelen mislukt");

}  // namespace kavelocrypto
