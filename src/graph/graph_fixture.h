// The fakes of Graph and SharePoint, reached through the real HTTP client
// under their production host names.
#pragma once

#include <memory>

#include "base/http_curl.h"
#include "testing/ms_graph.h"
#include "testing/ms_sharepoint.h"

namespace kavelo::graph {

struct GraphFakes {
  std::unique_ptr<testing::FakeSharePoint> sharepoint = testing::FakeSharePoint::MustStart();
  std::unique_ptr<testing::FakeGraph> graph = testing::FakeGraph::MustStart(sharepoint.get());
  std::shared_ptr<http::Client> hc =
      http::NewCurlClient(testing::ClientOptions({&graph->server(), &sharepoint->server()}));
};

// Tuning with the production shape but waits short enough for tests.
inline Tuning FastTuning(int attempts) {
  using std::chrono::milliseconds;
  return Tuning{attempts, milliseconds(1), milliseconds(4), milliseconds(20), std::chrono::minutes(45)};
}

}  // namespace kavelo::graph
