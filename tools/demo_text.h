// Small texts of the demo's console output.
#pragma once

#include <cstdint>
#include <string>

#include "base/time.h"

namespace kavelo::demo {

// "512 B", "3,5 KiB", "9,0 MiB", "1,2 GiB": Dutch decimal comma.
std::string FormatBytes(int64_t n);

// A modification time as manifests carry it: UTC with milliseconds
// ("2024-05-01T09:30:00.250Z"); empty for the zero time.
std::string ModifiedText(Time t);

// "7 januari 2027 09:30" in local time, for the expiry date.
std::string FormatLocalDate(Time t);

}  // namespace kavelo::demo
