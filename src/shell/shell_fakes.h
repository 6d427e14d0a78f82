// Test doubles for the shell: an engine that records every call and answers
// what the test set, and a window that records what it was asked to do.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/core.h"
#include "shell/host.h"

namespace kavelo::shell::testing {

// Nearly every engine method builds its call text and hands it to record or answer, which store it
// and look up the failure to return. The public fields are read without mu_, so changing them
// while another thread uses the fake is a data race; the private state is guarded by mu_.
class FakeCore : public core::Core {
 public:
  // Set before use.
  std::map<std::string, Err> fail;  // operation name -> its failure
  std::vector<core::Job> jobs;
  std::vector<core::Box> boxes;
  core::Status status;
  std::function<void()> on_start;   // runs inside Start (a gate, for example)
  // Runs for every call once it is recorded, on the caller's thread (a gate
  // that holds one call, for example).
  std::function<void(const std::string& call)> on_call;

  // Every call as "Name arg1 arg2 ..." in order.
  std::vector<std::string> Calls() const {
    // The copy lets a test walk the list while other threads go on recording.
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Matches a whole operation name, with or without arguments: Called("Share") accepts "Share b1"
  // but not "ShareLink b1", and Called("Start") does not accept "Start:end".
  bool Called(const std::string& name) const {
    for (const auto& c : Calls()) {
      if (c == name || c.starts_with(name + " ")) return true;
    }
    return false;
  }
  // Waits (bounded, so that a fault fails the test instead of hanging it)
  // until a call beginning with prefix has been made.
  bool WaitFor(const std::string& prefix) {
    // A plain prefix test, looser than Called: "Share" would also accept "ShareLink b1". The
    // condition is checked before the first wait, so a call made earlier counts and returns at
    // once. After ten seconds without a match the result is false.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& c : calls_) {
        if (c.starts_with(prefix)) return true;
      }
      return false;
    });
  }
  // Delivers the event on the calling thread. The handler is copied under the lock and run after
  // it is released, because a handler that calls back into this fake would otherwise lock mu_
  // twice and hang. Without a subscriber the event is dropped.
  void Emit(const core::Event& e) {
    core::EventHandler h;
    {
      std::lock_guard lock(mu_);
      h = handler_;
    }
    if (h) h(e);
  }
  int unsubscribed() const {
    std::lock_guard lock(mu_);
    return unsubscribed_;
  }
  bool start_finished() const {
    std::lock_guard lock(mu_);
    return start_finished_;
  }

  Err Start(const Context&) override {
    record("Start").Ignore();  // the configured failure is returned at the end
    // Runs without mu_ held, so a test can block Start here and still read Calls from another
    // thread.
    if (on_start) on_start();
    std::lock_guard lock(mu_);
    start_finished_ = true;
    // Marks the point where Start is done, so that a test can compare its place in the list with
    // that of Close. It is added directly rather than through record, so on_call does not run for
    // it.
    calls_.push_back("Start:end");
    return failure("Start");
  }
  Err Close(const Context&) override { record("Close").Ignore();  // closing always succeeds
    return {};
  }
  // Holds one handler; a second subscription would replace the first. The returned function
  // captures this, so the fake must outlive it. Each run of that function adds to the count, which
  // lets a test check that it ran exactly once.
  core::Unsubscribe Subscribe(core::EventHandler handler) override {
    // Recorded before the lock is taken, since record locks mu_ itself.
    record("Subscribe").Ignore();
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
    return [this] {
      std::lock_guard l(mu_);
      handler_ = nullptr;
      ++unsubscribed_;
    };
  }
  Result<core::Status> Status(const Context&) override { return answer("Status", status); }
  Result<core::Status> SetServer(const Context&, const std::string& a) override {
    return answer("SetServer " + a, status);
  }
  Result<core::Status> Reconnect(const Context&) override { return answer("Reconnect", status); }
  Err SignIn(const Context&) override { return record("SignIn"); }
  Err SignInDev(const Context&, const std::string& email) override { return record("SignInDev " + email); }
  void CancelSignIn() override { record("CancelSignIn").Ignore(); }
  Err SignOut(const Context&) override { return record("SignOut"); }
  Err Reauthenticate(const Context&) override { return record("Reauthenticate"); }
  Err GrantFiles(const Context&) override { return record("GrantFiles"); }
  Result<std::vector<core::Box>> ListBoxes(const Context&) override { return answer("ListBoxes", boxes); }
  // Echoes the recipient and expiry under the fixed id "b1"; the description appears only in the
  // recorded call.
  Result<core::Box> CreateBox(const Context&, const core::NewBox& b) override {
    core::Box box;
    box.id = "b1";
    box.recipient_email = b.recipient_email;
    box.expires_at = b.expires_at;
    return answer("CreateBox " + b.recipient_email + " " + b.description, box);
  }
  Result<core::BoxDetail> OpenBox(const Context&, const std::string& id) override {
    return answer("OpenBox " + id, Detail(id));
  }
  Result<core::BoxDetail> SetDescription(const Context&, const std::string& id, const std::string& d) override {
    return answer("SetDescription " + id + " " + d, Detail(id));
  }
  Result<core::BoxDetail> RemoveFile(const Context&, const std::string& id, const std::string& f) override {
    return answer("RemoveFile " + id + " " + f, Detail(id));
  }
  Err DeleteBox(const Context&, const std::string& id) override { return record("DeleteBox " + id); }
  Result<core::KeyCleanup> CleanupKeys(const Context&) override { return answer("CleanupKeys", core::KeyCleanup{}); }
  Result<core::Offer> OfferPaths(const Context&, core::OfferOrigin origin,
                                 const std::vector<std::string>& paths) override {
    // The paths are joined with spaces in the order given and without quoting, as in "OfferPaths
    // shell /a /b". A path that contains a space cannot be told from two paths in this text.
    std::string c = "OfferPaths " + std::string(core::Name(origin));
    for (const auto& p : paths) c += " " + p;
    core::Offer o;
    o.id = "o1";
    o.origin = origin;
    return answer(c, o);
  }
  Result<core::Offer> OfferURL(const Context&, const std::string& link) override {
    core::Offer o;
    o.id = "o2";
    o.origin = core::OfferOrigin::kVidiror;
    return answer("OfferURL " + link, o);
  }
  Result<std::vector<core::Offer>> Offers(const Context&) override {
    return answer("Offers", std::vector<core::Offer>{core::Offer{}});
  }
  Result<core::Offer> DescribeOffer(const Context&, const std::string& id) override {
    return answer("DescribeOffer " + id, core::Offer{});
  }
  Err DiscardOffer(const Context&, const std::string& id) override { return record("DiscardOffer " + id); }
  Result<core::AddResult> AcceptOffer(const Context&, const std::string& id, const std::string& box) override {
    return answer("AcceptOffer " + id + " " + box, core::AddResult{});
  }
  Result<std::vector<core::Job>> Jobs(const Context&) override { return answer("Jobs", jobs); }
  Err PauseJob(const Context&, const std::string& id) override { return record("PauseJob " + id); }
  Err ResumeJob(const Context&, const std::string& id) override { return record("ResumeJob " + id); }
  Result<core::Job> RestartJob(const Context&, const std::string& id) override {
    core::Job j;
    j.id = id;
    return answer("RestartJob " + id, j);
  }
  Err PauseAll(const Context&) override { return record("PauseAll"); }
  Err ResumeAll(const Context&) override { return record("ResumeAll"); }
  Result<core::Box> Share(const Context&, const std::string& id) override { return answer("Share " + id, static_cast<core::Box>(Detail(id))); }
  Result<std::string> ShareLink(const Context&, const std::string& id) override {
    return answer("ShareLink " + id, std::string("https://box.example/d/" + id + "#k=KEY"));
  }
  Err SendShareMail(const Context&, const std::string& id, const std::string& to) override {
    return record("SendShareMail " + id + " " + to);
  }
  Err CopyShareLink(const Context&, const std::string& id) override { return record("CopyShareLink " + id); }
  Err FinishShare(const Context&, const std::string& id, bool force) override {
    // The flag is recorded as a word, so a test can tell both choices apart in the call text.
    return record("FinishShare " + id + (force ? " force" : " keep"));
  }
  Result<core::Box> Revoke(const Context&, const std::string& id) override { return answer("Revoke " + id, static_cast<core::Box>(Detail(id))); }

 private:
  static core::BoxDetail Detail(const std::string& id) {
    core::BoxDetail d;
    d.id = id;
    return d;
  }
  // Failures are keyed by the first word of the call, so "OpenBox b1" looks up "OpenBox" and the
  // arguments play no part. A call without arguments has no space; find then gives npos and substr
  // keeps the whole text. No entry means success.
  Err failure(const std::string& call) const {
    std::string name = call.substr(0, call.find(' '));
    auto it = fail.find(name);
    return it == fail.end() ? Err() : it->second;
  }
  // The order matters: the call is in the list before waiters wake and before on_call runs, so
  // both can see it. The lock is released first, because on_call may block for a while or use
  // Called, which takes mu_ again.
  Err record(const std::string& call) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(call);
    }
    cv_.notify_all();
    if (on_call) on_call(call);
    // Start returns its failure itself, after on_start has run, so it is left out here.
    return call == "Start" ? Err() : failure(call);
  }
  // The value is a copy made before the call is recorded, so an on_call that changes jobs or boxes
  // affects later answers, not this one. With a failure configured the value is dropped.
  template <class T>
  Result<T> answer(const std::string& call, T value) {
    if (Err e = record(call)) return e;
    return value;
  }

  // Mutable so that the const readers can lock it. It is not recursive: no method may call another
  // locking method while holding it.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
  core::EventHandler handler_;
  int unsubscribed_ = 0;
  bool start_finished_ = false;
};

// Stores what the shell asks of its window and carries nothing out. Only Emit wakes a waiting
// test, so a test waits for an event and then reads the other records.
class FakeHost : public Host {
 public:
  struct Emitted {
    std::string name;
    std::string data;
  };
  // Set before use.
  Result<std::vector<std::string>> picked = std::vector<std::string>{};
  // The link is recorded in either case; an empty error means that opening succeeded.
  Err open_url_error;

  void Emit(const std::string& name, const std::string& data_json) override {
    {
      std::lock_guard lock(mu_);
      emitted_.push_back({name, data_json});
    }
    cv_.notify_all();
  }
  Err OpenURL(const std::string& url) override {
    std::lock_guard lock(mu_);
    opened_.push_back(url);
    return open_url_error;
  }
  Result<std::vector<std::string>> PickFiles() override { return picked; }
  void Quit() override {
    std::lock_guard lock(mu_);
    ++quits_;
  }
  void ShowWindow() override {
    std::lock_guard lock(mu_);
    ++shown_;
  }
  void Tray(const TrayState& s) override {
    std::lock_guard lock(mu_);
    trays_.push_back(s);
  }

  std::vector<Emitted> emitted() const {
    std::lock_guard lock(mu_);
    return emitted_;
  }
  std::vector<Emitted> emitted(const std::string& name) const {
    std::vector<Emitted> out;
    // Works on the copy from the other overload, which has already released mu_, so no second lock
    // is needed.
    for (auto& e : emitted()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  // Waits (bounded) until count events have been emitted.
  bool WaitEmitted(size_t count) {
    // Counts events of every name since the fake was made, not new ones: once one event is stored,
    // WaitEmitted(1) returns at once.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return emitted_.size() >= count; });
  }
  std::vector<TrayState> trays() const {
    std::lock_guard lock(mu_);
    return trays_;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mu_);
    return opened_;
  }
  int shown() const {
    std::lock_guard lock(mu_);
    return shown_;
  }
  int quits() const {
    std::lock_guard lock(mu_);
    return quits_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Emitted> emitted_;
  std::vector<TrayState> trays_;
  std::vector<std::string> opened_;
  int shown_ = 0;
  int quits_ = 0;
};

}  // namespace kavelo::shell::testing
