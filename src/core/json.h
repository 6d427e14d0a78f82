// The JSON form of every record the page receives, with exactly the keys it
// reads, in a fixed order. Times are RFC 3339 texts; absent optional values
// are written as null.
#pragma once

#include "base/json.h"
#include "core/event.h"
#include "core/types.h"

namespace kavelo::core {

json::Value ToJSON(const ErrorView& e);
json::Value ToJSON(const Error& e);  // without its cause
json::Value ToJSON(const Account& a);
json::Value ToJSON(const Limits& l);
json::Value ToJSON(const Status& s);
json::Value ToJSON(const Box& b);
json::Value ToJSON(const BoxFile& f);
json::Value ToJSON(const BoxDetail& d);
json::Value ToJSON(const NewBox& n);
json::Value ToJSON(const OfferItem& i);
json::Value ToJSON(const Offer& o);
json::Value ToJSON(const Skipped& s);
json::Value ToJSON(const Job& j);
json::Value ToJSON(const AddResult& r);
json::Value ToJSON(const Totals& t);
json::Value ToJSON(const KeyCleanup& k);
json::Value ToJSON(const Notice& n);
json::Value ToJSON(const BoxChange& c);
json::Value ToJSON(const OfferGone& g);
json::Value ToJSON(const JobGone& g);
json::Value ToJSON(const SignInProgress& p);
// The data of an event (the event itself stays inside the program).
json::Value DataJSON(const EventData& data);

template <class T>
json::Value ToJSON(const std::vector<T>& list) {
  json::Value a = json::Value::array();
  for (const auto& v : list) a.push_back(ToJSON(v));
  return a;
}

// Reads the page's input of CreateBox.
Result<NewBox> NewBoxFromJSON(const json::Value& v);

}  // namespace kavelo::core
