/*
 * Turns upload totals into the tray's tooltip and its pause and resume flags.
 */
#include <string>

#include "shell/controller.h"

namespace kavelo::shell {

namespace {

std::string Uploads(int64_t n) { return n == 1 ? "1 upload" : std::to_string(n) + " uploads"; }

int64_t Percent(int64_t sent, int64_t total) {
  if (total <= 0) return 0;
  // Wide arithmetic: sent * 100 must not overflow for large byte counts.
  auto p = static_cast<int64_t>(static_cast<__int128>(sent) * 100 / total);
  // If sent exceeds total, say 150 of 100 bytes, the tooltip still shows 100%.
  return p < 0 ? 0 : (p > 100 ? 100 : p);
}

}  // namespace

TrayState TrayFor(const core::Totals& t) {
  TrayState s;
  // The first non-zero count wins, in the order active, waiting, failed, paused: 2 active and 1
  // failed reads "2 uploads bezig", without the failure.
  if (t.active > 0) {
    s.tooltip = "Kavelo: " + Uploads(t.active) + " bezig, " + std::to_string(Percent(t.sent_bytes, t.total_bytes)) + "%";
  } else if (t.waiting > 0) {
    s.tooltip = "Kavelo: " + Uploads(t.waiting) + " wacht";
  } else if (t.failed > 0) {
    s.tooltip = "Kavelo: " + Uploads(t.failed) + " vraagt aandacht";
  } else if (t.paused > 0) {
    s.tooltip = "Kavelo: " + Uploads(t.paused) + " gepauzeerd";
  } else {
    s.tooltip = "Kavelo";
  }
  s.can_pause = t.active + t.waiting > 0;
  s.can_resume = t.paused > 0;
  return s;
}

}  // namespace kavelo::shell
