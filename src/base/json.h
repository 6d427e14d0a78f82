// JSON over nlohmann's ordered_json (objects keep the order in which keys are
// written). Nothing here throws: parsing returns a Result, and the readers
// check every field's type (an int64 field refuses 1.5, "1" and numbers out
// of range). Include this header only where JSON is read or written.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/time.h"

namespace kavelo::json {

using Value = nlohmann::ordered_json;

Result<Value> Parse(std::string_view text);

// Compact text. Invalid UTF-8 in strings is written as U+FFFD rather than
// failing.
std::string Write(const Value& v);

// Field checks on a value (not a member).
Result<int64_t> ToInt64(const Value& v);
Result<std::string> ToString(const Value& v);
Result<bool> ToBool(const Value& v);

// A time value: RFC 3339 text, or JSON null for an absent time.
Value FromTime(const std::optional<Time>& t);

// Reads the members of one object, keeping the first error. Every getter
// returns a zero value once an error is kept, so a record can be read
// straight through and checked once:
//
//   json::ObjectReader r(v, "config");
//   cfg.client_id = r.String("clientId");
//   cfg.chunk_size = r.Int64("chunkSize");
//   TRY(r.Done());
class ObjectReader {
 public:
  // what names the object in error texts.
  ObjectReader(const Value& v, std::string what);

  // Required members: absent, null or of the wrong type is an error.
  std::string String(std::string_view key);
  int64_t Int64(std::string_view key);
  bool Bool(std::string_view key);
  Time TimeValue(std::string_view key);
  // Optional members: absent or null gives the default / nullopt; present
  // with the wrong type is an error.
  std::string OptString(std::string_view key, std::string def = {});
  int64_t OptInt64(std::string_view key, int64_t def = 0);
  bool OptBool(std::string_view key, bool def = false);
  std::optional<Time> OptTime(std::string_view key);
  // The member as it is, or nullptr when absent.
  const Value* Raw(std::string_view key);

  // Refuses members other than these.
  void OnlyKeys(std::initializer_list<std::string_view> keys);

  // Keeps err unless an error is kept already.
  void Fail(Err err);
  Err Done() const { return err_; }
  bool ok() const { return !err_; }

 private:
  const Value* Member(std::string_view key, bool required);
  Err FieldError(std::string_view key, std::string_view want) const;

  const Value& v_;
  std::string what_;
  Err err_;
};

}  // namespace kavelo::json
