/*
 * Wraps nlohmann's parser and accessors so that bad input comes back as an error value. The free
 * functions each work on one value. An ObjectReader's typed getters find their key through Member,
 * check the type and report a mismatch through Fail, which sets the shared err_ once. After that
 * Member finds nothing, so later getters take their "absent" path without looking at the object.
 */
#include "base/json.h"

#include <limits>

#include <fmt/format.h>

namespace kavelo::json {

Result<Value> Parse(std::string_view text) {
  // With exceptions switched off a syntax error yields a discarded value, which must be caught
  // here before anyone uses it as data.
  Value v = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return errors::New("json: ongeldige JSON");
  return v;
}

// Indent -1 gives one line, and false leaves non-ASCII text unescaped. The library's default error
// handler would throw on invalid UTF-8.
std::string Write(const Value& v) { return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace); }

Result<int64_t> ToInt64(const Value& v) {
  // is_number_integer is true for unsigned numbers as well, hence the second test. The parser
  // stores 5 as unsigned and -5 as signed, so both branches are needed.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    // Compared while still unsigned: 9223372036854775808 would turn negative if it were cast
    // first.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return errors::New("json: getal buiten bereik");
    return static_cast<int64_t>(u);
  }
  return errors::New("json: geen geheel getal");
}

Result<std::string> ToString(const Value& v) {
  if (!v.is_string()) return errors::New("json: geen tekst");
  return v.get<std::string>();
}

Result<bool> ToBool(const Value& v) {
  if (!v.is_boolean()) return errors::New("json: geen waarheidswaarde");
  return v.get<bool>();
}

Value FromTime(const std::optional<Time>& t) {
  if (!t) return nullptr;
  return FormatRFC3339(*t);
}

// Only a reference to v is kept, so the value must outlive every read through this object.
ObjectReader::ObjectReader(const Value& v, std::string what) : v_(v), what_(std::move(what)) {
  if (!v_.is_object()) err_ = errors::New(fmt::format("json: {} is geen object", what_));
}

// For what "config" and key "chunkSize" the text starts "json: config.chunkSize: ".
Err ObjectReader::FieldError(std::string_view key, std::string_view want) const {
  return errors::New(fmt::format("json: {}.{}: {}", what_, key, want));
}

void ObjectReader::Fail(Err err) {
  if (!err_) err_ = std::move(err);
}

const Value* ObjectReader::Member(std::string_view key, bool required) {
  if (err_) return nullptr;
  auto it = v_.find(key);
  // A JSON null counts as absent, so a required member that is null is reported as missing. The
  // pointer returned below points into the caller's value.
  if (it == v_.end() || it->is_null()) {
    if (required) Fail(FieldError(key, "ontbreekt"));
    return nullptr;
  }
  return &*it;
}

// Unlike Member this hands back a JSON null as a value, so a caller can tell null from absent.
const Value* ObjectReader::Raw(std::string_view key) {
  if (err_) return nullptr;
  auto it = v_.find(key);
  return it == v_.end() ? nullptr : &*it;
}

std::string ObjectReader::String(std::string_view key) {
  const Value* m = Member(key, true);
  if (!m) return {};
  if (!m->is_string()) {
    Fail(FieldError(key, "verwacht tekst"));
    return {};
  }
  return m->get<std::string>();
}

std::string ObjectReader::OptString(std::string_view key, std::string def) {
  const Value* m = Member(key, false);
  // This path is also taken once an error is kept, so def comes back then too.
  if (!m) return def;
  if (!m->is_string()) {
    Fail(FieldError(key, "verwacht tekst"));
    return {};
  }
  return m->get<std::string>();
}

int64_t ObjectReader::Int64(std::string_view key) {
  const Value* m = Member(key, true);
  if (!m) return 0;
  auto r = ToInt64(*m);
  if (!r) {
    // Replaces ToInt64's own error, so a wrong type and a number out of range read the same but
    // name the field.
    Fail(FieldError(key, "verwacht een geheel getal"));
    return 0;
  }
  return *r;
}

int64_t ObjectReader::OptInt64(std::string_view key, int64_t def) {
  const Value* m = Member(key, false);
  if (!m) return def;
  auto r = ToInt64(*m);
  if (!r) {
    Fail(FieldError(key, "verwacht een geheel getal"));
    return 0;
  }
  return *r;
}

bool ObjectReader::Bool(std::string_view key) {
  const Value* m = Member(key, true);
  if (!m) return false;
  if (!m->is_boolean()) {
    Fail(FieldError(key, "verwacht true of false"));
    return false;
  }
  return m->get<bool>();
}

bool ObjectReader::OptBool(std::string_view key, bool def) {
  const Value* m = Member(key, false);
  if (!m) return def;
  if (!m->is_boolean()) {
    Fail(FieldError(key, "verwacht true of false"));
    return false;
  }
  return m->get<bool>();
}

Time ObjectReader::TimeValue(std::string_view key) {
  auto t = OptTime(key);
  // OptTime has already reported text that is not a time; only an absent or null member gets here
  // without an error.
  if (!t && !err_) Fail(FieldError(key, "ontbreekt"));
  return t.value_or(Time{});
}

std::optional<Time> ObjectReader::OptTime(std::string_view key) {
  const Value* m = Member(key, false);
  if (!m) return std::nullopt;
  if (!m->is_string()) {
    Fail(FieldError(key, "verwacht een tijd"));
    return std::nullopt;
  }
  auto t = ParseRFC3339(m->get<std::string>());
  if (!t) {
    Fail(FieldError(key, "verwacht een tijd"));
    return std::nullopt;
  }
  return *t;
}

void ObjectReader::OnlyKeys(std::initializer_list<std::string_view> keys) {
  if (err_) return;
  // Walks the members in their written order, so the first unknown one is reported. An error from
  // an earlier getter hides this check.
  for (auto it = v_.begin(); it != v_.end(); ++it) {
    bool known = false;
    for (auto k : keys) known |= it.key() == k;
    if (!known) {
      Fail(FieldError(it.key(), "onbekend veld"));
      return;
    }
  }
}

}  // namespace kavelo::json
