// The one place where failures become the user-facing core::Error.
#include "core/error.h"
#include "engine/engine_impl.h"

namespace kavelo::engine {

namespace {

// The first link of err's chain that holds a core::Error, or an empty Err.
Err findError(const Err& err) {
  if (!err) return {};
  if (dynamic_cast<const core::Error*>(err.node()) != nullptr) return err;
  for (const Err& cause : err.node()->Causes())
    if (Err found = findError(cause)) return found;
  return {};
}

}  // namespace

// A core::Error anywhere in the chain is taken as it is. The failures of the
// lower modules (the REST client, the key stores, the drive reader, the box
// cryptography, the secret store, cancellation) get their own codes and
// messages here as those modules join the engine; until then everything
// else is internal.
Err translate(const Err& err) {
  if (Err found = findError(err)) return found;
  return core::NewError(core::Code::kInternal, "Er ging iets mis. Probeer het opnieuw.", false, err);
}

Err Engine::fail(const Err& err) {
  if (!err) return {};
  Err out = translate(err);
  if (auto* e = core::AsError(out)) observe(*e);
  return out;
}

// The engine reacts to a few codes: files_consent and graph_interaction
// change the Microsoft 365 state, session_expired ends the session, and
// not_signed_in ends it when the session holds no credentials any more. All
// of that needs the sign-in session, which does not exist yet.
void Engine::observe(const core::Error&) {}

}  // namespace kavelo::engine
