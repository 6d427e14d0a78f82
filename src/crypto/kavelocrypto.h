// Every cryptographic format of a box: keys and their text form, file and
// manifest keys, sealed chunks and fingerprints, the sealed manifest.
// Pure functions: no state, no input or output, safe from any thread.
#pragma once

#include "crypto/chunk.h"
#include "crypto/errors.h"
#include "crypto/keys.h"
#include "crypto/manifest.h"
