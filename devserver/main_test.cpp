// The program: its first line names the address, it refuses to listen
// beyond loopback, and SIGTERM stops it cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "devserver/server.h"
#include "devserver/test_client.h"

extern char** environ;

namespace kavelo::devserver {
namespace {

// Both fields stay -1 when no pipe could be made. When only the spawn fails, pid is -1 but out is
// still open.
struct Child {
  pid_t pid = -1;
  int out = -1;  // the read end of its standard output
};

Child Spawn(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only standard output goes into the pipe. Standard error stays the test's own, so the program's
  // error messages never show up in FirstLine.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Child c;
  if (posix_spawn(&c.pid, args[0], &fa, nullptr, args.data(), environ) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its copy of the write end: while it is open, a child that exits without
  // printing would leave FirstLine waiting for an end of file that never comes.
  close(fds[1]);
  c.out = fds[0];
  return c;
}

// Reads one byte at a time so that nothing after the newline is consumed. End of file also ends
// the line, so a silent exit gives "".
std::string FirstLine(int fd) {
  std::string line;
  char ch;
  while (read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
  return line;
}

// A death by signal maps to 128 plus its number: SIGTERM is 15, so an unhandled one gives 143 and
// cannot pass for a clean 0.
int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(MainTest, PrintsItsAddressFirstAndStopsOnSigterm) {
  testing::TempDir dir;
  Child c = Spawn({KAVELO_DEVSERVER_BIN, "--listen", "127.0.0.1:0", "--data", (dir.path() / "d").string()});
  ASSERT_GT(c.pid, 0);
  std::string line = FirstLine(c.out);
  ASSERT_TRUE(line.starts_with("listening on http://127.0.0.1:")) << line;
  std::string origin = line.substr(std::string("listening on ").size());
  testing::Reply r = testing::Client(origin, "").Get("/api/v1/config");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.JSON()["authMode"], "dev");
  kill(c.pid, SIGTERM);
  EXPECT_EQ(Wait(c.pid), 0);
  close(c.out);
}

TEST(MainTest, RefusesBadFlagsAndNonLoopbackAddresses) {
  testing::TempDir dir;
  // Both cases must exit with 2, main's code for flags that ParseFlags refuses; a refusal by
  // Server::Start would give 1.
  for (std::vector<std::string> args : {
           std::vector<std::string>{KAVELO_DEVSERVER_BIN, "--listen", "0.0.0.0:0", "--data", dir.path().string()},
           std::vector<std::string>{KAVELO_DEVSERVER_BIN, "--nonsense"},
       }) {
    Child c = Spawn(args);
    ASSERT_GT(c.pid, 0);
    EXPECT_EQ(FirstLine(c.out), "");  // nothing on standard output
    EXPECT_EQ(Wait(c.pid), 2);
    close(c.out);
  }
}

TEST(MainTest, RefusesAPortThatIsTaken) {
  testing::TempDir dir;
  testing::TestClock clock;
  auto first = Server::Start(testing::TestOptions(dir.path() / "first", clock));
  ASSERT_TRUE(first) << first.error().Text();
  Child c = Spawn({KAVELO_DEVSERVER_BIN, "--listen", "127.0.0.1:" + std::to_string((*first)->Port()), "--data",
                   (dir.path() / "second").string()});
  ASSERT_GT(c.pid, 0);
  std::string line = FirstLine(c.out);
  // If the child did start after all, it would run on and Wait below would block, so it is stopped
  // before the checks.
  if (line.starts_with("listening on")) kill(c.pid, SIGTERM);
  EXPECT_EQ(line, "");
  EXPECT_EQ(Wait(c.pid), 1);
  close(c.out);
}

}  // namespace
}  // namespace kavelo::devserver
