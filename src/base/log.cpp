/*
 * Turns log calls into records and passes them to a handler. The level methods all go through
 * Logger::Log, which chooses the logger's own handler or the process default, asks whether the
 * level is enabled, puts the With attributes before those of the call and stamps the time. The
 * JSON handler gives a finished line to a callback, the other writes text to standard error. The
 * default handler is shared by the whole process, and its mutex is held only while the pointer is
 * copied or replaced.
 */
#include "base/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "base/json.h"

namespace kavelo {

std::string_view LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  // Reached only by a value outside the enumerators, for instance one cast from an integer.
  return "INFO";
}

std::string LogAttr::Text() const {
  struct V {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(double d) const { return fmt::format("{}", d); }
    std::string operator()(const Err& e) const { return e.Text(); }
  };
  return std::visit(V{}, value);
}

std::string FormatLogTime(Time t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  // Before 1970 the remainder is negative. One millisecond before the epoch gives -1, which
  // becomes 999.
  if (ms < 0) ms += 1000;
  // to_time_t may round up to the next second. In that same example it can give 0, which is later
  // than t, so it is set back to -1 and the time reads as 59.999 seconds.
  if (std::chrono::system_clock::from_time_t(tt) > t) tt -= 1;
  std::tm tm{};
  long off = detail::LocalFields(tt, tm);
  char sign = off < 0 ? '-' : '+';
  // The sign is split off first so that the divisions work on a positive number: -5400 seconds
  // prints as "-01:30".
  if (off < 0) off = -off;
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}{}{:02d}:{:02d}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms, sign, off / 3600,
                     (off / 60) % 60);
}

namespace {

constexpr std::string_view kTakenPrefix = "attr.";

// Takes no lock of its own: write_ runs on the logging thread, and threads that log at the same
// time can call it at the same time.
class JSONHandler final : public LogHandler {
 public:
  JSONHandler(std::function<void(std::string_view)> write, LogLevel min) : write_(std::move(write)), min_(min) {}
  bool Enabled(LogLevel level) const override { return level >= min_; }
  void Handle(LogLevel level, Time t, std::string_view msg, std::span<const LogAttr> attrs) override {
    json::Value v = json::Value::object();
    v["time"] = FormatLogTime(t);
    v["level"] = LevelName(level);
    v["msg"] = msg;
    for (const auto& a : attrs) {
      struct V {
        json::Value operator()(const std::string& s) const { return s; }
        json::Value operator()(int64_t i) const { return i; }
        json::Value operator()(bool b) const { return b; }
        json::Value operator()(double d) const { return d; }
        json::Value operator()(const Err& e) const { return e.Text(); }
      };
      // The record's own time, level and msg come first and stay; an
      // attribute of the same name (or one repeated) is kept beside them
      // under a prefixed name rather than written over them.
      std::string key = a.key;
      while (v.contains(key)) key = std::string(kTakenPrefix) + key;
      // The key is free by now, so this adds a member at the end. Two attributes named "msg" end
      // up as "attr.msg" and "attr.attr.msg".
      v[key] = std::visit(V{}, a.value);
    }
    write_(json::Write(v) + "\n");
  }

 private:
  std::function<void(std::string_view)> write_;
  LogLevel min_;
};

class StderrHandler final : public LogHandler {
 public:
  explicit StderrHandler(LogLevel min) : min_(min) {}
  bool Enabled(LogLevel level) const override { return level >= min_; }
  void Handle(LogLevel level, Time t, std::string_view msg, std::span<const LogAttr> attrs) override {
    std::string line = fmt::format("{} {} {}", FormatLogTime(t), LevelName(level), msg);
    for (const auto& a : attrs) {
      std::string text = a.Text();
      // Text that would blur where a value ends is written as a JSON string. A line break inside
      // an attribute becomes \n, and an empty value shows as "".
      bool quote = text.empty() || text.find_first_of(" \"=\n") != std::string::npos;
      line += " " + a.key + "=" + (quote ? json::Write(json::Value(text)) : text);
    }
    line += "\n";
    // The line is complete before the lock is taken and goes out in one write, so records from
    // several threads do not mix within this handler.
    std::lock_guard lock(mu_);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

 private:
  LogLevel min_;
  std::mutex mu_;
};

std::mutex& DefaultMu() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<LogHandler>& DefaultHandler() {
  // The pointer is allocated and never deleted, so logging from destructors of static objects at
  // exit still finds a handler.
  static auto* h = new std::shared_ptr<LogHandler>(NewStderrLogHandler());
  return *h;
}

}  // namespace

std::shared_ptr<LogHandler> NewJSONLogHandler(std::function<void(std::string_view)> write, LogLevel min) {
  return std::make_shared<JSONHandler>(std::move(write), min);
}

std::shared_ptr<LogHandler> NewStderrLogHandler(LogLevel min) { return std::make_shared<StderrHandler>(min); }

Logger Logger::Default() {
  std::lock_guard lock(DefaultMu());
  return Logger(DefaultHandler());
}

void Logger::SetDefault(Logger l) {
  std::lock_guard lock(DefaultMu());
  // A logger without a handler is ignored, which keeps the default from ever being null. Only the
  // handler is taken over, not the attributes added by With.
  if (l.handler_) DefaultHandler() = l.handler_;
}

void Logger::Log(LogLevel level, std::string_view msg, std::span<const LogAttr> attrs) const {
  // The default is looked up on each call, so a later SetDefault also reaches loggers that exist
  // already. The local copy keeps the handler alive if it is replaced during this call.
  std::shared_ptr<LogHandler> h = handler_ ? handler_ : Default().handler_;
  // Tested before the attributes are merged, so a disabled level costs no copying.
  if (!h->Enabled(level)) return;
  if (with_.empty()) {
    h->Handle(level, SystemNow(), msg, attrs);
    return;
  }
  std::vector<LogAttr> all = with_;
  // The With attributes come first, so on an equal key they keep the plain name in JSON and the
  // call's attribute gets the prefix.
  all.insert(all.end(), attrs.begin(), attrs.end());
  h->Handle(level, SystemNow(), msg, all);
}

void Logger::Debug(std::string_view msg, std::initializer_list<LogAttr> a) const { Log(LogLevel::Debug, msg, a); }
void Logger::Info(std::string_view msg, std::initializer_list<LogAttr> a) const { Log(LogLevel::Info, msg, a); }
void Logger::Warn(std::string_view msg, std::initializer_list<LogAttr> a) const { Log(LogLevel::Warn, msg, a); }
void Logger::Error(std::string_view msg, std::initializer_list<LogAttr> a) const { Log(LogLevel::Error, msg, a); }

// Works on a copy, so this logger stays unchanged. Without a handler the copy also keeps following
// the process default.
Logger Logger::With(std::initializer_list<LogAttr> attrs) const {
  Logger l = *this;
  l.with_.insert(l.with_.end(), attrs.begin(), attrs.end());
  return l;
}

std::string MemoryLogHandler::Record::Attr(std::string_view key) const {
  // The first match wins, so an attribute from With hides one of the same key given in the call.
  for (const auto& a : attrs)
    if (a.key == key) return a.Text();
  return {};
}

void MemoryLogHandler::Handle(LogLevel level, Time, std::string_view msg, std::span<const LogAttr> attrs) {
  std::lock_guard lock(mu_);
  // The message and attributes are views that may end with the log call, so they are copied. The
  // time is not kept.
  records_.push_back({level, std::string(msg), std::vector<LogAttr>(attrs.begin(), attrs.end())});
}

std::vector<MemoryLogHandler::Record> MemoryLogHandler::Records() const {
  std::lock_guard lock(mu_);
  // Returns a copy made under the lock, which later records do not change.
  return records_;
}

bool MemoryLogHandler::Has(std::string_view msg) const {
  std::lock_guard lock(mu_);
  for (const auto& r : records_)
    if (r.msg == msg) return true;
  return false;
}

}  // namespace kavelo
