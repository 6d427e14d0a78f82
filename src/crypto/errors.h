// The fixed error values of the box cryptography. Callers compare them by
// identity (errors::Is), through any wrapping.
#pragma once

#include "base/error.h"

namespace kavelocrypto {

// A key is not 32 bytes, is all zero, or its text does not decode.
extern const kavelo::Err ErrInvalidKey;  // "kavelocrypto: ongeldige sleutel"
// A box or file identifier is not a 36-character lower-case UUID.
extern const kavelo::Err ErrInvalidID;  // "kavelocrypto: ongeldig id"
// A chunk index is negative or a chunk's plaintext is longer than 4 MiB.
extern const kavelo::Err ErrInvalidChunk;  // "kavelocrypto: ongeldig blok"
// A manifest breaks a rule, or its decrypted text is not a manifest.
extern const kavelo::Err ErrInvalidManifest;  // "kavelocrypto: ongeldige inhoudslijst"
// A manifest's version is not 1, or a sealed manifest's format byte is not 0x01.
extern const kavelo::Err ErrUnknownManifestVersion;  // "kavelocrypto: onbekende versie van de inhoudslijst"
// A sealed manifest would be, or is, longer than 1 MiB.
extern const kavelo::Err ErrManifestTooLarge;  // "kavelocrypto: inhoudslijst is te groot"
// A sealed manifest is too short to hold a nonce and a tag, or fails authentication.
extern const kavelo::Err ErrDecrypt;  // "kavelocrypto: ontsleutelen mislukt"

}  // namespace kavelocrypto
