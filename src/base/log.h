// Structured logging: a Dutch message and key-value attributes with English
// keys. A Logger is a cheap handle over a shared handler; handlers decide the
// output (JSON lines for the file log, plain text on standard error).
// Keys, tokens and file contents are never logged.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace kavelo {

enum class LogLevel { Debug = -4, Info = 0, Warn = 4, Error = 8 };

std::string_view LevelName(LogLevel level);  // "DEBUG", "INFO", "WARN", "ERROR"

struct LogAttr {
  using Value = std::variant<std::string, int64_t, bool, double, Err>;

  LogAttr(std::string k, const char* v) : key(std::move(k)), value(std::string(v)) {}
  LogAttr(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  LogAttr(std::string k, std::string_view v) : key(std::move(k)), value(std::string(v)) {}
  LogAttr(std::string k, bool v) : key(std::move(k)), value(v) {}
  LogAttr(std::string k, double v) : key(std::move(k)), value(v) {}
  LogAttr(std::string k, Err v) : key(std::move(k)), value(std::move(v)) {}
  template <class I>
    requires std::is_integral_v<I>
  LogAttr(std::string k, I v) : key(std::move(k)), value(static_cast<int64_t>(v)) {}

  // The value as text (errors as their text).
  std::string Text() const;

  std::string key;
  Value value;
};

class LogHandler {
 public:
  virtual ~LogHandler() = default;
  virtual bool Enabled(LogLevel level) const = 0;
  virtual void Handle(LogLevel level, Time t, std::string_view msg, std::span<const LogAttr> attrs) = 0;
};

class Logger {
 public:
  Logger() = default;  // the process default (Default()), resolved when used
  explicit Logger(std::shared_ptr<LogHandler> h) : handler_(std::move(h)) {}

  void Debug(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const;
  void Info(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const;
  void Warn(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const;
  void Error(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const;
  void Log(LogLevel level, std::string_view msg, std::span<const LogAttr> attrs) const;

  // A logger that adds these attributes to every record.
  Logger With(std::initializer_list<LogAttr> attrs) const;

  const std::shared_ptr<LogHandler>& handler() const { return handler_; }

  // The process's default logger (text on standard error, level INFO).
  static Logger Default();
  static void SetDefault(Logger l);

 private:
  std::shared_ptr<LogHandler> handler_;
  std::vector<LogAttr> with_;
};

// One JSON object per record on its own line: time (local, milliseconds,
// zone offset), level, msg, then the attributes in order. An attribute whose
// key is already in the record (time, level, msg, or an earlier attribute)
// is written as "attr." + key (again prefixed while that is taken too).
// write receives each whole line including its line break.
std::shared_ptr<LogHandler> NewJSONLogHandler(std::function<void(std::string_view line)> write,
                                              LogLevel min = LogLevel::Info);

// "time LEVEL msg key=value ..." lines on standard error.
std::shared_ptr<LogHandler> NewStderrLogHandler(LogLevel min = LogLevel::Info);

// A handler that keeps every record, for tests.
class MemoryLogHandler : public LogHandler {
 public:
  struct Record {
    LogLevel level;
    std::string msg;
    std::vector<LogAttr> attrs;
    std::string Attr(std::string_view key) const;  // the attribute's text, empty when absent
  };
  bool Enabled(LogLevel) const override { return true; }
  void Handle(LogLevel level, Time t, std::string_view msg, std::span<const LogAttr> attrs) override;
  std::vector<Record> Records() const;
  // Whether a record with this message was logged.
  bool Has(std::string_view msg) const;

 private:
  mutable std::mutex mu_;
  std::vector<Record> records_;
};

// Local time with milliseconds and the zone offset ("2026-01-01T09:05:00.000+01:00").
std::string FormatLogTime(Time t);

}  // namespace kavelo
