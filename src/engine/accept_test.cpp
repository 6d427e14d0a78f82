// Accepting offers into a box: the uploads really run through the queue to
// the local box server; duplicates, interrupted uploads, limits, the job
// operations and restarts under a new file identifier.
#include <filesystem>

#include "engine/box_fixture.h"

namespace kavelo::engine::enginetest {
namespace {

using core::Code;
using core::EventType;
using core::FileState;

class AcceptTest : public BoxTest {
 protected:
  // The server is busy for registrations, so that jobs stay in the queue
  // and wait.
  void HoldUploads() {
    http_->Answer([](const http::Request& req) -> std::optional<http::Response> {
      if (req.method == "POST" && req.url.ends_with("/files")) return JSONResponse(503, R"({"error":{"code":"unavailable"}})");
      return std::nullopt;
    });
  }
  void ReleaseUploads() { http_->Answer({}); }

  std::vector<std::string> Skips(const core::AddResult& r) {
    std::vector<std::string> out;
    for (auto& s : r.skipped) out.push_back(s.name + ":" + s.reason);
    return out;
  }
};

TEST_F(AcceptTest, FilesAreUploadedThroughTheQueue) {
  Engine& e = SignedIn();
  std::string box = NewBox();
  const std::string big(5 << 20, 'b');  // two chunks
  auto offer = e.OfferPaths(kCtx, core::OfferOrigin::kDrop, {WriteFile("een.txt", "een"), WriteFile("twee.bin", big)});
  ASSERT_TRUE(offer.has_value());
  auto r = e.AcceptOffer(kCtx, offer->id, box);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->added, 2);
  EXPECT_EQ(r->restarted, 0);
  EXPECT_TRUE(r->skipped.empty());
  ASSERT_EQ(r->jobs.size(), 2u);
  EXPECT_EQ(r->jobs[0].name, "een.txt");
  EXPECT_EQ(r->jobs[1].size, static_cast<int64_t>(big.size()));
  EXPECT_TRUE(e.Offers(kCtx)->empty());  // consumed

  auto m = BoxProbe::Manifest(e, box);
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  ASSERT_EQ(m->manifest.files.size(), 2u);
  EXPECT_EQ(m->manifest.files[0].id, r->jobs[0].id);
  EXPECT_EQ(m->manifest.files[1].chunks, 2);
  EXPECT_EQ(m->manifest.files[0].source, "local");
  EXPECT_EQ(m->manifest.files[0].type, "text/plain");
  EXPECT_EQ(m->manifest.files[0].modified.size(), 24u);

  for (auto& j : r->jobs) EXPECT_EQ(WaitGone(j.id), std::optional<bool>(true)) << j.name;
  EXPECT_TRUE(events_.WaitFor([&](const std::vector<core::Event>& all) {
    for (auto& ev : all)
      if (ev.type == EventType::kOfferGone && std::get<core::OfferGone>(ev.data).id == offer->id) return true;
    return false;
  }));
  // Once the box has no job left its key is no longer kept.
  EXPECT_TRUE(Eventually([&] { return !EngineProbe::HoldsKey(e, box); }));
  auto d = e.OpenBox(kCtx, box);
  ASSERT_TRUE(d.has_value());
  ASSERT_EQ(d->files.size(), 2u);
  for (auto& f : d->files) EXPECT_EQ(f.state, FileState::kComplete);
  EXPECT_TRUE(d->ready_to_share);
  EXPECT_TRUE(e.Jobs(kCtx)->empty());
}

// The box server goes away while a file is on its way: the job waits for
// the connection. Once the server answers again the probe notices it and the
// job goes on at once: the queue's own retry would come only in an hour.
TEST_F(AcceptTest, AWaitingUploadGoesOnOnceTheServerAnswersAgain) {
  probe_interval_ = std::chrono::milliseconds(10);
  SignedIn();
  const std::string origin = server_->Origin();
  const int port = std::stoi(origin.substr(origin.rfind(':') + 1));
  std::string box = NewBox();
  // The registration is held until the server is down.
  std::atomic<bool> down = false;
  http_->Answer([&](const http::Request& req) -> std::optional<http::Response> {
    if (req.method == "POST" && req.url.ends_with("/files"))
      while (!down) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::nullopt;
  });
  auto r = Add(box, {WriteFile("verslag.txt", "het verslag")});
  ASSERT_EQ(r.jobs.size(), 1u);
  server_.reset();
  down = true;
  ASSERT_TRUE(Eventually([&] {
    auto job = engine_->Jobs(kCtx);
    return job && job->size() == 1 && (*job)[0].state == core::JobState::kWaiting &&
           (*job)[0].wait == core::WaitReason::kOffline;
  }));
  EXPECT_FALSE(StatusNow().online);

  devserver::Options o;
  o.data_dir = dir_.path + "/devserver";
  o.port = port;
  o.logger = Logger(std::make_shared<MemoryLogHandler>());
  o.clock = clock_.Fn();
  auto up = devserver::Server::Start(std::move(o));
  ASSERT_TRUE(up.has_value()) << up.error().Text();
  server_ = std::move(*up);
  EXPECT_EQ(WaitGone(r.jobs[0].id), std::optional<bool>(true));
  EXPECT_TRUE(StatusNow().online);
}

TEST_F(AcceptTest, Duplicates) {
  Engine& e = SignedIn();
  std::string box = NewBox();
  const std::string a = WriteFile("a.txt", "aaa"), b = WriteFile("b.txt", "bbb");
  // The same file twice in one offer is queued once.
  HoldUploads();
  auto r = Add(box, {a, a});
  EXPECT_EQ(r.added, 1);
  EXPECT_EQ(Skips(r), std::vector<std::string>{"a.txt:duplicate"});
  ASSERT_EQ(r.jobs.size(), 1u);
  const std::string first = r.jobs[0].id;
  // While its job lives, the file is a duplicate.
  r = Add(box, {a});
  EXPECT_EQ(r.added, 0);
  EXPECT_EQ(Skips(r), std::vector<std::string>{"a.txt:duplicate"});
  EXPECT_TRUE(r.jobs.empty());

  // A paused job is an interrupted upload: the file starts again.
  ASSERT_FALSE(e.PauseJob(kCtx, first));
  ReleaseUploads();
  const int deletes = http_->Count("DELETE /api/v1/boxes/" + box + "/files/" + first);
  r = Add(box, {a, b});
  EXPECT_EQ(r.restarted, 1);
  EXPECT_EQ(r.added, 1);
  ASSERT_EQ(r.jobs.size(), 2u);
  EXPECT_NE(r.jobs[0].id, first);
  EXPECT_FALSE(BoxProbe::Queue(e).Job(first).has_value());
  EXPECT_EQ(http_->Count("DELETE /api/v1/boxes/" + box + "/files/" + first), deletes + 1);
  auto m = BoxProbe::Manifest(e, box);
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->manifest.files.size(), 2u);
  EXPECT_EQ(m->manifest.files[0].id, r.jobs[0].id);
  for (auto& j : r.jobs) ASSERT_EQ(WaitGone(j.id), std::optional<bool>(true));

  // Complete: a duplicate again. A changed file is not.
  r = Add(box, {a});
  EXPECT_EQ(Skips(r), std::vector<std::string>{"a.txt:duplicate"});
  WriteFile("a.txt", "aaaa");
  r = Add(box, {a});
  EXPECT_EQ(r.added, 1);
}

TEST_F(AcceptTest, AnInterruptedUploadWithoutJobIsReplaced) {
  Engine& e = SignedIn();
  std::string box = NewBox();
  const std::string a = WriteFile("a.txt", "aaa");
  HoldUploads();
  auto r = Add(box, {a});
  ASSERT_EQ(r.jobs.size(), 1u);
  BoxProbe::Queue(e).Remove(r.jobs[0].id);  // as if this computer lost the job
  ReleaseUploads();
  auto d = e.OpenBox(kCtx, box);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->files[0].state, FileState::kInterrupted);
  auto again = Add(box, {a});
  EXPECT_EQ(again.restarted, 1);
  ASSERT_EQ(again.jobs.size(), 1u);
  ASSERT_EQ(WaitGone(again.jobs[0].id), std::optional<bool>(true));
  d = e.OpenBox(kCtx, box);
  ASSERT_TRUE(d.has_value());
  ASSERT_EQ(d->files.size(), 1u);
  EXPECT_EQ(d->files[0].state, FileState::kComplete);
}

TEST_F(AcceptTest, RejectedItemsAndLimits) {
  Engine& e = SignedIn([](devserver::Options& o) { o.max_file_bytes = 10; });
  std::string box = NewBox();
  const std::string grows = WriteFile("groeit.txt", "klein");
  std::filesystem::create_directory(dir_.path + "/map");
  auto offer = e.OfferPaths(kCtx, core::OfferOrigin::kDialog,
                            {dir_.path + "/map", WriteFile("groot.txt", std::string(11, 'x')), grows});
  ASSERT_TRUE(offer.has_value());
  WriteFile("groeit.txt", std::string(11, 'y'));  // grew past the limit since it was offered
  const int puts = http_->Count("/manifest");
  auto r = e.AcceptOffer(kCtx, offer->id, box);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->added, 0);
  EXPECT_EQ(Skips(*r), (std::vector<std::string>{"map:folder", "groot.txt:too_large", "groeit.txt:too_large"}));
  EXPECT_TRUE(r->jobs.empty());
  EXPECT_EQ(http_->Count("PUT /api/v1/boxes/" + box + "/manifest"), 0);  // nothing written
  EXPECT_GT(http_->Count("/manifest"), puts);                             // but read
  EXPECT_TRUE(e.Offers(kCtx)->empty());                                   // consumed all the same

  // A file that went away after the offer was made.
  const std::string gone = WriteFile("weg.txt", "weg");
  offer = e.OfferPaths(kCtx, core::OfferOrigin::kDialog, {gone});
  std::filesystem::remove(gone);
  r = e.AcceptOffer(kCtx, offer->id, box);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(Skips(*r), std::vector<std::string>{"weg.txt:not_found"});
}

TEST_F(AcceptTest, RefusalsLeaveTheOffer) {
  Engine& e = SignedIn();
  std::string shared = ReadyBox();
  ASSERT_TRUE(e.Share(kCtx, shared).has_value());
  auto offer = e.OfferPaths(kCtx, core::OfferOrigin::kDrop, {WriteFile("a.txt", "a")});
  ASSERT_TRUE(offer.has_value());
  ExpectCode(e.AcceptOffer(kCtx, offer->id, shared).error(), Code::kBoxNotOpen,
             "Dit pakket is al gedeeld, verlopen of ingetrokken.");
  ExpectCode(e.AcceptOffer(kCtx, offer->id, "geen-id").error(), Code::kInvalidInput, "Ongeldig id.");
  ExpectCode(e.AcceptOffer(kCtx, "0c1f4e2a-1b2c-4d3e-8f90-a1b2c3d4e5f6", shared).error(), Code::kOfferGone,
             "Dit aanbod bestaat niet meer. Kies de bestanden opnieuw.");
  EXPECT_EQ(e.Offers(kCtx)->size(), 1u);
  ASSERT_FALSE(e.SignOut(kCtx));
  ExpectCode(e.AcceptOffer(kCtx, offer->id, shared).error(), Code::kNotSignedIn);
  EXPECT_EQ(e.Offers(kCtx)->size(), 1u);
}

TEST_F(AcceptTest, JobOperations) {
  Engine& e = SignedIn();
  const std::string unknown = "0c1f4e2a-1b2c-4d3e-8f90-a1b2c3d4e5f6";
  const std::string message = "Deze upload staat niet (meer) in de wachtrij.";
  ExpectCode(e.PauseJob(kCtx, unknown), Code::kNotFound, message);
  ExpectCode(e.ResumeJob(kCtx, unknown), Code::kNotFound, message);
  ExpectCode(e.RestartJob(kCtx, unknown).error(), Code::kNotFound, message);

  std::string box = NewBox();
  HoldUploads();
  auto r = Add(box, {WriteFile("a.txt", "aaa"), WriteFile("b.txt", "bbb")});
  ASSERT_EQ(r.jobs.size(), 2u);
  ASSERT_FALSE(e.PauseAll(kCtx));
  auto jobs = e.Jobs(kCtx);
  ASSERT_TRUE(jobs.has_value());
  ASSERT_EQ(jobs->size(), 2u);
  for (auto& j : *jobs) EXPECT_EQ(j.state, core::JobState::kPaused);
  ReleaseUploads();
  ASSERT_FALSE(e.ResumeJob(kCtx, r.jobs[0].id));
  ASSERT_EQ(WaitGone(r.jobs[0].id), std::optional<bool>(true));
  EXPECT_EQ(BoxProbe::Queue(e).Job(r.jobs[1].id)->state, core::JobState::kPaused);

  // A restart replaces the job and the manifest entry under a new identifier.
  auto restarted = e.RestartJob(kCtx, r.jobs[1].id);
  ASSERT_TRUE(restarted.has_value()) << restarted.error().Text();
  EXPECT_NE(restarted->id, r.jobs[1].id);
  EXPECT_EQ(restarted->name, "b.txt");
  EXPECT_FALSE(BoxProbe::Queue(e).Job(r.jobs[1].id).has_value());
  ASSERT_EQ(WaitGone(restarted->id), std::optional<bool>(true));
  auto m = BoxProbe::Manifest(e, box);
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->manifest.files.size(), 2u);
  EXPECT_EQ(m->manifest.files[1].id, restarted->id);
  ASSERT_FALSE(e.ResumeAll(kCtx));
}

TEST_F(AcceptTest, RestartOfALocalFile) {
  Engine& e = SignedIn([](devserver::Options& o) { o.max_file_bytes = 10; });
  std::string box = NewBox();
  HoldUploads();
  const std::string path = WriteFile("a.txt", "aaa");
  auto r = Add(box, {path});
  ASSERT_EQ(r.jobs.size(), 1u);
  auto h = BoxProbe::Queue(e).Header(r.jobs[0].id);
  ASSERT_TRUE(h.has_value());

  WriteFile("a.txt", std::string(11, 'x'));
  ExpectCode(BoxProbe::Restart(e, *h).error(), Code::kLimitExceeded, "Het bestand is nu te groot voor deze server.");
  std::filesystem::remove(path);
  ExpectCode(BoxProbe::Restart(e, *h).error(), Code::kSourceMissing, "Het bestand staat niet meer op die plek.");
  EXPECT_TRUE(BoxProbe::Queue(e).Job(r.jobs[0].id).has_value());  // nothing changed

  // The file is back, larger: the new job takes its new size.
  WriteFile("a.txt", "aaaaa");
  auto job = BoxProbe::Restart(e, *h);
  ASSERT_TRUE(job.has_value()) << job.error().Text();
  EXPECT_EQ(job->size, 5);
  ASSERT_TRUE(events_.WaitFor([&](const std::vector<core::Event>& all) {
    for (auto& ev : all)
      if (ev.type == EventType::kBoxes && std::get<core::BoxChange>(ev.data).box_id == box) return true;
    return false;
  }));
}

TEST_F(AcceptTest, ARemovedJobDropsTheKeyWithoutAnnouncingTheBox) {
  Engine& e = SignedIn();
  std::string box = NewBox();
  HoldUploads();
  auto r = Add(box, {WriteFile("a.txt", "a")});
  ASSERT_EQ(r.jobs.size(), 1u);
  ASSERT_TRUE(EngineProbe::HoldsKey(e, box));
  // The acceptance's own announcement first.
  ASSERT_TRUE(events_.WaitFor([&](const std::vector<core::Event>& all) {
    for (auto& ev : all)
      if (ev.type == EventType::kBoxes && std::get<core::BoxChange>(ev.data).box_id == box) return true;
    return false;
  }));
  events_.Clear();
  BoxProbe::Queue(e).Remove(r.jobs[0].id);
  ASSERT_TRUE(events_.WaitForType(EventType::kJobGone));
  EXPECT_TRUE(Eventually([&] { return !EngineProbe::HoldsKey(e, box); }));
  // Events are delivered in order: once the offer's is here, a boxes event
  // of the removal would be too.
  auto offer = e.OfferPaths(kCtx, core::OfferOrigin::kDrop, {WriteFile("b.txt", "b")});
  ASSERT_TRUE(events_.WaitForType(EventType::kOffer));
  for (auto& ev : events_.Of(EventType::kBoxes)) ADD_FAILURE() << "boxes " << std::get<core::BoxChange>(ev.data).box_id;
}

// A restart waits for the box's lock; what the user did to the job
// meanwhile stands, and the restart brings nothing back.
TEST_F(AcceptTest, ARestartDoesNotUndoWhatHappenedWhileItWaited) {
  struct Case {
    const char* name;
    JobStand asked;                                             // how the job stood when the restart was asked for
    std::function<void(Engine&, const std::string&)> meanwhile;  // before the box's lock was free
    Code code;
    std::vector<std::string> left;  // the box's jobs afterwards
  };
  const std::vector<Case> cases = {
      {"removed while the queue asked", JobStand::kActive,
       [](Engine& e, const std::string& id) { ASSERT_TRUE(BoxProbe::Queue(e).Remove(id)); }, Code::kNotFound, {}},
      {"paused while the queue asked", JobStand::kActive,
       [](Engine& e, const std::string& id) { ASSERT_FALSE(e.PauseJob(kCtx, id)); }, Code::kBusy,
       {"the job, paused"}},
      {"resumed while the user asked for the paused job", JobStand::kPaused,
       [](Engine& e, const std::string& id) { ASSERT_FALSE(e.ResumeJob(kCtx, id)); }, Code::kBusy,
       {"the job, active"}},
  };
  Engine& e = SignedIn();
  HoldUploads();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string box = NewBox();
    auto r = Add(box, {WriteFile(std::string(c.name) + ".txt", c.name)});
    ASSERT_EQ(r.jobs.size(), 1u);
    const std::string id = r.jobs[0].id;
    if (c.asked == JobStand::kPaused) {
      ASSERT_FALSE(e.PauseJob(kCtx, id));
    }
    auto h = BoxProbe::Queue(e).Header(id);
    ASSERT_TRUE(h.has_value());

    c.meanwhile(e, id);
    auto restarted = BoxProbe::RestartAsked(e, *h, c.asked);
    ASSERT_FALSE(restarted.has_value()) << "restarted as " << restarted->id;
    ExpectCode(restarted.error(), c.code);

    std::vector<std::string> left;
    auto jobs = e.Jobs(kCtx);
    ASSERT_TRUE(jobs.has_value());
    for (const auto& j : *jobs) {
      if (j.box_id != box) continue;
      if (j.id != id) left.push_back("a new job");
      else left.push_back(standOf(j.state) == JobStand::kPaused ? "the job, paused" : "the job, active");
    }
    EXPECT_EQ(left, c.left);
    auto m = BoxProbe::Manifest(e, box);
    ASSERT_TRUE(m.has_value()) << m.error().Text();
    ASSERT_EQ(m->manifest.files.size(), 1u);
    EXPECT_EQ(m->manifest.files[0].id, id);  // the entry was not replaced
  }
}

// A pause takes no box lock, so it may come while a restart writes the
// manifest: the new job keeps it.
TEST_F(AcceptTest, APauseDuringARestartCarriesOverToTheNewJob) {
  Engine& e = SignedIn();
  std::string box = NewBox();
  HoldUploads();
  auto r = Add(box, {WriteFile("a.txt", "a")});
  ASSERT_EQ(r.jobs.size(), 1u);
  const std::string id = r.jobs[0].id;
  auto h = BoxProbe::Queue(e).Header(id);
  ASSERT_TRUE(h.has_value());

  http_->Answer([&](const http::Request& req) -> std::optional<http::Response> {
    if (req.method == "PUT" && req.url.ends_with("/manifest")) e.PauseJob(kCtx, id).Ignore();
    if (req.method == "POST" && req.url.ends_with("/files")) return JSONResponse(503, R"({"error":{"code":"unavailable"}})");
    return std::nullopt;
  });
  auto restarted = BoxProbe::RestartAsked(e, *h, JobStand::kActive);
  HoldUploads();
  ASSERT_TRUE(restarted.has_value()) << restarted.error().Text();
  EXPECT_EQ(restarted->state, core::JobState::kPaused);
  auto now = BoxProbe::Queue(e).Job(restarted->id);
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->state, core::JobState::kPaused);
  EXPECT_FALSE(BoxProbe::Queue(e).Job(id).has_value());
}

}  // namespace
}  // namespace kavelo::engine::enginetest
