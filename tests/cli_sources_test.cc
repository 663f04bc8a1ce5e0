// kaidoku-repair reading addresses (through the real download, from a real
// loopback HTTP server and real files) and writing text in a code page.
// Real: the kaidoku-repair binary as a child process, the loopback server,
// files. Faked: nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/cli_runner.h"
#include "tests/support/bytes.h"
#include "tests/support/loopback_server.h"

namespace kaidoku::testing {
namespace {

// 解読 in code page 932, damaged: each byte from 0x80 up as the UTF-8 of the
// Latin-1 character with its code.
const std::string kDamaged = Hex("C2 89 C3 B0 C2 93 C3 87");

TEST(CliSourcesTest, AddressesAreDownloadedAndRepaired) {
  LoopbackServer server;
  server.Serve("/page", kDamaged);
  // Under --sections the damage after the "<HR>(" marker is expected to be repaired as well, while
  // the marker itself passes through unchanged.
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
    // Each case is a separate child run; on a wrong exit code its stderr is printed to show why.
    const CliResult r = RunCli(CliCall(c.args));
    EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    EXPECT_BYTES_EQ(c.out, r.out) << c.name;
  }
  // Checked after the loop, once the HTTP cases have reached the server. The first recorded
  // request must carry a User-Agent that starts with the program's name and a slash.
  const auto requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_TRUE(requests[0].Header("user-agent").starts_with("kaidoku-repair/"));
}

// Two ways a download can fail: nothing answering on the port that ClosedLoopbackPort gives, and a
// response that promises 100 bytes of body but sends only five.
TEST(CliSourcesTest, FailedDownloadSaysWhyAndWritesNothing) {
  LoopbackServer server;
  server.Handle("/cut", [](const HttpRequest&, HttpResponder& r) {
    r.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
  });
  TempDir dir;
  const std::string output = dir.File("out.html");
  // The output file is filled beforehand, so the test can tell an untouched file from one that was
  // truncated or replaced.
  WriteFileBytes(output, "old");
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/";
  for (const std::string& address : {closed, server.Url("/cut")}) {
    const CliResult r = RunCli(CliCall({address, "-o", output}));
    EXPECT_EQ(r.exit_code, 1) << address;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("kaidoku-repair: " + address + ": "))
        << r.err;
    // Exactly one newline: the reason is a single line, prefixed with the program name and the
    // address.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(ReadFileBytes(output), "old");
  }
}

// Error statuses fail the run even though the body is the repairable kDamaged text. This holds in
// three modes: output to stdout, text in code page 932, and output to a file.
TEST(CliSourcesTest, AnHttpErrorStatusIsAFailureAndWritesNothing) {
  LoopbackServer server;
  // Registers a handler that answers with the given status, an HTML content type and the damaged
  // body, so only the status can make the run fail.
  const auto answer = [&](const std::string& path, int status) {
    server.Handle(path, [status](const HttpRequest&, HttpResponder& r) {
      r.Send(HttpResponse(status, kDamaged, {{"Content-Type", "text/html"}}));
    });
  };
  answer("/forbidden", 403);
  answer("/gone", 410);
  answer("/broken", 500);
  // The redirect points at /unknown, which has no handler, so following it ends in the 404 that
  // the RedirectedToNotFound case expects. The message still names the address given on the
  // command line.
  server.Handle("/moved", [&](const HttpRequest&, HttpResponder& r) {
    r.Send(HttpResponse(302, "", {{"Location", server.Url("/unknown")}}));
  });
  struct Case {
    std::string name, path, status;
  };
  const Case cases[] = {
      {"NotFound", "/unknown", "HTTP 404"},
      {"Forbidden", "/forbidden", "HTTP 403"},
      {"Gone", "/gone", "HTTP 410"},
      {"ServerError", "/broken", "HTTP 500"},
      {"RedirectedToNotFound", "/moved", "HTTP 404"},
  };
  TempDir dir;
  const std::string output = dir.File("out.html");
  WriteFileBytes(output, "old");
  for (const Case& c : cases) {
    const std::string url = server.Url(c.path);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{url},
          std::vector<std::string>{"--text", "--code-page", "932", url},
          std::vector<std::string>{url, "-o", output}}) {
      const CliResult r = RunCli(CliCall(args));
      EXPECT_EQ(r.exit_code, 1) << c.name;
      EXPECT_EQ(r.out, "") << c.name;
      // The whole of stderr is compared, so the status must end the single line.
      EXPECT_EQ(r.err, "kaidoku-repair: " + url + ": " + c.status + "\n")
          << c.name;
    }
    // Checked once per case, after all three runs, since only the third names the file.
    EXPECT_EQ(ReadFileBytes(output), "old") << c.name;
  }
}

// A 301 is followed to /page, and 203 is below 400 too, so both must give the repaired bytes with
// exit code 0.
TEST(CliSourcesTest, StatusesBelow400AreRepaired) {
  LoopbackServer server;
  server.Serve("/page", kDamaged);
  server.Handle("/moved", [&](const HttpRequest&, HttpResponder& r) {
    r.Send(HttpResponse(301, "moved", {{"Location", server.Url("/page")}}));
  });
  server.Handle("/partial-info", [](const HttpRequest&, HttpResponder& r) {
    r.Send(HttpResponse(203, kDamaged, {{"Content-Type", "text/html"}}));
  });
  for (const std::string path : {"/moved", "/partial-info"}) {
    const CliResult r = RunCli(CliCall({server.Url(path)}));
    EXPECT_EQ(r.exit_code, 0) << path << ": " << r.err;
    EXPECT_BYTES_EQ(Hex("89 F0 93 C7"), r.out) << path;
  }
}

// In text mode every charset declaration in the meta tags is rewritten to UTF-8, whatever its
// spelling or case. Without --text the bytes keep their declaration.
TEST(CliSourcesTest, TextDeclaresUtf8InThePagesMetaTags) {
  const std::string head =
      "<html><head>"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; "
      "charset=Shift_JIS\">"
      "<META CHARSET=x-sjis></head><body>";
  const std::string page = head + kDamaged + "</body></html>";
  const std::string utf8_head =
      "<html><head>"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; "
      "charset=UTF-8\">"
      "<META CHARSET=UTF-8></head><body>";
  // A tag across the 256 KiB pieces in which a file is read.
  const std::string filler(256 * 1024 - 10, 'x');
  // The filler is 10 bytes short of 256 KiB. The first piece therefore ends with "<meta char" (ten
  // characters) and "set=..." starts the second, so the rewrite must see the tag across the join.
  const std::string straddling = filler + "<meta charset=\"Shift_JIS\">";
  TempDir dir;
  WriteFileBytes(dir.File("page.html"), page);
  WriteFileBytes(dir.File("straddling.html"), straddling);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {"Text",
       {"--text", "--code-page", "932", dir.File("page.html")},
       utf8_head + "解読</body></html>"},
      // Nothing follows an <HR>, so the damage stays; its last byte, 0x87,
      // takes the '<' after it as its trail byte, as Windows reads it.
      {"Sections",
       {"--sections", "--text", "--code-page=932", dir.File("page.html")},
       utf8_head + "ﾂ嘉ｰﾂ禿・/body></html>"},
      {"BytesKeepTheirDeclaration",
       {dir.File("page.html")},
       head + Hex("89 F0 93 C7") + "</body></html>"},
      {"TagAcrossPieces",
       {"--text", "--code-page", "932", dir.File("straddling.html")},
       filler + "<meta charset=\"UTF-8\">"},
  };
  for (const Case& c : cases) {
    const CliResult r = RunCli(CliCall(c.args));
    EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    // EXPECT_TRUE rather than EXPECT_EQ, so that a mismatch prints only the first 200 bytes of an
    // output that can exceed 256 KiB.
    EXPECT_TRUE(r.out == c.out) << c.name << ": " << r.out.substr(0, 200);
  }
}

TEST(CliSourcesTest, EmptyPageIsAnEmptyOutput) {
  LoopbackServer server;
  server.Serve("/empty", "");
  // A page with an empty body must still be a success, with nothing on stdout.
  const CliResult r = RunCli(CliCall({server.Url("/empty")}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

// The input comes through standard input. In MicrosoftTable, undoing the damage gives 5C 81 60 87
// 40: a backslash, then 81 60 and 87 40, which read as the fullwidth tilde and circled one of
// 932's own table. In PairSplitAtTheEnd the lone lead 89 left at the end reads as U+30FB.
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
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  // RunCli starts the child with execv, which passes on this process's environment, so the LC_ALL
  // just set decides the child's default code page.
  const CliResult japanese = RunCli(CliCall({"--text"}).WithInput(kDamaged));
  setenv("LC_ALL", "en_US.UTF-8", 1);
  const CliResult western = RunCli(CliCall({"--text"}).WithInput(Hex("C3 A9")));
  // Restored before the checks, so later tests see the original LC_ALL, or none if it was unset.
  if (old)
    setenv("LC_ALL", saved.c_str(), 1);
  else
    unsetenv("LC_ALL");
  EXPECT_EQ(japanese.out, "解読") << japanese.err;
  EXPECT_EQ(western.out, "é") << western.err;
}

}  // namespace
}  // namespace kaidoku::testing
