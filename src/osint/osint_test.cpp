/*
 * Checks the pure plan and text functions against literal paths, values and file texts, then,
 * outside Windows, runs Apply on real files in a temporary directory. The XDG plan tests use one
 * fixed pair of directories, so they depend on neither the environment nor the disk. The functions
 * that edit a user's file run from tables, and their result is fed back in to show that a second
 * run leaves it unchanged. A refused executable path must be recognisable as ErrBadExe, not just
 * as some error.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "osint/osint.h"
#include "platform/fs.h"

namespace kavelo::osint {
namespace {

// The vectors are compared whole, so the order of the values counts as well as their text, and a
// value too many or too few fails the test.
TEST(BuildPlan, WritesTheSchemeAndTheEntryWhenWanted) {
  auto plan = BuildPlan("C:\\Program Files\\Kavelo\\kavelo.exe", true);
  ASSERT_TRUE(plan) << plan.error().Text();
  const std::string icon = "\"C:\\Program Files\\Kavelo\\kavelo.exe\",0";
  // Both the program and %1 stand in quotes: the space in "Program Files" would otherwise split
  // the path, and a chosen file with a space in its name would arrive as several arguments.
  const std::string command = "\"C:\\Program Files\\Kavelo\\kavelo.exe\" \"%1\"";
  std::vector<RegValue> want = {
      {"Software\\Classes\\vidiror", "", "URL:Kavelo"},
      {"Software\\Classes\\vidiror", "URL Protocol", ""},
      {"Software\\Classes\\vidiror\\DefaultIcon", "", icon},
      {"Software\\Classes\\vidiror\\shell\\open\\command", "", command},
      {"Software\\Classes\\*\\shell\\Kavelo.Share", "", "Veilig delen met Kavelo"},
      {"Software\\Classes\\*\\shell\\Kavelo.Share", "Icon", icon},
      {"Software\\Classes\\*\\shell\\Kavelo.Share", "MultiSelectModel", "Player"},
      {"Software\\Classes\\*\\shell\\Kavelo.Share\\command", "", command},
  };
  EXPECT_EQ(plan->values, want);
  EXPECT_TRUE(plan->deletes.empty());
}

// The scheme does not depend on the wish for a file-manager entry, so its four values stay. The
// entry is not merely left out of the values: its key goes into the deletions, which clears what
// an earlier registration wrote.
TEST(BuildPlan, UnwantedEntryKeepsTheSchemeAndDeletesTheEntryTree) {
  auto plan = BuildPlan("C:/kavelo.exe", false);
  ASSERT_TRUE(plan);
  // Stops here on a wrong count, because index 3 below is read without a further check.
  ASSERT_EQ(plan->values.size(), 4u);
  // The forward slash of the input comes back as given; the path is checked and quoted, not
  // normalised.
  EXPECT_EQ(plan->values[3].value, "\"C:/kavelo.exe\" \"%1\"");
  EXPECT_EQ(plan->deletes, std::vector<std::string>{"Software\\Classes\\*\\shell\\Kavelo.Share"});
}

// Accepted are a drive letter with colon and separator, or a share path with something after the
// two backslashes. "C:k.exe" and "\k.exe" fail because they depend on the current directory or
// drive. A percent sign, quote, line break or NUL fails even in an absolute path, since the path
// is pasted into a command line.
TEST(BuildPlan, ChecksTheExecutablePath) {
  struct Case {
    std::string exe;
    bool ok;
  } cases[] = {
      {"C:\\k.exe", true},
      {"z:/k.exe", true},
      {"\\\\server\\share\\k.exe", true},
      {"", false},
      {"\\\\", false},
      {"k.exe", false},
      {"\\k.exe", false},
      {"/usr/bin/k", false},
      {"C:k.exe", false},
      {"C:\\100%\\k.exe", false},
      {"C:\\a\"b\\k.exe", false},
      {"C:\\a\nb.exe", false},
      {"C:\\a\rb.exe", false},
      {std::string("C:\\a\0b.exe", 10), false},
  };
  for (const Case& c : cases) {
    auto plan = BuildPlan(c.exe, true);
    EXPECT_EQ(bool(plan), c.ok) << c.exe;
    if (!plan) {
      EXPECT_TRUE(errors::Is(plan.error(), ErrBadExe)) << c.exe;
    }
  }
  EXPECT_EQ(ErrBadExe.Text(), "osint: ongeldig pad van het programma");
}

// Not the real directories of whoever runs the test; the plan only joins these strings and opens
// nothing.
const XdgDirs kDirs{"/home/u/.local/share", "/home/u/.config"};

TEST(BuildXdgPlan, WritesTheSchemeHandlerAndTheShareEntries) {
  auto plan = BuildXdgPlan("/opt/kavelo/kavelo-desktop", true, kDirs);
  ASSERT_TRUE(plan) << plan.error().Text();
  // The program's own entry comes first and the four share entries follow in a fixed order, which
  // the indexes below rely on.
  ASSERT_EQ(plan->writes.size(), 5u);
  const XdgFile& app = plan->writes[0];
  EXPECT_EQ(app.path, "/home/u/.local/share/applications/cloud.morvani.kavelo.desktop");
  EXPECT_TRUE(app.content.starts_with("[Desktop Entry]\n"));
  // The line feeds around each text make it match a whole line, so a longer value or a key that
  // merely ends the same way does not pass.
  for (const char* line : {"\nExec=\"/opt/kavelo/kavelo-desktop\" %U\n", "\nMimeType=x-scheme-handler/vidiror;\n",
                           "\nIcon=cloud.morvani.kavelo\n", "\nStartupWMClass=cloud.morvani.kavelo.desktop\n"})
    EXPECT_NE(app.content.find(line), std::string::npos) << line << app.content;

  // Every share entry: our label, the program with all selected files, and
  // no file type, so Kavelo is never made the opener of one.
  struct Want {
    std::string path;
    uint32_t mode;
  } want[] = {
      {"/home/u/.local/share/applications/cloud.morvani.kavelo.share.desktop", 0644},
      {"/home/u/.local/share/kio/servicemenus/cloud.morvani.kavelo.share.desktop", 0755},
      {"/home/u/.local/share/nemo/actions/cloud.morvani.kavelo.share.nemo_action", 0644},
      {"/home/u/.local/share/file-manager/actions/cloud.morvani.kavelo.share.desktop", 0644},
  };
  // Index i of the table belongs to write i + 1, because write 0 is the program's own entry.
  for (size_t i = 0; i < std::size(want); i++) {
    const XdgFile& f = plan->writes[i + 1];
    EXPECT_EQ(f.path, want[i].path);
    EXPECT_EQ(f.mode, want[i].mode) << f.path;
    EXPECT_NE(f.content.find("\nName=Veilig delen met Kavelo\n"), std::string::npos) << f.path;
    EXPECT_NE(f.content.find("\nExec=\"/opt/kavelo/kavelo-desktop\" %F\n"), std::string::npos) << f.path;
    EXPECT_EQ(f.content.find("octet-stream"), std::string::npos) << f.path;
  }
  EXPECT_NE(plan->writes[1].content.find("\nNoDisplay=true\n"), std::string::npos);
  // Checked for the hidden entry alone: the Dolphin and Caja files do carry a type line,
  // all/allfiles, which offers the action on files in general.
  EXPECT_EQ(plan->writes[1].content.find("MimeType"), std::string::npos);
  // Only the name an earlier version used goes.
  EXPECT_EQ(plan->removes,
            std::vector<std::string>{"/home/u/.local/share/applications/cloud.morvani.kavelo.desktop.desktop"});
  EXPECT_EQ(plan->mimeapps_path, "/home/u/.config/mimeapps.list");
  EXPECT_EQ(plan->thunar_path, "/home/u/.config/Thunar/uca.xml");
  // The command is written as XML text here, so it gets the quotes of a command line but not the
  // doubled backslashes of a key file.
  EXPECT_NE(plan->thunar_action.find("<command>\"/opt/kavelo/kavelo-desktop\" %F</command>"), std::string::npos)
      << plan->thunar_action;
}

// The share files move from the writes to the removals, behind the old entry name, which is
// removed in both cases. The empty Thunar action is itself an instruction: Apply then takes our
// action out of uca.xml.
TEST(BuildXdgPlan, UnwantedEntryKeepsTheSchemeAndRemovesTheShareFiles) {
  auto plan = BuildXdgPlan("/opt/k", false, kDirs);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->writes.size(), 1u);
  EXPECT_EQ(plan->removes, (std::vector<std::string>{
                               "/home/u/.local/share/applications/cloud.morvani.kavelo.desktop.desktop",
                               "/home/u/.local/share/applications/cloud.morvani.kavelo.share.desktop",
                               "/home/u/.local/share/kio/servicemenus/cloud.morvani.kavelo.share.desktop",
                               "/home/u/.local/share/nemo/actions/cloud.morvani.kavelo.share.nemo_action",
                               "/home/u/.local/share/file-manager/actions/cloud.morvani.kavelo.share.desktop"}));
  EXPECT_TRUE(plan->thunar_action.empty());
}

// Ours is recognised by its unique-id and not by its command, so an action for "/old" is replaced
// too. It is cut out first and then put just before </actions>, which is why it ends up behind the
// user's action even when it stood in front. Blank input without an action comes back unchanged,
// so no file is created for nothing.
TEST(SetThunarAction, PutsOursInAndTakesItOutLeavingTheUsersActions) {
  // Escaping is for the XML only: & becomes &amp; and < becomes &lt;, while the quotes around the
  // program stay as they are.
  const std::string ours = ThunarAction("/opt/k&<x>");
  EXPECT_NE(ours.find("<command>\"/opt/k&amp;&lt;x&gt;\" %F</command>"), std::string::npos) << ours;
  const std::string user = "<action>\n\t<name>Terminal</name>\n\t<unique-id>1-1</unique-id>\n</action>\n";
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n";
  struct Case {
    const char* name;
    std::string in, action, want;
  } cases[] = {
      {"no file, wanted", "", ours, head + ours + "</actions>\n"},
      {"no file, unwanted", "", "", ""},
      {"beside the user's", head + user + "</actions>\n", ours, head + user + ours + "</actions>\n"},
      {"replaced, not doubled", head + ours + user + "</actions>\n", ours, head + user + ours + "</actions>\n"},
      {"taken out", head + user + ours + "</actions>\n", "", head + user + "</actions>\n"},
      {"an old command replaced", head + ThunarAction("/old") + "</actions>\n", ours, head + ours + "</actions>\n"},
  };
  for (const Case& c : cases) {
    auto got = SetThunarAction(c.in, c.action);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
    // The "?" stands in for a failed second run, so that a failure shows up as a difference.
    EXPECT_EQ(SetThunarAction(*got, c.action).value_or("?"), *got) << c.name << ": applying twice changes nothing";
  }
  // The text is not blank and has no </actions> to insert before, so an error is returned instead
  // of a new list.
  EXPECT_FALSE(SetThunarAction("<not-actions/>", ours)) << "a file that is not Thunar's is left alone";
}

TEST(BuildXdgPlan, QuotesTheExecutableForTheExecLine) {
  // Inside the quotes ` $ and \ take a backslash; the value then doubles
  // every backslash.
  auto plan = BuildXdgPlan("/opt/my app/$x`y\\z", false, kDirs);
  ASSERT_TRUE(plan);
  // Traced for this path: $ becomes \$ by quoting and \\$ by doubling, and the single backslash
  // before z becomes two and then four. The literal shows twice as many because C++ escapes them
  // once more.
  EXPECT_NE(plan->writes[0].content.find("\nExec=\"/opt/my app/\\\\$x\\\\`y\\\\\\\\z\" %U\n"), std::string::npos)
      << plan->writes[0].content;
}

// The directories are valid here, so the error can only come from the path. A Windows path is
// refused as well, because it does not start with a slash.
TEST(BuildXdgPlan, RefusesBadPathsBeforeAnything) {
  for (std::string exe : {"", "kavelo", "C:\\k.exe", "/a\"b", "/a%b", "/a\nb", "/a\tb", "/a\rb"}) {
    auto plan = BuildXdgPlan(exe, true, kDirs);
    ASSERT_FALSE(plan) << exe;
    EXPECT_TRUE(errors::Is(plan.error(), ErrBadExe)) << exe;
  }
  // The reverse case: a good program path, but a relative data directory.
  EXPECT_FALSE(BuildXdgPlan("/opt/k", true, XdgDirs{"relative", "/c"}));
}

// Only the [Default Applications] group counts: the same key under [Removed Associations] is
// neither changed nor taken for the default. A new line goes before the blank line that ends the
// group, a missing final line feed is supplied first, and a key that merely begins with ours is
// another key.
TEST(SetDefaultApp, MergesIntoTheUsersList) {
  const std::string id = "k.desktop";
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"empty", "", "[Default Applications]\nx-scheme-handler/vidiror=k.desktop;\n"},
      {"other group only", "[Added Associations]\ntext/plain=a.desktop;\n",
       "[Added Associations]\ntext/plain=a.desktop;\n\n[Default Applications]\nx-scheme-handler/vidiror=k.desktop;\n"},
      {"replaces the old handler",
       "[Default Applications]\nx-scheme-handler/vidiror = old.desktop;\ntext/html=b.desktop;\n",
       "[Default Applications]\nx-scheme-handler/vidiror=k.desktop;\ntext/html=b.desktop;\n"},
      {"adds after the group's last entry",
       "[Default Applications]\ntext/html=b.desktop;\n\n[Removed Associations]\nx-scheme-handler/vidiror=k.desktop;\n",
       "[Default Applications]\ntext/html=b.desktop;\nx-scheme-handler/vidiror=k.desktop;\n\n[Removed "
       "Associations]\nx-scheme-handler/vidiror=k.desktop;\n"},
      {"no final line feed", "[Default Applications]\ntext/html=b.desktop;",
       "[Default Applications]\ntext/html=b.desktop;\nx-scheme-handler/vidiror=k.desktop;\n"},
      {"similar key untouched", "[Default Applications]\nx-scheme-handler/vidirorx=o.desktop;\n",
       "[Default Applications]\nx-scheme-handler/vidirorx=o.desktop;\nx-scheme-handler/vidiror=k.desktop;\n"},
  };
  for (const Case& c : cases) {
    std::string got = SetDefaultApp(c.in, kSchemeType, id);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(SetDefaultApp(got, kSchemeType, id), got) << c.name << ": applying twice changes nothing";
  }
}

// Desktop entries with their modes are the freedesktop.org form; Windows
// applies the registry plan instead (register_windows_test.cpp).
#ifndef _WIN32
TEST(Apply, RegistersTwiceAndUnregistersWithoutTheEntry) {
  // Real files from here on, so modes, missing directories and repeated runs are covered too.
  auto tmp = platform::MakeTempDir("osint-test-");
  ASSERT_TRUE(tmp);
  XdgDirs dirs{*tmp + "/data", *tmp + "/config"};
  ASSERT_TRUE(platform::MakeDirs(dirs.config_home).ok());
  // A choice the user made earlier, which must survive both registering and unregistering.
  ASSERT_TRUE(platform::WriteFileAtomic(dirs.config_home + "/mimeapps.list", AsBytes("[Default Applications]\ntext/html=b.desktop;\n")).ok());

  // The second round meets the files of the first and must neither fail nor add anything twice.
  for (int i = 0; i < 2; i++) {
    auto plan = BuildXdgPlan("/opt/k", true, dirs);
    ASSERT_TRUE(plan);
    Err e = Apply(*plan);
    ASSERT_TRUE(e.ok()) << e.Text();
  }
  // Neither the Thunar directory nor uca.xml existed before, so Apply has made both.
  auto uca = platform::ReadFile(dirs.config_home + "/Thunar/uca.xml", 4096);
  ASSERT_TRUE(uca);
  EXPECT_NE(uca->find("<unique-id>cloud.morvani.kavelo.share</unique-id>"), std::string::npos) << *uca;
  auto mode = platform::ModeOf(dirs.data_home + "/kio/servicemenus/cloud.morvani.kavelo.share.desktop");
  ASSERT_TRUE(mode);
  EXPECT_EQ(*mode, 0755u);
  auto list = platform::ReadFile(dirs.config_home + "/mimeapps.list", 4096);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, "[Default Applications]\ntext/html=b.desktop;\n"
                   "x-scheme-handler/vidiror=cloud.morvani.kavelo.desktop;\n");

  // In the second round the share files are already gone, so this also shows that removing a
  // missing file is no error.
  for (int i = 0; i < 2; i++) {
    auto plan = BuildXdgPlan("/opt/k", false, dirs);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(Apply(*plan).ok());
  }
  EXPECT_FALSE(platform::ReadFile(dirs.data_home + "/applications/cloud.morvani.kavelo.share.desktop", 4096));
  EXPECT_FALSE(platform::ReadFile(dirs.data_home + "/kio/servicemenus/cloud.morvani.kavelo.share.desktop", 4096));
  // The program's own entry stays, because the link scheme still needs its handler.
  EXPECT_TRUE(platform::ReadFile(dirs.data_home + "/applications/cloud.morvani.kavelo.desktop", 4096));
  // The file itself remains with an empty list of actions; only our element has left it.
  uca = platform::ReadFile(dirs.config_home + "/Thunar/uca.xml", 4096);
  ASSERT_TRUE(uca);
  EXPECT_EQ(uca->find("kavelo"), std::string::npos) << *uca;
  ASSERT_TRUE(platform::RemoveAll(*tmp).ok());
}
#endif

}  // namespace
}  // namespace kavelo::osint
