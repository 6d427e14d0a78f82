/*
 * Exercises the platform helpers against the real Linux system, with real files, environment
 * variables and processes. Tests that write files mostly put them under a TempDir, which goes at
 * the end of its scope, and EnvGuard restores variables in the same way. Where a second process is
 * needed, or the process would be replaced, a lambda runs in a forked child and its exit code
 * carries the verdict back, since an expectation that failed in the child would not reach the
 * parent.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/datadir.h"
#include "platform/fs.h"
#include "platform/lock.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/sys_error.h"
#include "platform/webview.h"

namespace kavelo::platform {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    auto d = MakeTempDir("kavelo-platform-test-");
    EXPECT_TRUE(d.has_value());
    // If creation failed, the test goes on with a path that should not exist; an empty path_ would
    // turn dir / "x" into "/x", in the root directory.
    path_ = d.value_or("/nonexistent");
  }
  ~TempDir() { RemoveAll(path_).Ignore(); }  // best effort in a test
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReadText(const std::string& path) {
  // The limit is 16 MiB. Any failure becomes a marker text, so a missing file cannot pass for an
  // empty one.
  auto r = ReadFile(path, 1 << 24);
  return r.value_or("<unreadable>");
}

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  void Set(const char* name, std::optional<std::string> value) {
    // The first Set of a name saves its old value; a later one must not, or the destructor would
    // put back the test's own value. nullopt records a variable that was unset, which differs from
    // one set but empty.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// An empty or relative XDG_CONFIG_HOME falls back to HOME, and a relative HOME gives an error. The
// platform is an argument, so the Windows rows run on Linux too: they go by LOCALAPPDATA, even
// with the other two variables set, and expect a backslash before the last name.
TEST(DataDir, FollowsTheConfigurationDirectory) {
  struct Case {
    std::optional<std::string> xdg, home, local;
    std::string platform;
    std::string want;  // empty: an error
  } cases[] = {
      {"/x/config", "/home/u", std::nullopt, "linux", "/x/config/Kavelo"},
      {"/x/config/", "/home/u", std::nullopt, "linux", "/x/config/Kavelo"},
      {std::nullopt, "/home/u", std::nullopt, "linux", "/home/u/.config/Kavelo"},
      {"", "/home/u", std::nullopt, "linux", "/home/u/.config/Kavelo"},
      {"relative/config", "/home/u", std::nullopt, "linux", "/home/u/.config/Kavelo"},
      {std::nullopt, std::nullopt, std::nullopt, "linux", ""},
      {std::nullopt, "relative", std::nullopt, "darwin", ""},
      {"/x/config", "/home/u", "C:\\Users\\u\\AppData\\Local", "windows", "C:\\Users\\u\\AppData\\Local\\Kavelo"},
      {"/x/config", "/home/u", std::nullopt, "windows", ""},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.Set("XDG_CONFIG_HOME", c.xdg);
    env.Set("HOME", c.home);
    env.Set("LOCALAPPDATA", c.local);
    auto got = DataDir(c.platform);
    if (c.want.empty()) {
      EXPECT_FALSE(got.has_value()) << c.platform << " " << got.value_or("");
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
  EXPECT_EQ(PlatformName(), "linux");
}

// PolicyServerURL reports no error: a missing file, bad JSON, an array, a number as value and a
// key in another case all give an empty string. A string value comes back untouched, with the
// spaces at both its ends.
TEST(Policy, AnyFailureMeansNoPolicy) {
  TempDir dir;
  struct Case {
    std::optional<std::string> content;  // nullopt: no file
    std::string want;
  } cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"not json", ""},
      {"[\"https://a.example\"]", ""},
      {"{\"ServerUrl\": 5}", ""},
      {"{\"serverUrl\": \"https://a.example\"}", ""},
      {"{\"ServerUrl\": \"https://a.example\"}", "https://a.example"},
      {"{\"Other\": 1, \"ServerUrl\": \" https://b.example/ \"}", " https://b.example/ "},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string path = dir / ("policy" + std::to_string(i++) + ".json");
    if (c.content) WriteText(path, *c.content);
    EXPECT_EQ(PolicyServerURL(path), c.want) << c.content.value_or("<none>");
  }
  EXPECT_EQ(PolicyServerURL(dir.path()), "");  // a directory
}

TEST(FileLock, SecondLockInTheSameProcessIsBusyUntilReleased) {
  TempDir dir;
  std::string path = dir / "lock";
  FileLock first = LockFile(path);
  ASSERT_FALSE(first.err) << first.err.Text();
  ASSERT_FALSE(first.busy);
  ASSERT_TRUE(first.unlock);

  // flock ties the lock to the open file, not to the process, so this second open conflicts
  // although both calls share one process. Busy is an outcome of its own: err and unlock both stay
  // empty.
  FileLock second = LockFile(path);
  EXPECT_TRUE(second.busy);
  EXPECT_FALSE(second.err);
  EXPECT_FALSE(second.unlock);

  first.unlock();
  first.unlock();  // harmless
  FileLock third = LockFile(path);
  EXPECT_FALSE(third.busy);
  ASSERT_TRUE(third.unlock);
  third.unlock();
  EXPECT_EQ(ReadText(path), "");  // never written
}

// Runs fn in a child process and returns its exit code.
template <class F>
int InChild(F fn) {
  pid_t pid = ::fork();
  // _exit ends the child here, so it neither goes on with the rest of the test, where its copy of
  // a TempDir would delete the parent's directory, nor flushes buffers copied from the parent.
  if (pid == 0) ::_exit(fn());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FileLock, AnotherProcessIsRefused) {
  TempDir dir;
  std::string path = dir / "lock";
  auto try_lock = [&] {
    FileLock l = LockFile(path);
    if (l.busy) return 2;
    if (l.err) return 3;
    l.unlock();
    return 0;
  };
  // The child inherits this descriptor, but LockFile opens the path again, and that new open file
  // meets the parent's lock, hence 2. The child's exit closes just its own copy, so the lock stays
  // held until unlock below.
  FileLock held = LockFile(path);
  ASSERT_TRUE(held.unlock);
  EXPECT_EQ(InChild(try_lock), 2);
  held.unlock();
  EXPECT_EQ(InChild(try_lock), 0);
}

TEST(FileLock, OtherFailuresAreNotBusy) {
  TempDir dir;
  FileLock missing = LockFile(dir / "no/such/dir/lock");
  EXPECT_FALSE(missing.busy);
  EXPECT_TRUE(missing.err);
  EXPECT_TRUE(IsNotExist(missing.err));

  // The length 3 keeps the NUL inside the string; built from the literal alone it would end at "a"
  // and name a valid path.
  FileLock bad = LockFile(std::string("a\0b", 3));
  EXPECT_TRUE(errors::Is(bad.err, ErrInvalidPath));
}

TEST(MakeDirs, CreatesParentsOwnerOnly) {
  TempDir dir;
  std::string deep = dir / "a/b/c";
  ASSERT_FALSE(MakeDirs(deep));
  for (const auto& p : {dir / "a", dir / "a/b", deep}) {
    auto mode = ModeOf(p);
    ASSERT_TRUE(mode.has_value());
    EXPECT_EQ(*mode, 0700u) << p;
  }
  EXPECT_FALSE(MakeDirs(deep));  // exists already

  WriteText(dir / "file", "x");
  // An existing path counts as success when it is a directory; a plain file in its place, or as a
  // parent, is an error.
  EXPECT_TRUE(MakeDirs(dir / "file"));
  EXPECT_TRUE(MakeDirs(dir / "file/sub"));

  ASSERT_FALSE(SetMode(deep, 0755));
  EXPECT_EQ(ModeOf(deep).value_or(0), 0755u);
}

TEST(WriteFileAtomic, ReplacesTheFileWhole) {
  TempDir dir;
  std::string path = dir / "config.json";
  ASSERT_FALSE(WriteFileAtomic(path, AsBytes("first"), ".config-"));
  ASSERT_FALSE(WriteFileAtomic(path, AsBytes("second"), ".config-"));
  EXPECT_EQ(ReadText(path), "second");
  EXPECT_EQ(ModeOf(path).value_or(0), 0600u);
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);  // no temporary file left
}

TEST(WriteFileAtomic, FailuresNameTheStepAndLeaveNoTemporaryFile) {
  TempDir dir;
  // No directory to write in.
  Err err = WriteFileAtomic(dir / "missing/config.json", AsBytes("x"), ".config-");
  // The step tells how far the write came: without the directory it stops at kWrite, while a
  // non-empty directory as target stops it at the rename, kPlace. In that second case a temporary
  // file has been written, so the loop below checks that it was removed.
  auto* ae = errors::As<AtomicWriteError>(err);
  ASSERT_NE(ae, nullptr);
  EXPECT_EQ(ae->step(), WriteStep::kWrite);

  // The target is a directory that is not empty: the rename fails.
  ASSERT_FALSE(MakeDirs(dir / "config.json/inside"));
  err = WriteFileAtomic(dir / "config.json", AsBytes("x"), ".config-");
  ae = errors::As<AtomicWriteError>(err);
  ASSERT_NE(ae, nullptr);
  EXPECT_EQ(ae->step(), WriteStep::kPlace);
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".config-")) << e.path();
}

TEST(ReadFile, MissingAndOversizedFiles) {
  TempDir dir;
  auto missing = ReadFile(dir / "none", 10);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(IsNotExist(missing.error()));

  // The limit is inclusive: 11 bytes are refused at 10, not cut to fit, and read whole at 11.
  WriteText(dir / "big", std::string(11, 'x'));
  EXPECT_FALSE(ReadFile(dir / "big", 10).has_value());
  EXPECT_EQ(ReadFile(dir / "big", 11).value_or(""), std::string(11, 'x'));
}

TEST(AppendFile, ContinuesAFileAndRefusesUseAfterClose) {
  TempDir dir;
  std::string path = dir / "log";
  WriteText(path, "old\n");
  auto f = AppendFile::Open(path);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ((*f)->Size().value_or(-1), 4);
  EXPECT_EQ((*f)->Write(AsBytes("new\n")).value_or(0), 4u);
  EXPECT_EQ((*f)->Size().value_or(-1), 8);
  EXPECT_FALSE((*f)->Close());
  EXPECT_EQ(ReadText(path), "old\nnew\n");

  auto w = (*f)->Write(AsBytes("late"));
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(errors::Is(w.error(), ErrClosed));
  EXPECT_TRUE(errors::Is((*f)->Close(), ErrClosed));

  auto created = AppendFile::Open(dir / "fresh");
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(ModeOf(dir / "fresh").value_or(0), 0600u);
}

TEST(TempDir, IsOwnerOnlyAndRemovedWithItsContents) {
  auto d = MakeTempDir("kavelo-selftest-");
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(fs::path(*d).filename().string().starts_with("kavelo-selftest-"));
  EXPECT_EQ(ModeOf(*d).value_or(0), 0700u);
  ASSERT_FALSE(MakeDirs(*d + "/queue/x"));
  WriteText(*d + "/queue/x/file", "data");
  EXPECT_FALSE(RemoveAll(*d));
  EXPECT_FALSE(fs::exists(*d));
  EXPECT_FALSE(RemoveAll(*d));  // already gone
}

TEST(IsLoopbackLiteral, OnlyLoopbackLiterals) {
  struct Case {
    const char* host;
    bool want;
  } cases[] = {
      {"127.0.0.1", true}, {"127.1.2.3", true},  {"::1", true},         {"0:0:0:0:0:0:0:1", true},
      {"128.0.0.1", false}, {"localhost", false}, {"::2", false},       {"10.0.0.1", false},
      {"127.0.0", false},   {"127.000.0.1", false}, {"", false},        {"[::1]", false},
      {"::ffff:8.8.8.8", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackLiteral(c.host), c.want) << c.host;
}

TEST(CheckWebView, MissingRuntime) {
  EXPECT_EQ(CheckWebView("libkavelo-no-such-runtime.so.0"), ErrWebViewMissing);
  EXPECT_EQ(ErrWebViewMissing.Text(), "de WebKitGTK-runtime ontbreekt");
  EXPECT_NE(WebViewMissingMessage().find("Start Kavelo daarna opnieuw."), std::string::npos);
}

TEST(CheckWebView, InstalledRuntime) {
  bool installed = fs::exists("/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0") ||
                   fs::exists("/usr/lib/aarch64-linux-gnu/libwebkit2gtk-4.1.so.0");
  if (!installed) GTEST_SKIP() << "WebKitGTK is not installed here";
  EXPECT_FALSE(CheckWebView());
  // Found beside the C library this test was loaded with, without loading it.
  EXPECT_TRUE(WebViewFileFound());
}

TEST(CheckWebView, FileLookIsNoVerdictForAMissingOrOddName) {
  EXPECT_FALSE(WebViewFileFound("libkavelo-no-such-runtime.so.0"));
  EXPECT_FALSE(WebViewFileFound(""));
  EXPECT_FALSE(WebViewFileFound("../libc.so.6"));
}

TEST(ExecutablePath, NamesThisTest) {
  EXPECT_TRUE(ExecutablePath().ends_with("platform_test")) << ExecutablePath();
}

TEST(BesideExecutable, NormalisesAgainstTheProgramsFolder) {
  std::string dir = fs::path(ExecutablePath()).parent_path().string();
  std::string parent = fs::path(dir).parent_path().string();
  // Results are compared as text, so the named programs need not exist; ".." takes the last folder
  // off dir, which gives parent.
  EXPECT_EQ(BesideExecutable("kavelo-desktop"), dir + "/kavelo-desktop");
  EXPECT_EQ(BesideExecutable("./kavelo-desktop"), dir + "/kavelo-desktop");
  EXPECT_EQ(BesideExecutable("../libexec/kavelo-desktop/window"), parent + "/libexec/kavelo-desktop/window");
  EXPECT_TRUE(IsExecutable(ExecutablePath()));
  EXPECT_FALSE(IsExecutable(dir + "/no-such-program"));
}

// The program that takes over keeps the process's working directory and
// environment and gets the argument list as given, its name included.
TEST(ExecProgram, HandsTheProcessOver) {
  TempDir dir;
  // Exit codes tell the outcomes apart: 7 when the shell found everything as expected, 8 when one
  // of its checks failed, 90 for chdir, 91 when ExecProgram returned an error, 92 when it returned
  // without one. The chdir and setenv change the child alone.
  auto run = [&] {
    if (::chdir(dir.path().c_str()) != 0) return 90;
    ::setenv("KAVELO_EXEC_TEST", "kept", 1);
    // The first "given-name" is argv[0], read back as the first 10 bytes of /proc/$$/cmdline; the
    // one after the script is the shell's $0, which makes "a b" $1 and the directory $2. canonical
    // resolves links because pwd -P does; otherwise a temporary directory reached through a link
    // would not compare equal.
    Err e = ExecProgram("/bin/sh", {"given-name", "-c",
                                     "[ \"$(head -c 10 /proc/$$/cmdline)\" = given-name ] && [ \"$1\" = 'a b' ] && [ \"$(pwd -P)\" = \"$2\" ] && "
                                     "[ \"$KAVELO_EXEC_TEST\" = kept ] && exit 7; exit 8",
                                     "given-name", "a b", fs::canonical(dir.path()).string()});
    return e ? 91 : 92;
  };
  EXPECT_EQ(InChild(run), 7);
}

TEST(ExecProgram, MissingProgramIsAnError) {
  TempDir dir;
  Err e = ExecProgram(dir / "missing", {"missing"});
  ASSERT_TRUE(e);
  EXPECT_TRUE(IsNotExist(e)) << e.Text();
  EXPECT_NE(e.Text().find(dir / "missing"), std::string::npos) << e.Text();
  // An empty argument list must be refused before the exec: this runs in the test's own process,
  // which a successful exec would replace.
  EXPECT_TRUE(ExecProgram("/bin/true", {}));
}

}  // namespace
}  // namespace kavelo::platform
