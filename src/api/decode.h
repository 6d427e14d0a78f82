// Reading the server's JSON records (inside the api module only). Keys a
// record does not know are ignored, absent or null ones leave the field
// empty; a present key of the wrong type fails.
#pragma once

#include <vector>

#include "api/records.h"
#include "base/json.h"

namespace kavelo::api {

Result<Config> DecodeConfig(const json::Value& v);
Result<Me> DecodeMe(const json::Value& v);
Result<Box> DecodeBox(const json::Value& v);
Result<std::vector<Box>> DecodeBoxList(const json::Value& v);  // the object's "boxes"
Result<Ticket> DecodeTicket(const json::Value& v);
Result<PartURLs> DecodePartURLs(const json::Value& v);
Result<int64_t> DecodeVersion(const json::Value& v);  // the object's "version"

}  // namespace kavelo::api
