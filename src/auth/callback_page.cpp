// The page the browser shows after the sign-in's redirect, the same from
// the listener of either platform.
#include "auth/listener.h"

namespace kavelo::auth {

std::string callbackPage(bool failed) {
  std::string message = failed ? "Het inloggen is niet gelukt. Je kunt dit tabblad sluiten en het in Kavelo opnieuw proberen."
                               : "Je bent ingelogd. Je kunt dit tabblad sluiten.";
  return "<!doctype html><html lang=\"nl\"><meta charset=\"utf-8\"><title>Kavelo</title><p>" + message + "</p></html>";
}

}  // namespace kavelo::auth
