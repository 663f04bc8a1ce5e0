// kaidoku-repair reading addresses (through the real download, from a real
// loopback HTTP server and real files) and writing text in a code page.
// Nothing is faked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/cli_runner.h"
#include "tests/support/bytes.h"
#include "tests/support/loopback_server.h"

namespace kaidoku::testing {
namespace {

// 解読 damaged, then the same in a section behind <HR>.
const std::string kDamaged = Hex("C2 89 C3 B0 C2 93 C3 87");

TEST(CliSourcesTest, AddressesAreDownloadedAndRepaired) {
  LoopbackServer server;
  server.Serve("/page", kDamaged);
  server.Serve("/sections", "<HR>(" + kDamaged);
  TempDir dir;
  WriteFileBytes(dir.File("page.html"), kDamaged);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {"Http", {server.Url("/page")}, Hex("89 F0 93 C7")},
      {"HttpSections",
       {"--sections", server.Url("/sections")},
       "<HR>(" + Hex("89 F0 93 C7")},
      {"File", {"file://" + dir.File("page.html")}, Hex("89 F0 93 C7")},
      {"UpperCaseScheme",
       {"HTTP://127.0.0.1:" + std::to_string(server.port()) + "/page"},
       Hex("89 F0 93 C7")},
  };
  for (const Case& c : cases) {
    const CliResult r = RunCli(CliCall(c.args));
    EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    EXPECT_BYTES_EQ(c.out, r.out) << c.name;
  }
  const auto requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_TRUE(requests[0].Header("user-agent").starts_with("kaidoku-repair/"));
}

TEST(CliSourcesTest, FailedDownloadSaysWhyAndWritesNothing) {
  LoopbackServer server;
  server.Handle("/cut", [](const HttpRequest&, HttpResponder& r) {
    r.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
  });
  TempDir dir;
  const std::string output = dir.File("out.html");
  WriteFileBytes(output, "old");
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/";
  for (const std::string& address : {closed, server.Url("/cut")}) {
    const CliResult r = RunCli(CliCall({address, "-o", output}));
    EXPECT_EQ(r.exit_code, 1) << address;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("kaidoku-repair: " + address + ": "))
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(ReadFileBytes(output), "old");
  }
}

TEST(CliSourcesTest, EmptyPageIsAnEmptyOutput) {
  LoopbackServer server;
  server.Serve("/empty", "");
  const CliResult r = RunCli(CliCall({server.Url("/empty")}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(CliSourcesTest, TextIsReadInTheCodePage) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string in, out;
  };
  const Case cases[] = {
      {"ShiftJis", {"--text", "--code-page", "932"}, kDamaged, "解読"},
      {"MicrosoftTable",
       {"--text", "--code-page=932"},
       Hex("5C C2 81 60 C2 87 40"),
       "\\～①"},
      {"Latin1", {"--text", "--code-page", "1252"}, Hex("C3 A9 C2 80"), "é€"},
      {"SectionsKeepUntouchedBytes",
       {"--sections", "--text", "--code-page", "932"},
       "<HR>" + kDamaged,
       "<HR>ﾂ嘉ｰﾂ禿・"},
      {"PairSplitAtTheEnd",
       {"--text", "--code-page", "932"},
       Hex("C2 89"),
       "・"},
  };
  for (const Case& c : cases) {
    const CliResult r = RunCli(CliCall(c.args).WithInput(c.in));
    EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name << ": " << ToHex(r.out);
  }
}

TEST(CliSourcesTest, TextDefaultsToTheLocalesCodePage) {
  // The child inherits the environment: a Japanese locale means code page
  // 932, whether or not that locale is installed here.
  const char* old = std::getenv("LC_ALL");
  const std::string saved = old ? old : "";
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  const CliResult japanese = RunCli(CliCall({"--text"}).WithInput(kDamaged));
  setenv("LC_ALL", "en_US.UTF-8", 1);
  const CliResult western = RunCli(CliCall({"--text"}).WithInput(Hex("C3 A9")));
  if (old)
    setenv("LC_ALL", saved.c_str(), 1);
  else
    unsetenv("LC_ALL");
  EXPECT_EQ(japanese.out, "解読") << japanese.err;
  EXPECT_EQ(western.out, "é") << western.err;
}

}  // namespace
}  // namespace kaidoku::testing
