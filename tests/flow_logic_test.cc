// The repair flow's logic over a browser that answers when the test says so:
// the order of its steps, one repair at a time, a page left meanwhile, errors
// and a flow destroyed while it waits. Real: the download over libcurl from
// a loopback HTTP server, the transforms, the code page 932 conversion.
// Faked: the browser (its document, cookie lookup and body replacement).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/repair_flow.h"
#include "repair/byte_transforms.h"
#include "tests/support/bytes.h"
#include "tests/support/loopback_server.h"

namespace kaidoku::testing {
namespace {

using Done = std::function<void(std::string)>;

// Holds every answer back until the test gives it, and runs it the way the
// browser does: an exception from the answer goes to the error box, here a
// list of messages.
class FakeBrowser {
 public:
  bool has_document = true;
  std::string location;
  std::string user_agent = "FakeBrowser/1.0 (kaidoku test)";

  struct CookieLookup {
    std::string url;
    std::function<void(std::vector<UrlCookie>)> done;
  };
  struct BodyWrite {
    std::string text_utf8;
    Done done;
  };
  std::vector<CookieLookup> cookie_lookups;
  std::vector<BodyWrite> body_writes;
  std::vector<std::string> error_boxes;

  bool HasDocument() const { return has_document; }
  std::string LocationURL() const { return location; }
  std::string UserAgent() const { return user_agent; }
  void CookiesFor(const std::string& url,
                  std::function<void(std::vector<UrlCookie>)> done) {
    cookie_lookups.push_back({url, std::move(done)});
  }
  using PreparedBody = std::string;
  static std::string PrepareBody(std::string_view text_utf8) {
    return std::string(text_utf8);
  }
  void SetBodyInnerHtml(std::string text_utf8, Done done) {
    body_writes.push_back({std::move(text_utf8), std::move(done)});
  }
  // The work off the loop runs at once and answers at once, unless the test
  // holds it back to answer with FinishOffLoop.
  bool hold_off_loop = false;
  struct OffLoop {
    std::function<void()> work, done;
  };
  std::vector<OffLoop> off_loop;
  void RunOffLoop(std::function<void()> work, std::function<void()> done) {
    if (!hold_off_loop) {
      work();
      Answer([&](const std::string&) { done(); }, "");
      return;
    }
    off_loop.push_back({std::move(work), std::move(done)});
  }
  void FinishOffLoop(std::size_t index = 0) {
    off_loop.at(index).work();
    Answer([&](const std::string&) { off_loop.at(index).done(); }, "");
  }

  // Cookies for the whole of the loopback host: "a=1; b=2".
  void AnswerCookies(const std::string& header, std::size_t index = 0) {
    std::vector<UrlCookie> cookies;
    std::size_t at = 0;
    while (at < header.size()) {
      std::size_t end = header.find("; ", at);
      if (end == std::string::npos) end = header.size();
      const std::string pair = header.substr(at, end - at);
      const std::size_t equals = pair.find('=');
      cookies.push_back({pair.substr(0, equals), pair.substr(equals + 1),
                         "127.0.0.1", "/", false});
      at = end + 2;
    }
    Answer([&](const std::string&) { cookie_lookups.at(index).done(cookies); },
           "");
  }
  void AnswerBody(const std::string& error = "", std::size_t index = 0) {
    Answer(body_writes.at(index).done, error);
  }

 private:
  void Answer(const Done& done, const std::string& value) {
    try {
      done(value);
    } catch (const std::exception& error) {
      error_boxes.push_back(error.what());
    }
  }
};

constexpr int kShiftJis = 932;

class RepairFlowTest : public ::testing::Test {
 protected:
  void SetUp() override { browser_.location = server_.Url("/board"); }

  LoopbackServer server_;
  FakeBrowser browser_;
  std::optional<RepairFlow<FakeBrowser>> flow_{std::in_place, browser_,
                                               kShiftJis};
};

TEST_F(RepairFlowTest, WithoutADocumentNothingHappens) {
  server_.Serve("/board", "x");
  browser_.has_document = false;
  flow_->Start(RepairWholePage);
  EXPECT_FALSE(flow_->Running());
  EXPECT_TRUE(browser_.cookie_lookups.empty());
  EXPECT_TRUE(browser_.body_writes.empty());
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(RepairFlowTest, StepsRunInOrderWithTheBrowsersAgentAndCookies) {
  server_.Serve("/board", Hex("C2 89 C3 B0 C2 93 C3 87"));
  flow_->Start(RepairWholePage);
  EXPECT_TRUE(flow_->Running());
  ASSERT_EQ(browser_.cookie_lookups.size(), 1u);
  EXPECT_EQ(browser_.cookie_lookups[0].url, server_.Url("/board"));
  EXPECT_EQ(server_.RequestCount(), 0u) << "no download before the cookies";

  browser_.AnswerCookies("session=abc; lang=ja");
  ASSERT_EQ(server_.RequestCount(), 1u);
  const HttpRequest request = server_.Requests()[0];
  EXPECT_EQ(request.target, "/board");
  EXPECT_EQ(request.Header("user-agent"), browser_.user_agent);
  EXPECT_EQ(request.Header("cookie"), "session=abc; lang=ja");
  ASSERT_EQ(browser_.body_writes.size(), 1u);
  EXPECT_EQ(browser_.body_writes[0].text_utf8, "解読");
  EXPECT_TRUE(flow_->Running()) << "until the body is replaced";

  browser_.AnswerBody();
  EXPECT_FALSE(flow_->Running());
  EXPECT_TRUE(browser_.error_boxes.empty());
}

TEST_F(RepairFlowTest, NoCookiesSendsNoCookieHeader) {
  server_.Serve("/board", "plain");
  flow_->Start(RepairWholePage);
  browser_.AnswerCookies("");
  ASSERT_EQ(server_.RequestCount(), 1u);
  EXPECT_EQ(server_.Requests()[0].headers.count("cookie"), 0u);
  ASSERT_EQ(browser_.body_writes.size(), 1u);
  EXPECT_EQ(browser_.body_writes[0].text_utf8, "plain");
}

struct TextCase {
  const char* name;
  const char* page_hex;
  ByteString (*transform)(std::string_view);
  const char* text_utf8;
  std::size_t text_size;  // the text may hold zero characters
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class RepairedTextTest : public RepairFlowTest,
                         public ::testing::WithParamInterface<TextCase> {};

TEST_P(RepairedTextTest, TheBodyGetsThePageRepairedAndReadIn932) {
  const TextCase& c = GetParam();
  server_.Serve("/board", Hex(c.page_hex));
  flow_->Start(c.transform);
  browser_.AnswerCookies("");
  ASSERT_EQ(browser_.body_writes.size(), 1u);
  EXPECT_BYTES_EQ(std::string_view(c.text_utf8, c.text_size),
                  browser_.body_writes[0].text_utf8);
}

#define TEXT(s) s, sizeof(s) - 1

INSTANTIATE_TEST_SUITE_P(
    Pages, RepairedTextTest,
    ::testing::Values(
        TextCase{"WholePageFoldsThePairs", "C2 89 C3 B0 C2 93 C3 87",
                 RepairWholePage, TEXT("解読")},
        TextCase{"WholePageZeroBytesBecomeSpaces", "41 00 C3 C0 42",
                 RepairWholePage, TEXT("A  B")},
        TextCase{"WholePageWithoutHighBytesIsTheSame",
                 "3C 62 3E 61 3C 2F 62 3E", RepairWholePage, TEXT("<b>a</b>")},
        TextCase{"SectionsRepairOnlyTheGarbledOne",
                 "C2 3C 48 52 3E 28 C2 89 C3 B0 29 3C 48 52 3E 95 B6",
                 RepairGarbledSections, TEXT("ﾂ<HR>(解)<HR>文")},
        TextCase{"SectionsKeepTheZeroFromC3C0AndWhatFollows",
                 "3C 48 52 3E 28 C2 89 C3 B0 C3 C0 41", RepairGarbledSections,
                 TEXT("<HR>(解\0A")},
        TextCase{"AnEmptyPageGivesAnEmptyBody", "", RepairWholePage, TEXT("")}),
    [](const auto& info) { return std::string(info.param.name); });

#undef TEXT

TEST_F(RepairFlowTest, AFailedDownloadEmptiesTheBodyWithoutAnError) {
  server_.Handle("/board", [](const HttpRequest&, HttpResponder& r) {
    // Promises more than it sends: a body cut short.
    r.Send(
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n"
        "Connection: close\r\n\r\nshort");
  });
  flow_->Start(RepairWholePage);
  browser_.AnswerCookies("");
  EXPECT_EQ(server_.RequestCount(), 1u);
  ASSERT_EQ(browser_.body_writes.size(), 1u);
  EXPECT_EQ(browser_.body_writes[0].text_utf8, "");
  browser_.AnswerBody();
  EXPECT_TRUE(browser_.error_boxes.empty());
  EXPECT_FALSE(flow_->Running());
}

TEST_F(RepairFlowTest, ASecondStartWhileOneRunsIsIgnoredInEitherWait) {
  server_.Serve("/board", "page");
  flow_->Start(RepairWholePage);
  flow_->Start(RepairGarbledSections);  // waiting for the cookies
  EXPECT_EQ(browser_.cookie_lookups.size(), 1u);
  browser_.AnswerCookies("");
  flow_->Start(RepairWholePage);  // waiting for the script
  EXPECT_EQ(browser_.cookie_lookups.size(), 1u);
  EXPECT_EQ(server_.RequestCount(), 1u);
  EXPECT_EQ(browser_.body_writes.size(), 1u);
  browser_.AnswerBody();

  // Once it has ended, the next click repairs again.
  flow_->Start(RepairWholePage);
  EXPECT_EQ(browser_.cookie_lookups.size(), 2u);
  browser_.AnswerCookies("", 1);
  EXPECT_EQ(server_.RequestCount(), 2u);
  ASSERT_EQ(browser_.body_writes.size(), 2u);
  EXPECT_EQ(browser_.body_writes[1].text_utf8,
            browser_.body_writes[0].text_utf8);
}

struct LeftCase {
  const char* name;
  std::function<void(FakeBrowser&)> leave;
};

void PrintTo(const LeftCase& c, std::ostream* os) { *os << c.name; }

class PageLeftTest : public RepairFlowTest,
                     public ::testing::WithParamInterface<LeftCase> {};

TEST_P(PageLeftTest, ARepairWhosePageWasLeftIsDropped) {
  server_.Serve("/board", "old page");
  flow_->Start(RepairWholePage);
  GetParam().leave(browser_);
  browser_.AnswerCookies("");
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_TRUE(browser_.body_writes.empty());
  EXPECT_TRUE(browser_.error_boxes.empty());
  EXPECT_FALSE(flow_->Running()) << "the next click repairs again";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PageLeftTest,
    ::testing::Values(LeftCase{"AnotherAddress",
                               [](FakeBrowser& b) { b.location += "?next"; }},
                      LeftCase{"NoDocumentAnyMore",
                               [](FakeBrowser& b) {
                                 b.has_document = false;
                                 b.location = "";
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RepairFlowTest, AScriptFailureGoesToTheErrorBoxAndEndsTheRepair) {
  server_.Serve("/board", "page");
  flow_->Start(RepairWholePage);
  browser_.AnswerCookies("");
  browser_.AnswerBody("TypeError: blocked by the page");
  ASSERT_EQ(browser_.error_boxes.size(), 1u);
  EXPECT_EQ(browser_.error_boxes[0], "TypeError: blocked by the page");
  EXPECT_FALSE(flow_->Running());
}

TEST_F(RepairFlowTest, LackOfMemoryInTheCookieAnswerGoesToTheErrorBox) {
  server_.Serve("/board", "page");
  flow_->Start([](std::string_view) -> ByteString { throw std::bad_alloc(); });
  browser_.AnswerCookies("");
  ASSERT_EQ(browser_.error_boxes.size(), 1u);
  EXPECT_EQ(browser_.error_boxes[0], std::bad_alloc().what());
  EXPECT_TRUE(browser_.body_writes.empty()) << "the page stays as it was";
  EXPECT_FALSE(flow_->Running());
  flow_->Start(RepairWholePage);
  EXPECT_EQ(browser_.cookie_lookups.size(), 2u);
}

TEST_F(RepairFlowTest, AnswersAfterTheFlowIsGoneDoNothing) {
  server_.Serve("/board", "page");
  // Gone while waiting for the cookies.
  flow_->Start(RepairWholePage);
  flow_.reset();
  browser_.AnswerCookies("");
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_TRUE(browser_.body_writes.empty());

  // Gone while waiting for the script, failing or not.
  for (const char* error : {"", "TypeError: gone"}) {
    flow_.emplace(browser_, kShiftJis);
    flow_->Start(RepairWholePage);
    browser_.AnswerCookies("", browser_.cookie_lookups.size() - 1);
    ASSERT_FALSE(browser_.body_writes.empty());
    flow_.reset();
    browser_.AnswerBody(error, browser_.body_writes.size() - 1);
  }
  EXPECT_TRUE(browser_.error_boxes.empty());
}

}  // namespace
}  // namespace kaidoku::testing
