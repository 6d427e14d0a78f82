#include "demo_send.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "api/client.h"
#include "api/origin.h"
#include "base/http.h"
#include "crypto/kavelocrypto.h"
#include "demo_host.h"
#include "demo_progress.h"
#include "demo_text.h"
#include "platform/fs.h"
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

Result<Planned> Plan(const std::string& given, const std::string& server, const std::string& account,
                     int64_t max_file_bytes) {
  std::error_code ec;
  std::string path = std::filesystem::absolute(given, ec).lexically_normal().string();
  if (ec) return errors::New("bestand " + given + ": geen geldig pad");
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

}  // namespace

Result<std::string> Send(const Context& ctx, const SendOptions& o, std::ostream& out) {
  if (o.files.empty()) return errors::New("geen bestanden opgegeven");
  std::string origin = TRY(api::Origin(o.server));
  std::string token = "dev:" + o.user;
  // The program's own User-Agent: servers that tell clients apart by it
  // (their version, or which ones they admit) must treat the demo as the
  // program it stands in for. The comment only says who is calling.
  auto client = TRY(api::New(
      origin, [token](const Context&) -> Result<std::string> { return token; }, http::NewDefaultClient(),
      std::string(kUserAgent)));

  api::Config cfg = TRY(client->Config(ctx));
  if (cfg.auth_mode != "dev")
    return errors::New("de server " + origin + " meldt aan via Microsoft (" + cfg.auth_mode +
                       "); de demo kan alleen met een server in ontwikkelmodus");
  api::Me me = TRY(client->Me(ctx));
  out << "Aangemeld bij " << origin << " als " << me.email << " (ontwikkelmodus)\n";

  std::string account = me.tenant_id + "/" + me.email;
  std::vector<Planned> plan;
  for (const auto& f : o.files) plan.push_back(TRY(Plan(f, origin, account, cfg.max_file_bytes)));

  // The key lives in memory only, and leaves this function in the link.
  Bytes key = TRY(kavelocrypto::GenerateBoxKey());
  struct WipeOnExit {
    Bytes& b;
    ~WipeOnExit() { Wipe(b); }
  } wipe_key{key};

  std::string box_id = TRY(NewID());
  Time expires = SystemNow() + std::chrono::hours(24) * o.expiry_days;
  api::Box box = TRY(client->CreateBox(ctx, box_id, o.recipient, expires));
  out << "Pakket " << box.id << " gemaakt voor " << box.recipient_email << ", verloopt op "
      << FormatLocalDate(box.expires_at) << "\n";

  kavelocrypto::Manifest manifest;
  manifest.description = o.description;
  for (auto& p : plan) {
    p.header.box_id = box.id;
    manifest.files.push_back(p.entry);
  }
  Bytes sealed = TRY(kavelocrypto::EncryptManifest(key, box.id, manifest));
  int64_t version = TRY(client->PutManifest(ctx, box.id, sealed, 0));
  out << "Inhoudsopgave versleuteld opgeslagen (versie " << version << ", " << plan.size()
      << (plan.size() == 1 ? " bestand" : " bestanden") << ")\n";
  out.flush();

  // The queue journals its jobs in a directory of its own for this run
  // (job files only, no keys).
  std::string queue_dir = o.queue_dir;
  std::vector<std::string> own_jobs;
  for (const auto& p : plan) own_jobs.push_back(p.header.file_id);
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

  std::map<std::string, std::string> names;
  for (const auto& p : plan) names[p.header.file_id] = p.header.name;
  Progress progress(out, names);

  queue::Config qc;
  qc.dir = queue_dir;
  qc.api = queue::ClientUploader(client);
  qc.host = std::make_shared<DemoHost>(box.id, key);
  qc.emit = [&progress](const core::Event& e) { progress.OnEvent(e); };
  qc.logger = o.logger;
  qc.retry_interval = std::chrono::seconds(2);
  auto manager = queue::Manager::New(std::move(qc));
  Err uploaded;
  {
    out << "Uploaden via de wachtrij:\n";
    for (const auto& p : plan) {
      auto added = manager->Add(p.header);
      if (!added) {
        uploaded = errors::Wrap("\"" + p.header.name + "\" in de wachtrij zetten: %w", added.error());
        break;
      }
      out << "  in de wachtrij: " << p.header.name << " (" << FormatBytes(p.header.size) << ")\n";
    }
    out.flush();
    if (!uploaded) uploaded = progress.Wait(ctx);
  }
  // Uploads still running stop here; the demo does not resume them later.
  auto [close_ctx, cancel_close] = WithTimeout(Context::Background(), std::chrono::seconds(10));
  manager->Close(close_ctx);
  cancel_close();
  manager.reset();
  if (uploaded) return uploaded;
  int64_t total = 0;
  for (const auto& p : plan) total += p.header.size;
  out << "Alle bestanden staan versleuteld bij de server (" << FormatBytes(total) << " in totaal)\n";

  // Share with exactly the recipient the server holds for this box.
  box = TRY(client->Box(ctx, box.id));
  std::vector<std::string> recipients = {Normalised(box.recipient_email)};
  api::Box shared = TRY(client->Share(ctx, box.id, version, static_cast<int64_t>(plan.size()), recipients));
  out << "Pakket gedeeld met " << recipients[0] << " (status " << shared.status << ")\n";

  return origin + "/d/" + shared.id + "#k=" + kavelocrypto::EncodeKey(key);
}

}  // namespace kavelo::demo
