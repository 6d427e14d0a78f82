// The canonical payload of a version-1 link. Parse accepts a payload only
// when it is byte for byte what encode makes of the identifiers it names;
// tests that need a link build one with it.
#pragma once

#include <string>

#include "base/result.h"
#include "vidiror/handoff.h"

namespace kavelo::vidiror {

// Whether a drive or item identifier has 1 to 128 characters, each an ASCII
// letter, a digit, "!", "-" or "_".
bool validID(std::string_view id);

// Whether the handoff has a valid drive identifier and 1 to 50 valid,
// distinct item identifiers.
bool valid(const Handoff& h);

// {"v":1,"d":"...","i":["...",...]} without white space, or ErrInvalidLink
// for a handoff that is not valid (its identifiers would need escaping or
// break the rules, so no version-1 link can carry it).
Result<std::string> encode(const Handoff& h);

// The whole link: the prefix and the payload in unpadded base64url.
Result<std::string> encodeLink(const Handoff& h);

}  // namespace kavelo::vidiror
