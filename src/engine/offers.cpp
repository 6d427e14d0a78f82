// Offers: files on their way into a box. Paths and handoff links become a
// short-lived list of described items; at most five offers exist at a time
// and none lives longer than 30 minutes.
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "auth/session.h"
#include "core/error.h"
#include "engine/engine_impl.h"
#include "engine/offer_record.h"
#include "graph/error.h"
#include "platform/path.h"

namespace kavelo::engine {

using core::Code;
using core::NewError;
using core::RejectReason;

namespace {

// Inclusive: 2000 paths pass, 2001 are refused.
constexpr size_t kMaxPaths = 2000;
// Threads that ask Graph for the items of one offer (at most 50 items).
constexpr size_t kDescribeWorkers = 4;

Err offerGone() {
  return NewError(Code::kOfferGone, "Dit aanbod bestaat niet meer. Kies de bestanden opnieuw.");
}

// Never fails: each problem becomes a reject reason on the item, so a list of paths gives a list
// of items of the same length. The name is filled in before the file is looked at, so a missing
// file still shows one. A limit of 0 or less means no limit.
core::OfferItem describeLocal(int64_t index, const std::string& path, int64_t limit) {
  core::OfferItem item;
  item.index = index;
  item.path = path;
  std::filesystem::path fs_path;
  if (!platform::FsPath(path, fs_path)) {
    // No file can have this name here (invalid UTF-8 on Windows): no name
    // to show either.
    item.reject = RejectReason::kUnreadable;
    return item;
  }
  item.name = platform::Utf8Path(fs_path.filename());
  std::error_code ec;
  // The final element is not followed: a link is not offered as a file.
  auto st = std::filesystem::symlink_status(fs_path, ec);
  // Missing is tested first, by type and by error code. For a.txt/b.txt, where a.txt is a regular
  // file, the system reports not_a_directory, which counts as not found too.
  if (st.type() == std::filesystem::file_type::not_found || ec == std::errc::no_such_file_or_directory ||
      ec == std::errc::not_a_directory) {
    item.reject = RejectReason::kNotFound;
  } else if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
    item.reject = RejectReason::kNoAccess;
  } else if (ec) {
    item.reject = RejectReason::kUnreadable;
  } else if (st.type() == std::filesystem::file_type::directory) {
    item.reject = RejectReason::kFolder;
  } else if (st.type() == std::filesystem::file_type::regular) {
    // A second look at the file, which may have vanished or become unreadable since the status
    // call; ec then gives kUnreadable.
    auto size = std::filesystem::file_size(fs_path, ec);
    if (ec) {
      item.reject = RejectReason::kUnreadable;
    } else {
      item.size = static_cast<int64_t>(size);
      // The size stays on a refused item. With a limit of 10, a file of 10 bytes passes and one of
      // 11 is too large.
      if (limit > 0 && item.size > limit) item.reject = RejectReason::kTooLarge;
    }
  } else {
    // Symbolic links, sockets, devices and other special files end here.
    item.reject = RejectReason::kUnreadable;
  }
  return item;
}

}  // namespace

// Writes the time in UTC with exactly three decimals, or an empty text for a default Time.
// Rounding is down, so 250 ms plus 999 µs gives .250. Flooring also keeps the time of day
// non-negative before 1970: one millisecond before the epoch is 1969-12-31T23:59:59.999Z.
std::string modifiedText(Time t) {
  if (t == Time{}) return "";
  auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
  auto day = std::chrono::floor<std::chrono::days>(ms);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{ms - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
  return buf;
}

// Gives 0, which describeLocal reads as no limit, while there is no server. A file offered before
// sign-in may therefore turn too large when it is described again later.
int64_t Engine::maxFileBytes() {
  std::lock_guard lock(mu_);
  return srv_ ? srv_->cfg.max_file_bytes : 0;
}

// The caller holds mu_.
bool Engine::sharepointOfferPendingLocked() const {
  for (const auto& [id, rec] : offers_)
    if (rec->view.kind == core::OfferKind::kSharepoint) return true;
  return false;
}

// Stores the record and returns a copy of its view, taken under the lock, because later
// descriptions change the stored one. The events go out after mu_ is released, the dropped offers
// first and the new one last.
core::Offer Engine::addOffer(std::shared_ptr<OfferRecord> record) {
  std::vector<std::string> dropped;
  core::Offer copy;
  {
    std::lock_guard lock(mu_);
    // Copied before the record is moved into the map, after which the pointer is empty.
    const std::string id = record->view.id;
    copy = record->view;
    offers_[id] = std::move(record);
    offer_seq_.push_back(id);
    // offers_ and offer_seq_ change together. With five offers present, the sixth makes the
    // sequence six long, so the front one, the oldest, leaves both.
    while (offer_seq_.size() > kMaxOffers) {
      dropped.push_back(offer_seq_.front());
      offers_.erase(offer_seq_.front());
      offer_seq_.erase(offer_seq_.begin());
    }
  }
  for (auto& id : dropped) emit(core::EventType::kOfferGone, core::OfferGone{id});
  emit(core::EventType::kOffer, copy);
  return copy;
}

// Returns null for an unknown id. Without remove the offer stays listed, and the shared pointer
// keeps the record alive even if the offer is dropped meanwhile; fields that can change still have
// to be read under mu_.
std::shared_ptr<OfferRecord> Engine::takeOffer(const std::string& offer_id, bool remove) {
  std::lock_guard lock(mu_);
  auto it = offers_.find(offer_id);
  if (it == offers_.end()) return nullptr;
  auto rec = it->second;
  if (remove) {
    offers_.erase(it);
    std::erase(offer_seq_, offer_id);
  }
  return rec;
}

// All or nothing: the record joins the list only at the end, so one relative path refuses the
// whole call and leaves no offer behind. Duplicate paths are kept, each with its own index.
Result<core::Offer> Engine::OfferPaths(const Context&, core::OfferOrigin origin,
                                       const std::vector<std::string>& paths) {
  TRY(usable());
  if (origin != core::OfferOrigin::kDrop && origin != core::OfferOrigin::kShell &&
      origin != core::OfferOrigin::kDialog)
    return NewError(Code::kInvalidInput, "Onbekende herkomst van de bestanden.");
  if (paths.empty() || paths.size() > kMaxPaths)
    return NewError(Code::kInvalidInput, "Kies minstens één en hooguit 2000 bestanden tegelijk.");
  auto rec = std::make_shared<OfferRecord>();
  auto id = newID();
  if (!id) return fail(id.error());
  rec->view.id = *id;
  rec->view.kind = core::OfferKind::kLocal;
  rec->view.origin = origin;
  rec->view.described = true;
  rec->view.received_at = now_();
  // Read once, so all items of this offer are measured against the same limit.
  const int64_t limit = maxFileBytes();
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!platform::IsAbsolutePath(paths[i]))
      return NewError(Code::kInvalidInput, "Een bestand is niet met een volledig pad aangeboden.");
    rec->view.items.push_back(describeLocal(static_cast<int64_t>(i), platform::NormalPath(paths[i]), limit));
  }
  return addOffer(std::move(rec));
}

// Makes the offer from the link alone, without asking Graph. Until DescribeOffer succeeds its
// items carry an index and no name or size.
Result<core::Offer> Engine::OfferURL(const Context&, const std::string& link) {
  TRY(usable());
  auto handoff = vidiror::Parse(link);
  if (!handoff) return NewError(Code::kInvalidVidiror, "Deze koppeling is ongeldig.");
  auto id = newID();
  if (!id) return fail(id.error());
  auto rec = std::make_shared<OfferRecord>();
  rec->view.id = *id;
  rec->view.kind = core::OfferKind::kSharepoint;
  rec->view.origin = core::OfferOrigin::kVidiror;
  rec->view.described = false;
  rec->view.received_at = now_();
  for (size_t i = 0; i < handoff->item_ids.size(); ++i) {
    core::OfferItem item;
    item.index = static_cast<int64_t>(i);
    rec->view.items.push_back(item);
  }
  // Kept as long as view.items, so position i means the same item in both lists.
  rec->items.resize(handoff->item_ids.size());
  // Moved last, since the lines above still read item_ids.
  rec->handoff = std::move(*handoff);
  return addOffer(std::move(rec));
}

Result<std::vector<core::Offer>> Engine::Offers(const Context&) {
  TRY(usable());
  std::lock_guard lock(mu_);
  std::vector<core::Offer> out;
  for (const auto& id : offer_seq_)
    if (auto it = offers_.find(id); it != offers_.end()) out.push_back(it->second->view);
  return out;
}

// An unknown id counts as success without an event. Of two calls at the same time only one gets
// the record from takeOffer, so the event is sent once.
Err Engine::DiscardOffer(const Context&, const std::string& offer_id) {
  TRY(usable());
  if (takeOffer(offer_id, true)) emit(core::EventType::kOfferGone, core::OfferGone{offer_id});
  return {};
}

// Looks at the items again and replaces them in one step under mu_. The offer stays in the list
// during the work, so a failure leaves it as it was. Local files are checked here on the calling
// thread; SharePoint items are asked from Graph by a few workers.
Result<core::Offer> Engine::DescribeOffer(const Context& ctx, const std::string& offer_id) {
  TRY(usable());
  auto rec = takeOffer(offer_id, false);
  if (!rec) return offerGone();

  if (rec->view.kind == core::OfferKind::kLocal) {
    const int64_t limit = maxFileBytes();
    std::vector<core::OfferItem> items;
    {
      std::lock_guard lock(mu_);
      items = rec->view.items;
    }
    // Up to 2000 stat calls, on paths that may sit on a network mount that
    // hangs: outside the main lock, so every other operation goes on.
    for (auto& item : items) {
      if (hooks_.describe_local) hooks_.describe_local(item.path);
      // describeLocal builds a separate item, so the path passed by reference stays readable until
      // the assignment.
      item = describeLocal(item.index, item.path, limit);
    }
    core::Offer copy;
    {
      std::lock_guard lock(mu_);
      // Discarded, expired or pushed out meanwhile: nothing to update.
      auto it = offers_.find(offer_id);
      // The pointer is compared too, so the result is stored only in the very record this call
      // started from.
      if (it == offers_.end() || it->second != rec) return offerGone();
      rec->view.items = std::move(items);
      copy = rec->view;
    }
    emit(core::EventType::kOffer, copy);
    return copy;
  }

  auto srv = TRY(signedIn(ctx));
  if (!srv->drive)
    return NewError(Code::kFilesConsent, "Bestanden uit SharePoint zijn niet beschikbaar in de ontwikkelmodus.");
  // Asked once before any worker starts, so a missing token ends the call with one error instead
  // of one for each item.
  if (auto token = srv->sess->Token(ctx, auth::Resource::kFiles); !token) return fail(token.error());
  setFiles(core::FilesState::kGranted);

  const int64_t limit = maxFileBytes();
  const vidiror::Handoff handoff = *rec->handoff;  // set once at making, never changed
  const size_t n = handoff.item_ids.size();
  std::vector<core::OfferItem> items(n);
  std::vector<std::optional<graph::Item>> graph_items(n);
  // Marks items with a definite answer, refusals included. The lock matters here even for
  // different items: vector<bool> packs its flags into shared words, so unguarded writes to
  // neighbours would race.
  std::vector<bool> described(n, false);
  Err failure;
  std::mutex results_mu;
  size_t next = 0;  // the next item to take, under results_mu

  auto describe = [&](size_t i) {
    // The request runs outside results_mu, so the workers wait on Graph side by side; only storing
    // the answers is serialised.
    auto item = srv->drive->Item(ctx, handoff.drive_id, handoff.item_ids[i]);
    std::lock_guard lock(results_mu);
    core::OfferItem& out = items[i];
    out.index = static_cast<int64_t>(i);
    if (item) {
      out.name = item->name;
      out.size = item->size;
      if (item->is_folder) {
        out.reject = RejectReason::kFolder;
      } else if (limit > 0 && item->size > limit) {
        out.reject = RejectReason::kTooLarge;
      }
      graph_items[i] = *item;
      described[i] = true;
      return;
    }
    const Err& err = item.error();
    // Not about this one item: it ends the description of the whole offer. The first failure is
    // kept and later ones are ignored.
    if (core::AsError(err) || errors::IsCancellation(err)) {
      if (!failure) failure = err;
      return;
    }
    switch (graph::KindOf(err)) {
      case graph::KindUnauthorized:
        if (!failure)
          failure = NewError(Code::kFilesConsent,
                             "Microsoft weigert de toegang tot de SharePoint-bestanden. Geef opnieuw toestemming.",
                             false, err);
        return;
      case graph::KindNotFound:
        out.reject = RejectReason::kNotFound;
        described[i] = true;
        return;
      case graph::KindForbidden:
        out.reject = RejectReason::kNoAccess;
        described[i] = true;
        return;
      case graph::KindTransient:
        // The item gets a reason but is not marked as described, since Graph gave no definite
        // answer about it.
        out.reject = RejectReason::kUnavailable;
        return;
      default:
        out.reject = RejectReason::kUnreadable;
        described[i] = true;
        return;
    }
  };
  // Each worker takes the next item until none is left, or until a failure
  // has ended the offer's description.
  auto work = [&] {
    for (;;) {
      size_t i;
      {
        std::lock_guard lock(results_mu);
        // A failure stops new items from being taken; requests already under way still finish.
        if (next >= n || failure) return;
        i = next++;
      }
      describe(i);
    }
  };

  std::vector<std::thread> workers;
  // Two items get two threads, fifty get four.
  const size_t count = std::min(n, kDescribeWorkers);
  // With the room reserved, push_back cannot fail on memory after a thread has started; destroying
  // a joinable thread would end the process.
  workers.reserve(count);
  for (size_t w = 0; w < count; ++w) {
    try {
      workers.push_back(startThread(work));
    } catch (const std::system_error& e) {
      // The workers that did start stop at their next item; the offer
      // stays as it was, to be described again later.
      std::lock_guard lock(results_mu);
      if (!failure)
        failure = NewError(Code::kInternal, "De bestanden konden nu niet worden opgevraagd. Probeer het opnieuw.",
                           true, errors::New(std::string("thread starten: ") + e.what()));
      break;
    }
  }
  // Needed on the failure path as well, because the workers use this function's locals by
  // reference. After the joins the results can be read without results_mu.
  for (auto& t : workers) t.join();
  if (failure) return fail(failure);

  // One definite answer is enough. With three items, two transient failures and one not found, the
  // offer is stored as described, with two items kUnavailable. With three transient failures the
  // call gives kOffline and the offer stays unchanged.
  bool any = false;
  for (bool d : described) any = any || d;
  if (!any)
    return NewError(Code::kOffline,
                    "Microsoft 365 is nu niet bereikbaar of te druk. Probeer het over een paar minuten opnieuw.", true);

  core::Offer copy;
  {
    std::lock_guard lock(mu_);
    auto it = offers_.find(offer_id);
    if (it == offers_.end() || it->second != rec) return offerGone();
    rec->view.items = std::move(items);
    rec->view.described = true;
    rec->items = std::move(graph_items);
    copy = rec->view;
  }
  emit(core::EventType::kOffer, copy);
  return copy;
}

void Engine::startOfferJanitor() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    // Counted under the lock that Close takes to set closed_. So either Close finds the janitor
    // counted when it waits, or the janitor sees closed_ and never starts.
    bg_wg_.Add();
  }
  try {
    startDetached([this] { offerJanitor(); });
  } catch (const std::system_error& e) {
    // Offers then expire only when they are next looked at; Close must not
    // wait for a janitor that never ran.
    bg_wg_.Done();
    log_.Error("de opruimer van aanbiedingen start niet", {{"err", e.what()}});
  }
}

void Engine::offerJanitor() {
  while (!Sleep(bg_, std::chrono::minutes(1))) expireOffers();
  // The last thing the thread does with the engine: once the count drops, Close may return and the
  // engine may be destroyed.
  bg_wg_.Done();
}

// Removes old offers from the map and the sequence in one pass under mu_, and sends the events
// after releasing it.
void Engine::expireOffers() {
  const Time now = now_();
  std::vector<std::string> dropped;
  {
    std::lock_guard lock(mu_);
    std::erase_if(offer_seq_, [&](const std::string& id) {
      auto it = offers_.find(id);
      if (it == offers_.end()) return true;
      // An age of exactly 30 minutes stays; one millisecond more goes.
      if (now - it->second->view.received_at <= kOfferLifetime) return false;
      dropped.push_back(id);
      offers_.erase(it);
      return true;
    });
  }
  for (auto& id : dropped) emit(core::EventType::kOfferGone, core::OfferGone{id});
}

}  // namespace kavelo::engine
