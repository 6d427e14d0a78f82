// Storage emulators for tests, started from devserver/peers/node_modules
// (installed by ./dev setup) on 127.0.0.1 with a free port, and stopped by
// their process id. A peer can be stopped and started again on the same
// port and data folder, as a storage outage would look to the devserver.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "devserver/server.h"

namespace kavelo::devserver::testing {

class Peer {
 public:
  virtual ~Peer();
  // The port, or 0 until it listens.
  int Port() const { return port_; }
  // Stops the process (SIGTERM, then waits).
  void Stop();
  // Starts it again on the same port and data folder.
  Err Restart();

 protected:
  Peer(std::vector<std::string> args, std::filesystem::path dir) : args_(std::move(args)), dir_(std::move(dir)) {}
  // Starts with args_ plus port_args(port); waits for a line containing
  // "listen" and an address on its output, and takes the port from it.
  Err Launch();
  virtual std::vector<std::string> PortArgs(int port) const = 0;

  std::vector<std::string> args_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Azurite's blob service, with the emulator's well-known account.
class Azurite : public Peer {
 public:
  static Result<std::unique_ptr<Azurite>> Start(const std::filesystem::path& dir);
  // Options for the devserver's azure storage on this emulator.
  StorageOptions Options() const;

 private:
  using Peer::Peer;
  std::vector<std::string> PortArgs(int port) const override;
};

}  // namespace kavelo::devserver::testing
