// The interface through which the shell drives the engine. Every operation
// but CancelSignIn and Subscribe takes a cancellation context first and
// reports failures meant for the user as a core::Error.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/event.h"
#include "core/types.h"

namespace kavelo::core {

// Purely abstract, so the shell can work against it without knowing the implementation. An Err
// alone reports success by being empty, while a Result carries either the value or the error.
// Boxes, files, offers and jobs are addressed by string ids and results come back by value, so a
// caller holds no pointers into the engine.
class Core {
 public:
  // Lets an implementation be destroyed through a pointer to Core.
  virtual ~Core() = default;

  virtual Err Start(const Context& ctx) = 0;
  virtual Err Close(const Context& ctx) = 0;  // always succeeds
  virtual Unsubscribe Subscribe(EventHandler handler) = 0;

  // The return type needs its core:: prefix, because inside the class the plain name Status means
  // this method.
  virtual Result<core::Status> Status(const Context& ctx) = 0;
  virtual Result<core::Status> SetServer(const Context& ctx, const std::string& address) = 0;
  virtual Result<core::Status> Reconnect(const Context& ctx) = 0;

  virtual Err SignIn(const Context& ctx) = 0;
  virtual Err SignInDev(const Context& ctx, const std::string& email) = 0;
  // Returns nothing, so a caller cannot learn from it whether there was a sign-in to cancel.
  virtual void CancelSignIn() = 0;
  virtual Err SignOut(const Context& ctx) = 0;
  virtual Err Reauthenticate(const Context& ctx) = 0;
  virtual Err GrantFiles(const Context& ctx) = 0;

  virtual Result<std::vector<Box>> ListBoxes(const Context& ctx) = 0;
  virtual Result<Box> CreateBox(const Context& ctx, const NewBox& box) = 0;
  virtual Result<BoxDetail> OpenBox(const Context& ctx, const std::string& box_id) = 0;
  virtual Result<BoxDetail> SetDescription(const Context& ctx, const std::string& box_id,
                                           const std::string& description) = 0;
  virtual Result<BoxDetail> RemoveFile(const Context& ctx, const std::string& box_id, const std::string& file_id) = 0;
  virtual Err DeleteBox(const Context& ctx, const std::string& box_id) = 0;
  virtual Result<KeyCleanup> CleanupKeys(const Context& ctx) = 0;

  // Offers work in two steps: OfferPaths or OfferURL returns an Offer, and a later AcceptOffer
  // names it by id together with a box, or DiscardOffer names it alone. No box is chosen before
  // acceptance.
  virtual Result<Offer> OfferPaths(const Context& ctx, OfferOrigin origin, const std::vector<std::string>& paths) = 0;
  virtual Result<Offer> OfferURL(const Context& ctx, const std::string& link) = 0;
  virtual Result<std::vector<Offer>> Offers(const Context& ctx) = 0;
  virtual Result<Offer> DescribeOffer(const Context& ctx, const std::string& offer_id) = 0;
  virtual Err DiscardOffer(const Context& ctx, const std::string& offer_id) = 0;
  virtual Result<AddResult> AcceptOffer(const Context& ctx, const std::string& offer_id, const std::string& box_id) = 0;

  virtual Result<std::vector<Job>> Jobs(const Context& ctx) = 0;
  virtual Err PauseJob(const Context& ctx, const std::string& job_id) = 0;
  virtual Err ResumeJob(const Context& ctx, const std::string& job_id) = 0;
  // Returns a Job where PauseJob and ResumeJob return only an Err, so take the state from this
  // result and not from a Job held earlier.
  virtual Result<Job> RestartJob(const Context& ctx, const std::string& job_id) = 0;
  virtual Err PauseAll(const Context& ctx) = 0;
  virtual Err ResumeAll(const Context& ctx) = 0;

  virtual Result<Box> Share(const Context& ctx, const std::string& box_id) = 0;
  virtual Result<std::string> ShareLink(const Context& ctx, const std::string& box_id) = 0;
  virtual Err SendShareMail(const Context& ctx, const std::string& box_id, const std::string& shown_recipient) = 0;
  // Reports only success or failure; a caller that needs the link text itself uses ShareLink.
  virtual Err CopyShareLink(const Context& ctx, const std::string& box_id) = 0;
  virtual Err FinishShare(const Context& ctx, const std::string& box_id, bool force) = 0;
  virtual Result<Box> Revoke(const Context& ctx, const std::string& box_id) = 0;
};

}  // namespace kavelo::core
