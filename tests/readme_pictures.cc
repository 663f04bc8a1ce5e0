// The README's pictures, taken from the real window: not a test but the tool
// that writes them (scripts/readme-pictures runs it in a Japanese locale, so
// that a repair reads code page 932). KAIDOKU_PICTURES names the directory
// that receives screenshot.png (the window at start), garbled.png (a damaged
// board page as it loads) and repaired.png (the same page after 解読 1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/code_page.h"
#include "tests/support/damage.h"
#include "tests/support/loopback_server.h"
#include "tests/window_fixture.h"

namespace kaidoku::testing {
namespace {

class ReadmePictures : public WindowTest {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("KAIDOKU_PICTURES");
    ASSERT_NE(dir, nullptr) << "KAIDOKU_PICTURES names where the pictures go";
    dir_ = dir;
    WindowTest::SetUp();
  }

  void Save(const std::string& name) {
    RunFor(500);  // the last frame drawn
    EXPECT_TRUE(SaveScreenshot(window(), dir_ + "/" + name)) << name;
  }

  std::string dir_;
};

TEST_F(ReadmePictures, WindowAtStart) { Save("screenshot.png"); }

TEST_F(ReadmePictures, GarbledPageAndRepaired) {
  ASSERT_EQ(GetACP(), 932) << "run with LC_ALL=ja_JP.UTF-8";
  LoopbackServer server;
  server.Serve(
      "/board",
      Damage(Cp932("<html><head><title>Q&amp;A</title></head><body>"
                   "<h3>質問: 文字化けしたページを読むには？</h3>"
                   "<p>掲示板のページが「縺ゅ≠」のように化けて読めません。</p>"
                   "<HR><h3>回答 1</h3><p>「解読 1」を押すと、ページ全体が元の"
                   "日本語に戻ります。</p><HR><h3>回答 2</h3><p>化けた部分だけ"
                   "を直したいときは「解読 2」を使ってください。</p>"
                   "</body></html>")),
      "text/html; charset=UTF-8");
  ASSERT_TRUE(OpenThroughButton1(server.Url("/board")));
  Save("garbled.png");
  const GtkAllocation button = AllocationOf(form().Button2.Handle());
  MouseClick(form().Button2.Handle(), 1, button.width / 2.0,
             button.height / 2.0);
  ASSERT_TRUE(form().RepairRunning()) << "the click reached no button";
  ASSERT_TRUE(RunUntil([&] { return !form().RepairRunning(); }));
  ASSERT_NE(RunJavaScriptAndWait("document.body.textContent").find("質問"),
            std::string::npos);
  Save("repaired.png");
}

}  // namespace
}  // namespace kaidoku::testing
