// Address checks that need the system's own reading of address literals.
#pragma once

#include <string_view>

namespace kavelo::platform {

// Whether host (without port; IPv6 without brackets) is a literal loopback
// address: IPv4 in 127.0.0.0/8 or IPv6 ::1 in any of its written forms.
// Names such as "localhost" are not literals and give false.
bool IsLoopbackLiteral(std::string_view host);

}  // namespace kavelo::platform
