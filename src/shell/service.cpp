/*
 * Dispatches the page's calls by name and turns each outcome into JSON text. Service::Call answers
 * five names directly; other names are looked up in the table of ServiceMethods. A table entry
 * reads its arguments through Args, passes ready, and only then calls the engine, the host or a
 * helper. Its Result goes back to Call, which wraps it with ReplyJSON and logs internal failures.
 * The order read, ready, run matters: ready judges the reads and also guards the use of the engine
 * pointer.
 */
#include "shell/service.h"

#include <functional>
#include <unordered_map>

#include "base/json.h"
#include "core/json.h"
#include "shell/controller.h"
#include "shell/portal.h"
#include "shell/simulator.h"

namespace kavelo::shell {

namespace {

using core::Code;
using json::Value;

const char* const kGeneralFailure = "Er ging iets mis. Probeer het opnieuw.";
const char* const kBadArguments = "De gegevens van deze actie zijn ongeldig.";

// The positional arguments of one call, read in order. The first fault is
// kept; reads after it give empty values, so a method reads straight
// through and checks once.
class Args {
 public:
  explicit Args(const Value& list) : list_(list) {}

  // A wrong type gives the same empty string as a missing argument; only ok() tells either from a
  // real "".
  std::string String() {
    const Value* v = next();
    if (!v) return {};
    if (!v->is_string()) return fail();
    return v->get<std::string>();
  }
  bool Bool() {
    const Value* v = next();
    if (!v) return false;
    if (!v->is_boolean()) return fail(), false;
    return v->get<bool>();
  }
  std::vector<std::string> Strings() {
    const Value* v = next();
    if (!v) return {};
    if (!v->is_array()) return fail(), std::vector<std::string>{};
    std::vector<std::string> out;
    for (const auto& item : *v) {
      // One wrong item rejects the whole list: ["/a",3] gives no paths at all, not just "/a".
      if (!item.is_string()) return fail(), std::vector<std::string>{};
      out.push_back(item.get<std::string>());
    }
    return out;
  }
  // Gives a pointer into the list, or null after a fault, so the caller must pass ready before
  // following it.
  const Value* Object() {
    const Value* v = next();
    if (v && !v->is_object()) return fail(), nullptr;
    return v;
  }

  // Whether every argument was there with its type, and no more were given.
  bool ok() const { return !bad_ && pos_ == list_.size(); }

 private:
  // Moves on only when there is an argument to give. A read beyond the end sets bad_, which keeps
  // ok() false although pos_ then equals the size.
  const Value* next() {
    if (bad_) return nullptr;
    if (pos_ >= list_.size()) {
      bad_ = true;
      return nullptr;
    }
    return &list_[pos_++];
  }
  std::string fail() {
    bad_ = true;
    return {};
  }

  // A reference, not a copy: the list in Call must outlive this object and the pointers Object()
  // gave out.
  const Value& list_;
  size_t pos_ = 0;
  bool bad_ = false;
};

Err BadArguments(Err cause = {}) { return core::NewError(Code::kInvalidInput, kBadArguments, false, std::move(cause)); }

// Both keys are set on either path, so the page can test error without checking that it exists.
Value ReplyJSON(Value value, const std::optional<core::ErrorView>& error) {
  Value r = Value::object();
  if (error) {
    r["value"] = nullptr;
    r["error"] = core::ToJSON(*error);
  } else {
    r["value"] = std::move(value);
    r["error"] = nullptr;
  }
  return r;
}

// An empty object rather than null, so that in a Reply a null value goes with a failure.
Value None() { return Value::object(); }

Value SettingsJSON(const Settings& s) {
  Value v = Value::object();
  v["explorerMenu"] = s.explorer_menu;
  v["closeToTray"] = s.close_to_tray;
  v["trayHintShown"] = s.tray_hint_shown;
  return v;
}

}  // namespace

// The method table. Each Reply method checks its arguments, waits for the
// start (ready), then runs; its failure becomes the page's Error.
struct ServiceMethods {
  using Run = std::function<Result<Value>(Controller&, const Context&, Args&)>;

  // The argument check comes first: a malformed call is answered as invalid_input even after a
  // failed start. fatalError waits for the start and gives nothing when it succeeded. The start
  // failure is rebuilt from its three user-facing parts, so no cause travels with it.
  static Err ready(Controller& c, const Args& a) {
    if (!a.ok()) return BadArguments();
    if (auto fatal = c.fatalError()) return core::NewError(fatal->code, fatal->message, fatal->retryable);
    return {};
  }

  // Every engine call needs the engine; after a successful start it is there.
  static core::Core& engine(Controller& c) { return *c.core_; }

  template <class T>
  static Result<Value> json(Result<T> r) {
    if (!r) return r.error();
    return core::ToJSON(*r);
  }
  // An Err that tests true is a failure, the reverse of a Result.
  static Result<Value> none(Err e) {
    if (e) return e;
    return None();
  }

  static const std::unordered_map<std::string_view, Run>& table();

  // Saves first, and touches the file manager's menu only when that worked and the choice changed.
  // When the menu step fails, the saved settings stay.
  static Result<Value> saveSettings(Controller& c, bool explorer_menu, bool close_to_tray) {
    bool was = false;
    auto [settings, werr] = c.saveSettings([&](Settings& s) {
      // Read inside the callback to get the value this very change replaces; reading it beforehand
      // would leave a gap for another call's save.
      was = s.explorer_menu;
      s.explorer_menu = explorer_menu;
      s.close_to_tray = close_to_tray;
    });
    if (werr) return core::NewError(Code::kInternal, "De instellingen konden niet worden bewaard.", false, werr);
    if (c.opts_.register_menu && was != explorer_menu) {
      if (Err e = c.opts_.register_menu(explorer_menu)) {
        return core::NewError(Code::kInternal, "Het menu van de bestandsbeheerder kon niet worden aangepast.", false, e);
      }
    }
    return SettingsJSON(settings);
  }

  // Each step fails in its own way: a Status error passes through unchanged, an address PortalURL
  // refuses becomes server_invalid, and a browser that does not open is internal, with the host in
  // the message so the user can go there by hand.
  static Result<Value> openPortal(Controller& c, const Context& ctx) {
    auto status = engine(c).Status(ctx);
    if (!status) return status.error();
    auto portal = PortalURL(status->server_url, "regio");
    if (!portal) {
      return core::NewError(Code::kServerInvalid,
                            "Het adres van de server is onbekend. Stel het in bij Instellingen.");
    }
    if (Err e = c.host_.OpenURL(portal->url)) {
      return core::NewError(Code::kInternal,
                            "De browser kon niet worden geopend. Open het portaal zelf: " + portal->host + ".", false, e);
    }
    return None();
  }

  static Result<Value> pickFiles(Controller& c) {
    auto paths = c.host_.PickFiles();
    if (!paths) return core::NewError(Code::kInternal, "Het bestandsvenster kon niet worden geopend.", false, paths.error());
    Value v = Value::array();
    for (const auto& p : *paths) v.push_back(p);
    return v;
  }

  static Result<Value> simulate(Controller& c, const std::string& kind) {
    // Simulator is a separate interface that an engine may also implement, so it is looked for at
    // run time. The dev option is needed as well: an engine that can simulate is still refused
    // with dev off.
    auto* sim = c.core_ ? dynamic_cast<Simulator*>(c.core_.get()) : nullptr;
    if (!sim || !c.opts_.dev) return core::NewError(Code::kForbidden, "Dit kan alleen in een ontwikkelbuild.");
    return json(sim->Simulate(kind));
  }

  static Result<Value> offerPaths(Controller& c, const Context& ctx, const std::string& origin,
                                  const std::vector<std::string>& paths) {
    // Paths from outside the window (command line, file manager, a second
    // start) never come through here: the controller offers those itself.
    std::optional<core::OfferOrigin> o;
    // Only these two words set o; "shell" leaves it empty and gives invalid_input before the
    // engine is called.
    if (origin == "drop") o = core::OfferOrigin::kDrop;
    if (origin == "dialog") o = core::OfferOrigin::kDialog;
    if (!o) return core::NewError(Code::kInvalidInput, "Onbekende herkomst van de bestanden.");
    return json(engine(c).OfferPaths(ctx, *o, paths));
  }

  static Value info(Controller& c) {
    // Asked first because it waits for the start; core_ is looked at only after that.
    auto fatal = c.fatalError();
    Value v = Value::object();
    v["version"] = c.opts_.version;
    v["platform"] = c.opts_.platform;
    v["dev"] = c.opts_.dev;
    // Whether the menu can be registered at all; the user's choice is the explorerMenu in the
    // Settings record.
    v["explorerMenu"] = static_cast<bool>(c.opts_.register_menu);
    v["simulate"] = c.opts_.dev && c.core_ && dynamic_cast<Simulator*>(c.core_.get()) != nullptr;
    v["fatal"] = fatal ? core::ToJSON(*fatal) : Value(nullptr);
    return v;
  }
};

// Gives an entry the signature of Run. (void)ctx avoids unused-parameter warnings in entries that
// ignore ctx. A body may hold commas only inside parentheses, as the preprocessor would take any
// other comma for the start of a second macro argument.
#define REPLY(body)                                                     \
  [](Controller& c, const Context& ctx, Args& a) -> Result<Value> {     \
    (void)ctx;                                                          \
    body                                                                \
  }

const std::unordered_map<std::string_view, ServiceMethods::Run>& ServiceMethods::table() {
  // Built once, on first use, while other threads wait; afterwards it is only read, so calls share
  // it without a lock. The string_view keys point at literals and stay valid. Entries read their
  // arguments in separate statements, because C++ does not fix the order in which the arguments of
  // one function call are evaluated.
  static const std::unordered_map<std::string_view, Run> methods = {
      {"SaveSettings", REPLY(bool menu = a.Bool(); bool tray = a.Bool(); TRY(ready(c, a));
                             return saveSettings(c, menu, tray);)},
      {"PickFiles", REPLY(TRY(ready(c, a)); return pickFiles(c);)},
      {"OpenPortal", REPLY(TRY(ready(c, a)); return openPortal(c, ctx);)},
      {"SimulateOffer", REPLY(auto kind = a.String(); TRY(ready(c, a)); return simulate(c, kind);)},
      {"Status", REPLY(TRY(ready(c, a)); return json(engine(c).Status(ctx));)},
      {"Reconnect", REPLY(TRY(ready(c, a)); return json(engine(c).Reconnect(ctx));)},
      {"SetServer", REPLY(auto addr = a.String(); TRY(ready(c, a)); return json(engine(c).SetServer(ctx, addr));)},
      {"SignIn", REPLY(TRY(ready(c, a)); return none(engine(c).SignIn(ctx));)},
      {"SignInDev", REPLY(auto email = a.String(); TRY(ready(c, a)); return none(engine(c).SignInDev(ctx, email));)},
      {"SignOut", REPLY(TRY(ready(c, a)); return none(engine(c).SignOut(ctx));)},
      {"Reauthenticate", REPLY(TRY(ready(c, a)); return none(engine(c).Reauthenticate(ctx));)},
      {"GrantFiles", REPLY(TRY(ready(c, a)); return none(engine(c).GrantFiles(ctx));)},
      {"ListBoxes", REPLY(TRY(ready(c, a)); return json(engine(c).ListBoxes(ctx));)},
      {"CreateBox", REPLY(const Value* box = a.Object(); TRY(ready(c, a));
                          auto nb = core::NewBoxFromJSON(*box);
                          if (!nb) return BadArguments(nb.error());
                          return json(engine(c).CreateBox(ctx, *nb));)},
      {"OpenBox", REPLY(auto id = a.String(); TRY(ready(c, a)); return json(engine(c).OpenBox(ctx, id));)},
      {"SetDescription", REPLY(auto id = a.String(); auto d = a.String(); TRY(ready(c, a));
                               return json(engine(c).SetDescription(ctx, id, d));)},
      {"RemoveFile", REPLY(auto id = a.String(); auto f = a.String(); TRY(ready(c, a));
                           return json(engine(c).RemoveFile(ctx, id, f));)},
      {"DeleteBox", REPLY(auto id = a.String(); TRY(ready(c, a)); return none(engine(c).DeleteBox(ctx, id));)},
      {"CleanupKeys", REPLY(TRY(ready(c, a)); return json(engine(c).CleanupKeys(ctx));)},
      {"OfferPaths", REPLY(auto origin = a.String(); auto paths = a.Strings(); TRY(ready(c, a));
                           return offerPaths(c, ctx, origin, paths);)},
      {"DescribeOffer", REPLY(auto id = a.String(); TRY(ready(c, a)); return json(engine(c).DescribeOffer(ctx, id));)},
      {"AcceptOffer", REPLY(auto id = a.String(); auto box = a.String(); TRY(ready(c, a));
                            return json(engine(c).AcceptOffer(ctx, id, box));)},
      {"DiscardOffer", REPLY(auto id = a.String(); TRY(ready(c, a)); return none(engine(c).DiscardOffer(ctx, id));)},
      {"Offers", REPLY(TRY(ready(c, a)); return json(engine(c).Offers(ctx));)},
      {"Jobs", REPLY(TRY(ready(c, a)); return json(engine(c).Jobs(ctx));)},
      {"PauseJob", REPLY(auto id = a.String(); TRY(ready(c, a)); return none(engine(c).PauseJob(ctx, id));)},
      {"ResumeJob", REPLY(auto id = a.String(); TRY(ready(c, a)); return none(engine(c).ResumeJob(ctx, id));)},
      {"RestartJob", REPLY(auto id = a.String(); TRY(ready(c, a)); return json(engine(c).RestartJob(ctx, id));)},
      {"PauseAll", REPLY(TRY(ready(c, a)); return none(engine(c).PauseAll(ctx));)},
      {"ResumeAll", REPLY(TRY(ready(c, a)); return none(engine(c).ResumeAll(ctx));)},
      {"Share", REPLY(auto id = a.String(); TRY(ready(c, a)); return json(engine(c).Share(ctx, id));)},
      {"SendShareMail", REPLY(auto id = a.String(); auto to = a.String(); TRY(ready(c, a));
                              return none(engine(c).SendShareMail(ctx, id, to));)},
      {"CopyShareLink", REPLY(auto id = a.String(); TRY(ready(c, a)); return none(engine(c).CopyShareLink(ctx, id));)},
      {"ShareLink", REPLY(auto id = a.String(); TRY(ready(c, a));
                          auto link = engine(c).ShareLink(ctx, id);
                          if (!link) return link.error();
                          return Value(*link);)},
      {"FinishShare", REPLY(auto id = a.String(); bool force = a.Bool(); TRY(ready(c, a));
                            return none(engine(c).FinishShare(ctx, id, force));)},
      {"Revoke", REPLY(auto id = a.String(); TRY(ready(c, a)); return json(engine(c).Revoke(ctx, id));)},
  };
  return methods;
}

#undef REPLY

std::string Service::Call(const Context& ctx, std::string_view method, std::string_view args_json) const {
  Controller& c = controller_;

  // The answers without a Reply.
  if (method == "Info") return json::Write(ServiceMethods::info(c));
  if (method == "TakeNotices") return json::Write(core::ToJSON(c.takeNotices()));
  if (method == "Settings") return json::Write(SettingsJSON(c.Settings()));
  if (method == "Quit") {
    c.host_.Quit();
    return "null";
  }
  // Answers null in every case. fatalError is checked as in ready, so after a failed start the
  // engine is left alone.
  if (method == "CancelSignIn") {
    if (!c.fatalError() && c.core_) c.core_->CancelSignIn();
    return "null";
  }

  const auto& table = ServiceMethods::table();
  auto it = table.find(method);
  // Checked before the arguments are parsed, so an unknown name gives "internal" whatever its
  // arguments. The name itself goes only to the log.
  if (it == table.end()) {
    c.log_.Warn("onbekende brugaanroep", {{"method", std::string(method)}});
    return json::Write(ReplyJSON(nullptr, core::ErrorView{Code::kInternal, kGeneralFailure, false}));
  }

  Value list = Value::array();
  // Starts as the failure and is replaced only when the list is an array. Empty text keeps the
  // empty list and runs the method, so "" works for Jobs but gives invalid_input for OpenBox,
  // which misses its id. Text that does not parse, or parses to an object, makes the list null and
  // leaves this answer.
  Result<Value> answer = BadArguments();
  if (!args_json.empty()) {
    auto parsed = json::Parse(args_json);
    if (parsed && parsed->is_array()) list = std::move(*parsed);
    else list = nullptr;
  }
  if (list.is_array()) {
    Args args(list);
    answer = it->second(c, ctx, args);
  }

  if (answer) return json::Write(ReplyJSON(std::move(*answer), std::nullopt));
  // The view holds only code, message and retryable; the cause is still in answer.error(), which
  // is why the log line takes that.
  core::ErrorView err = ToError(answer.error());
  if (err.code == Code::kInternal) {
    // The page sees only the message; what went wrong goes to the log.
    c.log_.Warn("brugaanroep mislukt", {{"method", std::string(method)}, {"err", answer.error()}});
  }
  return json::Write(ReplyJSON(nullptr, err));
}

}  // namespace kavelo::shell
