// Operations of the engine that are not built yet: they answer internal
// "Nog niet beschikbaar." once the engine is usable.
#include "engine/engine_impl.h"

namespace kavelo::engine {

// TRY hands back the error of usable() at once, so an engine that is not usable answers with that
// error and notBuilt is not reached. The context is unnamed and goes unread.
Err Engine::SignIn(const Context&) {
  TRY(usable());
  return notBuilt();
}

// The string is not looked at, so an empty one and a filled one get the same answer.
Err Engine::SignInDev(const Context&, const std::string&) {
  TRY(usable());
  return notBuilt();
}

// Returns nothing, so it has no way to report an error; it skips the usable() check and has no
// effect in any state.
void Engine::CancelSignIn() {}

Err Engine::SignOut(const Context&) {
  TRY(usable());
  return notBuilt();
}

Err Engine::Reauthenticate(const Context&) {
  TRY(usable());
  return notBuilt();
}

Err Engine::GrantFiles(const Context&) {
  TRY(usable());
  return notBuilt();
}

// The Err from notBuilt becomes the error side of the Result, so a caller sees a failure here and
// not an empty list that would read as "no boxes".
Result<std::vector<core::Box>> Engine::ListBoxes(const Context&) {
  TRY(usable());
  return notBuilt();
}

Result<core::Box> Engine::CreateBox(const Context&, const core::NewBox&) {
  TRY(usable());
  return notBuilt();
}

Result<core::BoxDetail> Engine::OpenBox(const Context&, const std::string&) {
  TRY(usable());
  return notBuilt();
}

Result<core::BoxDetail> Engine::SetDescription(const Context&, const std::string&, const std::string&) {
  TRY(usable());
  return notBuilt();
}

Result<core::BoxDetail> Engine::RemoveFile(const Context&, const std::string&, const std::string&) {
  TRY(usable());
  return notBuilt();
}

// Nothing is removed and the id is not checked, so a malformed id gets the same answer as a real
// one.
Err Engine::DeleteBox(const Context&, const std::string&) {
  TRY(usable());
  return notBuilt();
}

Result<core::KeyCleanup> Engine::CleanupKeys(const Context&) {
  TRY(usable());
  return notBuilt();
}

Result<core::Offer> Engine::OfferPaths(const Context&, core::OfferOrigin, const std::vector<std::string>&) {
  TRY(usable());
  return notBuilt();
}

Result<core::Offer> Engine::OfferURL(const Context&, const std::string&) {
  TRY(usable());
  return notBuilt();
}

Result<std::vector<core::Offer>> Engine::Offers(const Context&) {
  TRY(usable());
  return notBuilt();
}

Result<core::Offer> Engine::DescribeOffer(const Context&, const std::string&) {
  TRY(usable());
  return notBuilt();
}

Err Engine::DiscardOffer(const Context&, const std::string&) {
  TRY(usable());
  return notBuilt();
}

Result<core::AddResult> Engine::AcceptOffer(const Context&, const std::string&, const std::string&) {
  TRY(usable());
  return notBuilt();
}

// As in ListBoxes, the answer is an error rather than an empty list of jobs.
Result<std::vector<core::Job>> Engine::Jobs(const Context&) {
  TRY(usable());
  return notBuilt();
}

Err Engine::PauseJob(const Context&, const std::string&) {
  TRY(usable());
  return notBuilt();
}

Err Engine::ResumeJob(const Context&, const std::string&) {
  TRY(usable());
  return notBuilt();
}

Result<core::Job> Engine::RestartJob(const Context&, const std::string&) {
  TRY(usable());
  return notBuilt();
}

Err Engine::PauseAll(const Context&) {
  TRY(usable());
  return notBuilt();
}

Err Engine::ResumeAll(const Context&) {
  TRY(usable());
  return notBuilt();
}

// No Box is built on either path; a caller has to test the Result before it reads a value from it.
Result<core::Box> Engine::Share(const Context&, const std::string&) {
  TRY(usable());
  return notBuilt();
}

Result<std::string> Engine::ShareLink(const Context&, const std::string&) {
  TRY(usable());
  return notBuilt();
}

Err Engine::SendShareMail(const Context&, const std::string&, const std::string&) {
  TRY(usable());
  return notBuilt();
}

Err Engine::CopyShareLink(const Context&, const std::string&) {
  TRY(usable());
  return notBuilt();
}

// The flag is ignored: true and false lead to the same answer, and no state of the box changes.
Err Engine::FinishShare(const Context&, const std::string&, bool) {
  TRY(usable());
  return notBuilt();
}

Result<core::Box> Engine::Revoke(const Context&, const std::string&) {
  TRY(usable());
  return notBuilt();
}

}  // namespace kavelo::engine
