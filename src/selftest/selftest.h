// The self-test: a command-line check that the built program is whole. Its
// web pages are present, the system's secret store works, and an engine
// starts, locks its data directory and closes.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/filetree.h"
#include "base/result.h"

namespace kavelo::secret {
class Store;
}

namespace kavelo::selftest {

// One result.
struct Check {
  std::string name;
  bool ok = false;
  std::string detail;  // what was found, or the error text
};

using DistFunc = std::function<Result<FileTree>()>;
using StoreFactory = std::function<Result<std::unique_ptr<secret::Store>>()>;
using PlatformCheck = std::function<Err()>;

// Runs the checks frontend, sleutelopslag, kern and systeem in this order,
// each to its end, within 30 s together. Each function may be empty.
std::vector<Check> Run(const Context& ctx, const std::string& version, DistFunc dist, StoreFactory new_store,
                       PlatformCheck platform_check);

// Writes the report; true when every check passed.
bool Report(std::ostream& out, const std::string& version, const std::vector<Check>& checks);

}  // namespace kavelo::selftest
