// The bridge on whatever the page sends: any method name with any argument
// text, through a started controller over a recording engine and window.
//
// Input: the method name, a line break, then the arguments' JSON text.
//
// What must hold: the answer is JSON; a Reply method answers exactly
// {"value","error"} with one of them null and a whole error record; an
// argument fault is "invalid_input" and never reaches the engine, and an
// unknown method is "internal" and never reaches it either.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/fs.h"
#include "shell/controller.h"
#include "shell/service.h"
#include "shell/shell_fakes.h"

namespace {

using namespace kavelo;
using namespace kavelo::shell;

bool LogLineOK(std::string_view line) { return line.ends_with('\n') && json::Parse(line.substr(0, line.size() - 1)); }

// One data folder for every run; each run starts without shell.json.
const std::string& Dir() {
  static const std::string* dir = new std::string(*platform::MakeTempDir("fuzz-bridge-"));
  return *dir;
}

// A started controller over fakes, made afresh for every input: the fakes
// record every call, and a run that leaves nothing behind keeps inputs
// independent of each other.
struct Bridge {
  std::shared_ptr<testing::FakeCore> core = std::make_shared<testing::FakeCore>();
  testing::FakeHost host;
  std::unique_ptr<Controller> c;

  Bridge() {
    platform::Remove(Dir() + "/shell.json").Ignore();
    core->jobs.resize(1);
    core->boxes.resize(1);
    Options o;
    o.core = core;
    o.host = &host;
    o.version = "1.0.0";
    o.platform = "linux";
    o.data_dir = Dir();
    o.register_menu = [](bool) { return Err(); };
    o.logger = Logger(NewJSONLogHandler([](std::string_view line) {
      if (!LogLineOK(line)) std::abort();
    }));
    c = std::make_unique<Controller>(o);
    c->Start();
  }
  ~Bridge() { c->Shutdown(Context::Background()); }
};

bool IsReplyMethod(std::string_view m) {
  return m != "Info" && m != "TakeNotices" && m != "Settings" && m != "Quit" && m != "CancelSignIn";
}

void CheckReply(const json::Value& r, size_t calls_before, size_t calls_after) {
  if (!r.is_object() || r.size() != 2 || !r.contains("value") || !r.contains("error")) std::abort();
  const json::Value& err = r["error"];
  if (err.is_null()) return;
  if (!r["value"].is_null()) std::abort();
  if (!err.is_object() || err.size() != 3 || !err["code"].is_string() || !err["message"].is_string() ||
      !err["retryable"].is_boolean())
    std::abort();
  std::string code = err["code"].get<std::string>();
  if (code.empty() || err["message"].get<std::string>().empty()) std::abort();
  // Neither bad arguments nor an unknown method may reach the engine.
  if ((code == "invalid_input" || code == "internal") && calls_after != calls_before) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bridge = std::make_unique<Bridge>();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string_view method = input.substr(0, nl);
  std::string_view args = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  size_t before = bridge->core->Calls().size();
  std::string answer = Service(*bridge->c).Call(Context::Background(), method, args);
  size_t after = bridge->core->Calls().size();

  auto v = json::Parse(answer);
  if (!v) std::abort();
  if (IsReplyMethod(method)) CheckReply(*v, before, after);
  return 0;
}
