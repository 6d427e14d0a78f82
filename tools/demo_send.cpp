#include "demo_send.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "api/client.h"
#include "api/origin.h"
#include "base/http.h"
#include "crypto/kavelocrypto.h"
#include "demo_host.h"
#include "demo_kept.h"
#include "demo_progress.h"
#include "demo_text.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "queue/jobfile.h"
#include "queue/local_source.h"
#include "queue/manager.h"

namespace kavelo::demo {
namespace {

constexpr std::string_view kUserAgent = "Kavelo-Desktop/" KAVELO_VERSION " (demo)";

// One file to send, described from the file system before anything is
// created on the server.
struct Planned {
  queue::Header header;
  kavelocrypto::ManifestFile entry;
};

std::string Normalised(std::string_view address) {
  auto first = address.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  auto last = address.find_last_not_of(" \t\r\n");
  std::string s(address.substr(first, last - first + 1));
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The given path made absolute against the current folder and cleaned, by
// this system's rules: a Windows share counts as absolute and keeps its
// root, and a name beyond ASCII ("één €😀.bin") stays UTF-8.
Result<std::string> AbsolutePath(const std::string& given) {
  if (platform::IsAbsolutePath(given)) return platform::NormalPath(given);
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return errors::New("bestand " + given + ": geen geldig pad");
  return platform::NormalPath(platform::Utf8Path(cwd) + "/" + given);
}

Result<Planned> Plan(const std::string& given, const std::string& server, const std::string& account,
                     int64_t max_file_bytes) {
  std::string path = TRY(AbsolutePath(given));
  auto src = queue::LocalSource(path);
  if (!src) return errors::Wrap("bestand " + given + " openen: %w", src.error());
  queue::SourceInfo info = (*src)->Info();
  // Only opened for its description; a failed close loses nothing.
  (*src)->Close().Ignore();
  if (max_file_bytes > 0 && info.size > max_file_bytes)
    return errors::New("bestand " + given + " is te groot voor deze server (" + FormatBytes(info.size) + ", hoogstens " +
                       FormatBytes(max_file_bytes) + ")");

  Planned p;
  p.header = queue::LocalHeader(info, path);
  queue::Header& h = p.header;
  h.file_id = TRY(NewID());
  h.server = server;
  h.account = account;
  h.added_at = SystemNow();
  p.entry = {h.file_id, h.name, h.size, "local", h.chunks, h.type, ModifiedText(info.modified)};
  return p;
}

// Makes the queue's folder, or empties it of the job files that a killed
// run left (only names the queue itself would read are touched).
Err ClearQueueDir(const std::string& dir) {
  if (Err err = platform::MakeDirs(dir)) return errors::Wrap("wachtrijmap " + dir + ": %w", err);
  auto found = queue::LoadDir(dir);
  if (!found) return errors::Wrap("wachtrijmap " + dir + " lezen: %w", found.error());
  for (const auto& job : found->jobs)
    if (Err err = queue::RemoveJobFile(dir, job.header.file_id))
      return errors::Wrap("oude job in " + dir + " verwijderen: %w", err);
  for (const auto& name : found->unusable)
    if (Err err = platform::Remove(dir + "/" + name))
      return errors::Wrap("oude job in " + dir + " verwijderen: %w", err);
  return {};
}

// The share link: origin, "/d/", the box, "#k=" and the key's text. The
// fragment never reaches a server.
std::string Link(const std::string& origin, const std::string& box_id, ByteView key) {
  return origin + "/d/" + box_id + "#k=" + kavelocrypto::EncodeKey(key);
}

// The box server's client, signed in with the development token.
struct Session {
  std::string origin;
  std::shared_ptr<api::Client> client;
  api::Config cfg;
  std::string account;  // as job headers name it: tenant "/" e-mail
};

Result<Session> SignIn(const Context& ctx, const std::string& server, const std::string& user, std::ostream& out) {
  Session s;
  s.origin = TRY(api::Origin(server));
  std::string token = "dev:" + user;
  // The program's own User-Agent: servers that tell clients apart by it
  // (their version, or which ones they admit) must treat the demo as the
  // program it stands in for. The comment only says who is calling.
  s.client = TRY(api::New(
      s.origin, [token](const Context&) -> Result<std::string> { return token; }, http::NewDefaultClient(),
      std::string(kUserAgent)));
  s.cfg = TRY(s.client->Config(ctx));
  if (s.cfg.auth_mode != "dev")
    return errors::New("de server " + s.origin + " meldt aan via Microsoft (" + s.cfg.auth_mode +
                       "); de demo kan alleen met een server in ontwikkelmodus");
  api::Me me = TRY(s.client->Me(ctx));
  out << "Aangemeld bij " << s.origin << " als " << me.email << " (ontwikkelmodus)\n";
  s.account = me.tenant_id + "/" + me.email;
  return s;
}

// Makes the box for the planned files and writes its sealed manifest; the
// plan's headers get the box's identifier.
Result<api::Box> MakeBox(const Context& ctx, const Session& s, const SendOptions& o, std::vector<Planned>& plan,
                         ByteView key, std::ostream& out) {
  std::string box_id = TRY(NewID());
  Time expires = SystemNow() + std::chrono::hours(24) * o.expiry_days;
  api::Box box = TRY(s.client->CreateBox(ctx, box_id, o.recipient, expires));
  out << "Pakket " << box.id << " gemaakt voor " << box.recipient_email << ", verloopt op "
      << FormatLocalDate(box.expires_at) << "\n";

  kavelocrypto::Manifest manifest;
  manifest.description = o.description;
  for (auto& p : plan) {
    p.header.box_id = box.id;
    manifest.files.push_back(p.entry);
  }
  Bytes sealed = TRY(kavelocrypto::EncryptManifest(key, box.id, manifest));
  int64_t version = TRY(s.client->PutManifest(ctx, box.id, sealed, 0));
  out << "Inhoudsopgave versleuteld opgeslagen (versie " << version << ", " << plan.size()
      << (plan.size() == 1 ? " bestand" : " bestanden") << ")\n";
  out.flush();
  return box;
}

// Runs the queue over dir until every job named in names has left it done:
// the jobs of add are added first; with load, the dir's own job files of
// this server and account are loaded instead, and resume where storage
// stopped.
Err Upload(const Context& ctx, const Session& s, const std::string& dir, const std::string& box_id, ByteView key,
           const std::map<std::string, std::string>& names, const std::vector<queue::Header>& add, bool load,
           const Logger& logger, std::ostream& out) {
  Progress progress(out, names);
  queue::Config qc;
  qc.dir = dir;
  qc.api = queue::ClientUploader(s.client);
  qc.host = std::make_shared<DemoHost>(box_id, key);
  qc.emit = [&progress](const core::Event& e) { progress.OnEvent(e); };
  qc.logger = logger;
  qc.retry_interval = std::chrono::seconds(2);
  auto manager = queue::Manager::New(std::move(qc));
  Err uploaded;
  {
    out << "Uploaden via de wachtrij:\n";
    if (load) {
      auto loaded = manager->Load(s.origin, s.account);
      if (!loaded) uploaded = errors::Wrap("de bewaarde jobs laden: %w", loaded.error());
    }
    for (const auto& h : add) {
      if (uploaded) break;
      auto added = manager->Add(h);
      if (!added) {
        uploaded = errors::Wrap("\"" + h.name + "\" in de wachtrij zetten: %w", added.error());
        break;
      }
      out << "  in de wachtrij: " << h.name << " (" << FormatBytes(h.size) << ")\n";
    }
    out.flush();
    if (!uploaded) uploaded = progress.Wait(ctx);
  }
  // Uploads still running stop here; their job files say where they were.
  auto [close_ctx, cancel_close] = WithTimeout(Context::Background(), std::chrono::seconds(10));
  manager->Close(close_ctx);
  cancel_close();
  return uploaded;
}

// Shares the box with exactly the recipient the server holds for it, once
// the server holds every one of its files whole, and gives the link.
Result<std::string> ShareBox(const Context& ctx, const Session& s, const std::string& box_id,
                             const std::vector<std::string>& file_ids, ByteView key, std::ostream& out) {
  api::Box box = TRY(s.client->Box(ctx, box_id));
  for (const auto& id : file_ids) {
    auto f = std::find_if(box.files.begin(), box.files.end(), [&](const api::File& f) { return f.file_id == id; });
    if (f == box.files.end() || f->status != "complete")
      return errors::New("bestand " + id +
                         " staat niet volledig bij de server; het pakket kan nog niet gedeeld worden");
  }
  std::vector<std::string> recipients = {Normalised(box.recipient_email)};
  api::Box shared = TRY(s.client->Share(ctx, box.id, box.manifest_version, static_cast<int64_t>(file_ids.size()),
                                        recipients));
  out << "Pakket gedeeld met " << recipients[0] << " (status " << shared.status << ")\n";
  return Link(s.origin, shared.id, key);
}

struct WipeOnExit {
  Bytes& b;
  ~WipeOnExit() { Wipe(b); }
};

std::vector<queue::Header> Headers(const std::vector<Planned>& plan) {
  std::vector<queue::Header> hs;
  for (const auto& p : plan) hs.push_back(p.header);
  return hs;
}

std::map<std::string, std::string> Names(const std::vector<queue::Header>& hs) {
  std::map<std::string, std::string> names;
  for (const auto& h : hs) names[h.file_id] = h.name;
  return names;
}

void PrintTotal(const std::vector<queue::Header>& hs, std::ostream& out) {
  int64_t total = 0;
  for (const auto& h : hs) total += h.size;
  out << "Alle bestanden staan versleuteld bij de server (" << FormatBytes(total) << " in totaal)\n";
}

// What a plain send and a kept one begin with: signed in, every file
// planned, and the box made with a new key, which lives in memory only.
struct Started {
  Session s;
  std::vector<Planned> plan;
  Bytes key;
  api::Box box;
};

Result<Started> Start(const Context& ctx, const SendOptions& o, std::ostream& out) {
  Started st{TRY(SignIn(ctx, o.server, o.user, out)), {}, {}, {}};
  for (const auto& f : o.files) st.plan.push_back(TRY(Plan(f, st.s.origin, st.s.account, st.s.cfg.max_file_bytes)));
  st.key = TRY(kavelocrypto::GenerateBoxKey());
  auto box = MakeBox(ctx, st.s, o, st.plan, st.key, out);
  if (!box) {
    Wipe(st.key);
    return box.error();
  }
  st.box = std::move(*box);
  return st;
}

}  // namespace

Result<std::string> Send(const Context& ctx, const SendOptions& o, std::ostream& out) {
  if (o.files.empty()) return errors::New("geen bestanden opgegeven");
  // The key leaves this function in the link only.
  Started st = TRY(Start(ctx, o, out));
  WipeOnExit wipe_key{st.key};
  const Session& s = st.s;
  const Bytes& key = st.key;
  const api::Box& box = st.box;
  std::vector<Planned>& plan = st.plan;

  // The queue journals its jobs in a directory of its own for this run
  // (job files only, no keys).
  std::vector<queue::Header> headers = Headers(plan);
  std::string queue_dir = o.queue_dir;
  std::vector<std::string> own_jobs;
  for (const auto& h : headers) own_jobs.push_back(h.file_id);
  if (queue_dir.empty()) {
    queue_dir = TRY(platform::MakeTempDir("kavelo-demo-queue-"));
  } else {
    TRY(ClearQueueDir(queue_dir));
  }
  struct RemoveOnExit {
    std::string dir;
    bool whole;
    std::vector<std::string> jobs;
    ~RemoveOnExit() {
      if (whole) {
        platform::RemoveAll(dir).Ignore();
        return;
      }
      for (const auto& id : jobs) queue::RemoveJobFile(dir, id).Ignore();
    }
  } remove_queue{queue_dir, o.queue_dir.empty(), own_jobs};

  // This demo does not resume its uploads later: what it stops stays undone.
  TRY(Upload(ctx, s, queue_dir, box.id, key, Names(headers), headers, false, o.logger, out));
  PrintTotal(headers, out);
  return ShareBox(ctx, s, box.id, own_jobs, key, out);
}

Result<std::string> SendKept(const Context& ctx, const SendOptions& o, Kept& kept, KeptBox& sent, std::ostream& out) {
  if (o.files.empty()) return errors::New("geen bestanden opgegeven");
  if (auto before = TRY(kept.Read()))
    return errors::New("in " + kept.Dir() + " staat nog een onderbroken verzending (pakket " + before->box_id +
                       "); maak die af met --resume");
  // Without a record, job files here belong to no send that can go on.
  TRY(ClearQueueDir(kept.QueueDir()));
  Started st = TRY(Start(ctx, o, out));
  WipeOnExit wipe_key{st.key};
  const Session& s = st.s;
  const Bytes& key = st.key;
  const api::Box& box = st.box;
  std::vector<Planned>& plan = st.plan;
  std::vector<queue::Header> headers = Headers(plan);
  sent = {s.origin, o.user, box.id, {}};
  for (const auto& h : headers) sent.file_ids.push_back(h.file_id);
  // Kept before the first job file is made, so that every job file that a
  // killed demo leaves has its box and key to go on with.
  TRY(kept.Save(ctx, sent, key));
  out << "Verzending bewaard in " << kept.Dir() << " (de sleutel in de sleutelopslag van het systeem)\n";

  TRY(Upload(ctx, s, kept.QueueDir(), box.id, key, Names(headers), headers, false, o.logger, out));
  PrintTotal(headers, out);
  return ShareBox(ctx, s, box.id, sent.file_ids, key, out);
}

Result<std::string> Resume(const Context& ctx, Kept& kept, const Logger& logger, KeptBox& sent, std::ostream& out) {
  auto record = TRY(kept.Read());
  if (!record) return errors::New("in " + kept.Dir() + " staat geen onderbroken verzending");
  sent = *record;
  Bytes key = TRY(kept.Key(ctx, sent));
  WipeOnExit wipe_key{key};
  Session s = TRY(SignIn(ctx, sent.server, sent.user, out));

  api::Box box = TRY(s.client->Box(ctx, sent.box_id));
  if (box.status == "shared") {
    out << "Pakket " << box.id << " was al gedeeld\n";
    return Link(s.origin, box.id, key);
  }
  // The jobs that did not finish before the demo stopped; the others left
  // the queue, and their job files with them, when they were done.
  auto found = queue::LoadDir(kept.QueueDir());
  if (!found) return errors::Wrap("wachtrijmap " + kept.QueueDir() + " lezen: %w", found.error());
  std::vector<queue::Header> open;
  int64_t left = 0;
  for (const auto& job : found->jobs) {
    if (job.header.box_id != sent.box_id) continue;
    // The queue loads only the jobs of this server and account; one of
    // another would never come, and the wait for it never end.
    if (job.header.server != s.origin || job.header.account != s.account)
      return errors::New("job " + job.header.file_id + " in " + kept.QueueDir() + " hoort bij " + job.header.account +
                         " op " + job.header.server + ", niet bij " + s.account + " op " + s.origin);
    open.push_back(job.header);
    left += job.header.size;
  }
  out << "Verder met pakket " << box.id << ": " << open.size() << " van " << sent.file_ids.size()
      << (sent.file_ids.size() == 1 ? " bestand" : " bestanden") << " nog niet klaar (" << FormatBytes(left) << ")\n";
  TRY(Upload(ctx, s, kept.QueueDir(), box.id, key, Names(open), {}, true, logger, out));
  out << "Alle bestanden staan versleuteld bij de server\n";
  return ShareBox(ctx, s, box.id, sent.file_ids, key, out);
}

}  // namespace kavelo::demo
