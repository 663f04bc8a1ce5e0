// A page that kaidoku-repair --text saved, shown in the real WebKit view: its
// charset declaration now says UTF-8, so the browser shows the repaired
// Japanese text. Real: kaidoku-repair run as a child process, TForm1 and the
// WebKit view on Xvfb, a loopback HTTP server, files. Faked: nothing.
#include <gtest/gtest.h>

#include <string>

#include "tests/cli_runner.h"
#include "tests/support/bytes.h"
#include "tests/support/loopback_server.h"
#include "tests/window_fixture.h"

namespace kaidoku::testing {
namespace {

using SavedPageTest = WindowTest;

// 解読 damaged, in a page that declares Shift_JIS both ways.
std::string DamagedPage(std::string_view declaration) {
  return "<html><head>" + std::string(declaration) +
         "<title>t</title></head><body><p id=\"p\">" +
         Hex("C2 89 C3 B0 C2 93 C3 87") + "</p></body></html>";
}

TEST_F(SavedPageTest, TextOutputShowsTheRepairedTextInTheBrowser) {
  struct Case {
    std::string name, declaration;
  };
  const Case cases[] = {
      {"MetaCharset", "<meta charset=\"Shift_JIS\">"},
      {"HttpEquiv",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; "
       "charset=Shift_JIS\">"},
  };
  TempDir dir;
  LoopbackServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.File(c.name + "-in.html");
    const std::string saved = dir.File(c.name + ".html");
    WriteFileBytes(in, DamagedPage(c.declaration));
    const CliResult r =
        RunCli(CliCall({"--text", "--code-page", "932", in, "-o", saved}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Opened from the disk, and from a server that names no charset.
    server.Serve("/" + c.name, ReadFileBytes(saved), "text/html");
    for (const std::string& address :
         {"file://" + saved, server.Url("/" + c.name)}) {
      SCOPED_TRACE(address);
      ASSERT_TRUE(OpenThroughButton1(address));
      EXPECT_EQ(RunJavaScriptAndWait("document.characterSet"), "UTF-8");
      EXPECT_EQ(
          RunJavaScriptAndWait("document.getElementById('p').textContent"),
          "解読");
    }
  }
}

// Without the new declaration the same UTF-8 text would be read as Shift_JIS
// again: what the test above would see if the rewrite were missing.
TEST_F(SavedPageTest, TheOldDeclarationWouldGarbleTheSavedText) {
  TempDir dir;
  const std::string page = dir.File("old-declaration.html");
  WriteFileBytes(page,
                 "<html><head><meta charset=\"Shift_JIS\"></head><body>"
                 "<p id=\"p\">解読</p></body></html>");
  ASSERT_TRUE(OpenThroughButton1("file://" + page));
  EXPECT_EQ(RunJavaScriptAndWait("document.characterSet"), "Shift_JIS");
  EXPECT_NE(RunJavaScriptAndWait("document.getElementById('p').textContent"),
            "解読");
}

}  // namespace
}  // namespace kaidoku::testing
