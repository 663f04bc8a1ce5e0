// The repair flow's logic over a browser that answers when the test says so:
// the order of its steps, one repair at a time, a page left meanwhile, errors
// and a flow destroyed while it waits. Real: the download over libcurl from
// a loopback HTTP server, the transforms, the code page 932 conversion.
// Faked: the browser (its document, cookie lookup and body replacement).
#include <gtest/gtest.h>

#include <chrono>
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
#include "platform/code_page.h"
#include "repair/byte_transforms.h"
#include "tests/support/bytes.h"
#include "tests/support/damage.h"
#include "tests/support/gzip.h"
#include "tests/support/loopback_server.h"
#include "tests/support/starved_stream.h"
#include "tests/support/watched_new.h"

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
  static std::string PrepareBody(std::string text_utf8) { return text_utf8; }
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
  flow_->Start(WholePageTransform);
  EXPECT_FALSE(flow_->Running());
  EXPECT_TRUE(browser_.cookie_lookups.empty());
  EXPECT_TRUE(browser_.body_writes.empty());
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(RepairFlowTest, StepsRunInOrderWithTheBrowsersAgentAndCookies) {
  server_.Serve("/board", Hex("C2 89 C3 B0 C2 93 C3 87"));
  flow_->Start(WholePageTransform);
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
  flow_->Start(WholePageTransform);
  browser_.AnswerCookies("");
  ASSERT_EQ(server_.RequestCount(), 1u);
  EXPECT_EQ(server_.Requests()[0].headers.count("cookie"), 0u);
  ASSERT_EQ(browser_.body_writes.size(), 1u);
  EXPECT_EQ(browser_.body_writes[0].text_utf8, "plain");
}

struct TextCase {
  const char* name;
  const char* page_hex;
  std::unique_ptr<RepairStream> (*transform)();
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
                 WholePageTransform, TEXT("解読")},
        TextCase{"WholePageZeroBytesBecomeSpaces", "41 00 C3 C0 42",
                 WholePageTransform, TEXT("A  B")},
        TextCase{"WholePageWithoutHighBytesIsTheSame",
                 "3C 62 3E 61 3C 2F 62 3E", WholePageTransform,
                 TEXT("<b>a</b>")},
        TextCase{"SectionsRepairOnlyTheGarbledOne",
                 "C2 3C 48 52 3E 28 C2 89 C3 B0 29 3C 48 52 3E 95 B6",
                 SectionTransform, TEXT("ﾂ<HR>(解)<HR>文")},
        TextCase{"SectionsKeepTheZeroFromC3C0AndWhatFollows",
                 "3C 48 52 3E 28 C2 89 C3 B0 C3 C0 41", SectionTransform,
                 TEXT("<HR>(解\0A")},
        TextCase{"AnEmptyPageGivesAnEmptyBody", "", WholePageTransform,
                 TEXT("")}),
    [](const auto& info) { return std::string(info.param.name); });

#undef TEXT

// The page is read piece by piece as it arrives (the download hands on at
// most 256 KiB at a time): pairs, lead bytes and sections cut by the pieces
// come out as the whole page's transform and reading make them.
TEST(DownloadRepairedTextTest, APageInManyPiecesReadsAsTheWholePage) {
  std::string page = "<html><body>";
  for (int post = 0; page.size() < (3u << 20); ++post) {
    page +=
        "<HR>(" + Damage("\x89\xF0\x93\xC7 \x95\xB6\x8E\x9A\x89\xBB\x82\xAF");
    page += post % 3 ? ") fine text\n" : std::string(") \x00 zero\n", 9);
  }
  page += "</body></html>";
  struct Case {
    std::string_view name;
    ByteTransform transform;
    ByteString (*whole)(std::string_view);
  };
  const Case cases[] = {{"WholePage", WholePageTransform, RepairWholePage},
                        {"Sections", SectionTransform, RepairGarbledSections}};
  for (const bool gzip : {false, true}) {
    LoopbackServer server;
    server.Serve("/board", page);
    server.Handle("/packed", [&](const HttpRequest&, HttpResponder& r) {
      r.Send(HttpResponse(200, Gzip(page), {{"Content-Encoding", "gzip"}}));
    });
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (gzip ? " gzip" : ""));
      const RepairedText repaired = DownloadRepairedTextWithOutcome(
          server.Url(gzip ? "/packed" : "/board"), {}, c.transform, kShiftJis);
      EXPECT_TRUE(repaired.outcome.error_utf8.empty())
          << repaired.outcome.error_utf8;
      EXPECT_TRUE(repaired.outcome.repaired);
      EXPECT_BYTES_EQ(AnsiToUtf8(c.whole(page), kShiftJis), repaired.text_utf8);
    }
  }
}

// A repair's download stops as soon as the page, unpacked, passes the
// limit, and keeps nothing of it; what it holds meanwhile stays near the
// limit's size, not the page's.
TEST(DownloadRepairedTextTest, APagePastTheLimitIsGivenUpAsItArrives) {
  constexpr std::int64_t kLimit = 1 << 20;
  struct Case {
    std::string_view name;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool too_large;
  };
  const std::vector<Case> cases = {
      {"AtTheLimit", std::string(kLimit, 'a'), {}, false},
      {"OnePast", std::string(kLimit + 1, 'a'), {}, true},
      {"ABombOfSixtyFourMiB",
       GzipBomb(64),
       {{"Content-Encoding", "gzip"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    // Sent without an end: a download that did not stop at the limit would
    // wait for the stall limit and fail on that instead.
    server.Handle("/page", [&c](const HttpRequest&, HttpResponder& r) {
      std::string head = "HTTP/1.1 200 OK\r\n";
      for (const auto& [name, value] : c.headers) {
        head += name + ": " + value + "\r\n";
      }
      head += "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n";
      r.Send(head + c.body);
      r.Stall();
    });
    UrlRequest request;
    request.max_body_bytes = kLimit;
    request.stall_limit = std::chrono::seconds(60);
    request.deadline = std::chrono::seconds(c.too_large ? 60 : 2);
    g_largest_new = 0;
    const RepairedText repaired = DownloadRepairedTextWithOutcome(
        server.Url("/page"), request, WholePageTransform, kShiftJis);
    EXPECT_EQ(repaired.outcome.too_large, c.too_large);
    if (c.too_large) {
      EXPECT_EQ(repaired.outcome.error_utf8,
                "page larger than 1048576 bytes abandoned");
      EXPECT_EQ(repaired.text_utf8, "");
      EXPECT_LE(g_largest_new.load(), std::size_t{4} * kLimit);
    }
  }
}

TEST_F(RepairFlowTest, AFailedDownloadEmptiesTheBodyWithoutAnError) {
  server_.Handle("/board", [](const HttpRequest&, HttpResponder& r) {
    // Promises more than it sends: a body cut short.
    r.Send(
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n"
        "Connection: close\r\n\r\nshort");
  });
  flow_->Start(WholePageTransform);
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
  flow_->Start(WholePageTransform);
  flow_->Start(SectionTransform);  // waiting for the cookies
  EXPECT_EQ(browser_.cookie_lookups.size(), 1u);
  browser_.AnswerCookies("");
  flow_->Start(WholePageTransform);  // waiting for the script
  EXPECT_EQ(browser_.cookie_lookups.size(), 1u);
  EXPECT_EQ(server_.RequestCount(), 1u);
  EXPECT_EQ(browser_.body_writes.size(), 1u);
  browser_.AnswerBody();

  // Once it has ended, the next click repairs again.
  flow_->Start(WholePageTransform);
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
  flow_->Start(WholePageTransform);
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
  flow_->Start(WholePageTransform);
  browser_.AnswerCookies("");
  browser_.AnswerBody("TypeError: blocked by the page");
  ASSERT_EQ(browser_.error_boxes.size(), 1u);
  EXPECT_EQ(browser_.error_boxes[0], "TypeError: blocked by the page");
  EXPECT_FALSE(flow_->Running());
}

TEST_F(RepairFlowTest, LackOfMemoryInTheCookieAnswerGoesToTheErrorBox) {
  server_.Serve("/board", "page");
  flow_->Start(StarvedTransform);
  browser_.AnswerCookies("");
  ASSERT_EQ(browser_.error_boxes.size(), 1u);
  EXPECT_EQ(browser_.error_boxes[0], std::bad_alloc().what());
  EXPECT_TRUE(browser_.body_writes.empty()) << "the page stays as it was";
  EXPECT_FALSE(flow_->Running());
  flow_->Start(WholePageTransform);
  EXPECT_EQ(browser_.cookie_lookups.size(), 2u);
}

TEST_F(RepairFlowTest, AnswersAfterTheFlowIsGoneDoNothing) {
  server_.Serve("/board", "page");
  // Gone while waiting for the cookies.
  flow_->Start(WholePageTransform);
  flow_.reset();
  browser_.AnswerCookies("");
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_TRUE(browser_.body_writes.empty());

  // Gone while waiting for the script, failing or not.
  for (const char* error : {"", "TypeError: gone"}) {
    flow_.emplace(browser_, kShiftJis);
    flow_->Start(WholePageTransform);
    browser_.AnswerCookies("", browser_.cookie_lookups.size() - 1);
    ASSERT_FALSE(browser_.body_writes.empty());
    flow_.reset();
    browser_.AnswerBody(error, browser_.body_writes.size() - 1);
  }
  EXPECT_TRUE(browser_.error_boxes.empty());
}

}  // namespace
}  // namespace kaidoku::testing
