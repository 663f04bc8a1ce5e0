// The repair flows' logic over a browser that answers when the test says so:
// the order of their steps, one repair at a time between 解読 1 / 解読 2 and
// the automatic repair, a page left meanwhile, Esc and a new load, errors and
// a flow destroyed while it waits; and the bubble's texts for real pages.
// Real: the download over libcurl from a loopback HTTP server, the
// transforms, the code page conversion, the diagnosis. Faked: the browser
// (its document, cookie lookup, the bytes it received, body replacement).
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

#include "app/auto_repair_flow.h"
#include "app/repair_flow.h"
#include "app/repair_messages.h"
#include "app/repair_turn.h"
#include "platform/code_page.h"
#include "repair/byte_transforms.h"
#include "tests/support/bytes.h"
#include "tests/support/damage.h"
#include "tests/support/gzip.h"
#include "tests/support/iconv.h"
#include "tests/support/loopback_server.h"
#include "tests/support/mojibake.h"
#include "tests/support/sentences.h"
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
  // HasDocument reports this flag. The test clears it to make Start do nothing, or to stand for a
  // page that went away while a repair waited.
  bool has_document = true;
  // LocationURL returns this address. The repair flow looks its cookies up for it, and changing it
  // between steps stands for the user having moved to another page, which makes the flow drop its
  // run.
  std::string location;
  // The repair flow's download sends this as its User-Agent header, as the test of the steps'
  // order checks.
  std::string user_agent = "FakeBrowser/1.0 (kaidoku test)";

  // A cookie request the flow made and the test has not answered yet; AnswerCookies later calls
  // `done` with cookies built from a header-style string.
  struct CookieLookup {
    std::string url;
    std::function<void(std::vector<UrlCookie>)> done;
  };
  // A page write waiting for the page script's result: `done` gets an empty string on success or
  // the script's error text, which the flow turns into an exception that Answer collects.
  struct BodyWrite {
    std::string text_utf8;
    Done done;
  };
  // Each list keeps its entries in call order and is never shortened by answering, so the index
  // arguments of the Answer methods stay valid for the whole test.
  std::vector<CookieLookup> cookie_lookups;
  std::vector<BodyWrite> body_writes;
  std::vector<std::string> error_boxes;

  bool HasDocument() const { return has_document; }
  std::string LocationURL() const { return location; }
  std::string UserAgent() const { return user_agent; }
  // Only records the request, so nothing reaches the flow until the test chooses to call
  // AnswerCookies.
  void CookiesFor(const std::string& url,
                  std::function<void(std::vector<UrlCookie>)> done) {
    cookie_lookups.push_back({url, std::move(done)});
  }
  using PreparedBody = std::string;
  // Hands the text on unchanged; PreparedBody is plain text here, so SetBodyInnerHtml receives the
  // same string the flow built.
  static std::string PrepareBody(std::string text_utf8) { return text_utf8; }
  // Recorded for AnswerBody; the text is kept so tests can compare what would have replaced the
  // body.
  void SetBodyInnerHtml(std::string text_utf8, Done done) {
    body_writes.push_back({std::move(text_utf8), std::move(done)});
  }
  // The automatic repair's side: the bytes the view received, and the whole
  // page's text for its title and body.
  std::vector<std::function<void(ShownPage)>> page_reads;
  // Writes of a whole page's title and body made by the automatic repair, answered with
  // AnswerPageWrite.
  std::vector<BodyWrite> page_writes;
  // Recorded and left waiting, so a test can drop the run before the read is answered.
  void ReadShownPage(std::function<void(ShownPage)> done) {
    page_reads.push_back(std::move(done));
  }
  void SetTitleAndBody(std::string text_utf8, Done done) {
    page_writes.push_back({std::move(text_utf8), std::move(done)});
  }
  // Calls the waiting read at `index` through Answer, so an exception from the flow's callback
  // lands in error_boxes as it would in the browser; the string argument is unused and `page` is
  // moved in.
  void AnswerPageRead(ShownPage page, std::size_t index = 0) {
    Answer([&](const std::string&) { page_reads.at(index)(std::move(page)); },
           "");
  }
  // An empty `error` means the write succeeded; any other text is the script's failure and is
  // expected to come back as an error box.
  void AnswerPageWrite(const std::string& error = "", std::size_t index = 0) {
    Answer(page_writes.at(index).done, error);
  }
  // The work off the loop runs at once and answers at once, unless the test
  // holds it back to answer with FinishOffLoop.
  bool hold_off_loop = false;
  // Work held back from running off the loop, and the callback that follows it on the loop.
  struct OffLoop {
    std::function<void()> work, done;
  };
  std::vector<OffLoop> off_loop;
  // Unheld, the work runs at once and its callback follows through Answer, so a whole download or
  // diagnosis finishes inside the call that started it, for example inside AnswerCookies. Held,
  // both are only stored.
  void RunOffLoop(std::function<void()> work, std::function<void()> done) {
    if (!hold_off_loop) {
      work();
      Answer([&](const std::string&) { done(); }, "");
      return;
    }
    off_loop.push_back({std::move(work), std::move(done)});
  }
  // Runs the stored work, then its callback through Answer. Entries are not removed, so a second
  // held piece of work stays at index 1 even after index 0 has finished.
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
  // Answers the body write at `index`; with a non-empty `error`, the flow's callback is expected
  // to throw, which puts the text into error_boxes.
  void AnswerBody(const std::string& error = "", std::size_t index = 0) {
    Answer(body_writes.at(index).done, error);
  }

 private:
  // Catches only std::exception and records its what() text, the way the browser shows errors in
  // its error box; the flow's state after the throw is what the error tests check.
  void Answer(const Done& done, const std::string& value) {
    try {
      done(value);
    } catch (const std::exception& error) {
      error_boxes.push_back(error.what());
    }
  }
};

// The code page the repair flows read repaired bytes in; 932 is the Japanese one, so Japanese text
// comes out of the conversion.
constexpr int kShiftJis = 932;

// The flow is held in an optional so tests can destroy it while the fake still holds its
// callbacks, and build a new one on the same browser.
class RepairFlowTest : public ::testing::Test {
 protected:
  // Points the browser at the loopback server's /board, so the flow's download reaches the page
  // the test serves and the address check between steps sees the same URL.
  void SetUp() override { browser_.location = server_.Url("/board"); }

  LoopbackServer server_;
  FakeBrowser browser_;
  // Declared last, so it is destroyed before the browser and server it refers to.
  std::optional<RepairFlow<FakeBrowser>> flow_{std::in_place, browser_,
                                               kShiftJis};
};

// Without a document, Start returns before doing anything: no cookie lookup, no request, no write,
// and Running stays false.
TEST_F(RepairFlowTest, WithoutADocumentNothingHappens) {
  server_.Serve("/board", "x");
  browser_.has_document = false;
  flow_->Start(WholePageTransform);
  EXPECT_FALSE(flow_->Running());
  EXPECT_TRUE(browser_.cookie_lookups.empty());
  EXPECT_TRUE(browser_.body_writes.empty());
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// Checks the strict order: cookie lookup first, download only once the cookies are answered, then
// the body write. Because off-loop work is not held, the download runs inside AnswerCookies.
TEST_F(RepairFlowTest, StepsRunInOrderWithTheBrowsersAgentAndCookies) {
  server_.Serve("/board", Hex("C2 89 C3 B0 C2 93 C3 87"));
  flow_->Start(WholePageTransform);
  EXPECT_TRUE(flow_->Running());
  ASSERT_EQ(browser_.cookie_lookups.size(), 1u);
  EXPECT_EQ(browser_.cookie_lookups[0].url, server_.Url("/board"));
  EXPECT_EQ(server_.RequestCount(), 0u) << "no download before the cookies";

  // The answer is passed back as the request's Cookie header exactly as given, and the browser's
  // agent string goes along too.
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

// An empty cookie answer gives an empty list, and the download then sends no Cookie header at all
// rather than an empty one; a plain ASCII page comes back unchanged.
TEST_F(RepairFlowTest, NoCookiesSendsNoCookieHeader) {
  server_.Serve("/board", "plain");
  flow_->Start(WholePageTransform);
  browser_.AnswerCookies("");
  ASSERT_EQ(server_.RequestCount(), 1u);
  EXPECT_EQ(server_.Requests()[0].headers.count("cookie"), 0u);
  ASSERT_EQ(browser_.body_writes.size(), 1u);
  EXPECT_EQ(browser_.body_writes[0].text_utf8, "plain");
}

// One page and the body text the repair should make of it; `transform` is a factory for a fresh
// repair stream.
struct TextCase {
  const char* name;
  const char* page_hex;
  std::unique_ptr<RepairStream> (*transform)();
  const char* text_utf8;
  // Compared by this length, not up to the first NUL, so a repaired zero byte stays part of the
  // expected text.
  std::size_t text_size;  // the text may hold zero characters
};

// Lets gtest show the case's name instead of its bytes in failure messages.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class RepairedTextTest : public RepairFlowTest,
                         public ::testing::WithParamInterface<TextCase> {};

// The page is served as bytes from `page_hex`; the written body must match the expected UTF-8 byte
// for byte, NULs included.
TEST_P(RepairedTextTest, TheBodyGetsThePageRepairedAndReadIn932) {
  const TextCase& c = GetParam();
  server_.Serve("/board", Hex(c.page_hex));
  flow_->Start(c.transform);
  browser_.AnswerCookies("");
  ASSERT_EQ(browser_.body_writes.size(), 1u);
  EXPECT_BYTES_EQ(std::string_view(c.text_utf8, c.text_size),
                  browser_.body_writes[0].text_utf8);
}

// Expands a string literal into its pointer and its length without the final NUL. For example,
// TEXT("A  B") gives 4, and TEXT("<HR>(解\0A") gives 10, counting the embedded NUL.
#define TEXT(s) s, sizeof(s) - 1

// Expectations covered: the whole-page transform maps zero bytes to spaces and leaves pages
// without high bytes alone. The section transform changes only the part between the "<HR>("
// markers, reads the bytes outside it as they are, and keeps a zero byte inside.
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
  // Grown to at least 3 MiB, so the download's pieces of at most 256 KiB cut the page at least a
  // dozen times, through pairs, lead bytes and sections alike.
  std::string page = "<html><body>";
  // 3u << 20 is 3 × 1,048,576 = 3,145,728 bytes.
  for (int post = 0; page.size() < (3u << 20); ++post) {
    page +=
        "<HR>(" + Damage("\x89\xF0\x93\xC7 \x95\xB6\x8E\x9A\x89\xBB\x82\xAF");
    // Every third post (post % 3 == 0) carries a zero byte; the explicit length of 9 keeps that
    // NUL, which the string literal alone would end at.
    page += post % 3 ? ") fine text\n" : std::string(") \x00 zero\n", 9);
  }
  page += "</body></html>";
  // Pairs each streaming transform with the function that repairs a whole page at once, which
  // serves as the reference result.
  struct Case {
    std::string_view name;
    ByteTransform transform;
    ByteString (*whole)(std::string_view);
  };
  const Case cases[] = {{"WholePage", WholePageTransform, RepairWholePage},
                        {"Sections", SectionTransform, RepairGarbledSections}};
  // The gzip pass serves the same page packed from /packed, so pieces are cut after unpacking as
  // well.
  for (const bool gzip : {false, true}) {
    LoopbackServer server;
    server.Serve("/board", page);
    server.Handle("/packed", [&](const HttpRequest&, HttpResponder& r) {
      r.Send(HttpResponse(200, Gzip(page), {{"Content-Encoding", "gzip"}}));
    });
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (gzip ? " gzip" : ""));
      // Empty request options; a failure would show up as error text, which is printed if the
      // first expectation fails.
      const RepairedText repaired = DownloadRepairedTextWithOutcome(
          server.Url(gzip ? "/packed" : "/board"), {}, c.transform, kShiftJis);
      EXPECT_TRUE(repaired.outcome.error_utf8.empty())
          << repaired.outcome.error_utf8;
      EXPECT_TRUE(repaired.outcome.repaired);
      // Reference: the whole page repaired in one go, then read in code page 932. Equality means
      // no cut between pieces changed a single byte.
      EXPECT_BYTES_EQ(AnsiToUtf8(c.whole(page), kShiftJis), repaired.text_utf8);
    }
  }
}

// A repair's download stops as soon as the page, unpacked, passes the
// limit, and keeps nothing of it; what it holds meanwhile stays near the
// limit's size, not the page's.
TEST(DownloadRepairedTextTest, APagePastTheLimitIsGivenUpAsItArrives) {
  // 1 << 20 = 1,048,576, the number that appears in the expected error text.
  constexpr std::int64_t kLimit = 1 << 20;
  struct Case {
    std::string_view name;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool too_large;
  };
  // One body exactly at the limit must pass, one byte more must fail, and a gzip body whose
  // unpacked size is far past the limit must fail even though its packed size is small.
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
      // Content-Length gives the size as sent, which for the gzip case is the packed size; the
      // limit must still apply to the unpacked bytes.
      head += "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n";
      r.Send(head + c.body);
      r.Stall();
    });
    UrlRequest request;
    // The too-large cases get 60 seconds for both the stall limit and the deadline, so only the
    // byte limit can end them within the test; the case at the limit has a body that is complete
    // by its Content-Length.
    request.max_body_bytes = kLimit;
    request.stall_limit = std::chrono::seconds(60);
    request.deadline = std::chrono::seconds(c.too_large ? 60 : 2);
    // Reset before each download, so the check afterwards covers only that download; it must stay
    // within four times the limit (4 MiB here), even for the 64 MiB bomb.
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

// A body cut short still ends with a body write, of empty text, and leaves no error box; the flow
// ends once that write is answered.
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

// A second Start is ignored both while the cookies are awaited and while the page write is
// awaited. Once the write is answered, Start runs the whole sequence again from a new cookie
// lookup.
TEST_F(RepairFlowTest, ASecondStartWhileOneRunsIsIgnoredInEitherWait) {
  server_.Serve("/board", "page");
  flow_->Start(WholePageTransform);
  // Still one lookup: the section transform given here is never used.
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
  // Index 1, because the first lookup stays in the list.
  browser_.AnswerCookies("", 1);
  EXPECT_EQ(server_.RequestCount(), 2u);
  ASSERT_EQ(browser_.body_writes.size(), 2u);
  EXPECT_EQ(browser_.body_writes[1].text_utf8,
            browser_.body_writes[0].text_utf8);
}

// A way of leaving the page between Start and the cookie answer.
struct LeftCase {
  const char* name;
  std::function<void(FakeBrowser&)> leave;
};

void PrintTo(const LeftCase& c, std::ostream* os) { *os << c.name; }

class PageLeftTest : public RepairFlowTest,
                     public ::testing::WithParamInterface<LeftCase> {};

// The flow checks the page again when the cookies arrive; once it has been left, the run ends
// without a download, a write or an error, and the flow is no longer running.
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
                                 // The address is cleared together with the document, as a browser
                                 // without a page would report.
                                 b.has_document = false;
                                 b.location = "";
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

// The script's error text reaches the error box unchanged, and the flow is idle afterwards.
TEST_F(RepairFlowTest, AScriptFailureGoesToTheErrorBoxAndEndsTheRepair) {
  server_.Serve("/board", "page");
  flow_->Start(WholePageTransform);
  browser_.AnswerCookies("");
  browser_.AnswerBody("TypeError: blocked by the page");
  ASSERT_EQ(browser_.error_boxes.size(), 1u);
  EXPECT_EQ(browser_.error_boxes[0], "TypeError: blocked by the page");
  EXPECT_FALSE(flow_->Running());
}

// The starved transform's allocation failure happens inside AnswerCookies, where the download runs
// here; it shows up as std::bad_alloc's text, the body is never written, and the flow can be
// started again.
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

// Answers delivered after the flow is destroyed must reach nothing: no request, no write, and no
// error box even when the late answer carries an error.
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
    // A fresh flow on the same browser; the last lookup and write are picked by index because the
    // lists keep the earlier iterations' entries.
    flow_.emplace(browser_, kShiftJis);
    flow_->Start(WholePageTransform);
    browser_.AnswerCookies("", browser_.cookie_lookups.size() - 1);
    ASSERT_FALSE(browser_.body_writes.empty());
    flow_.reset();
    browser_.AnswerBody(error, browser_.body_writes.size() - 1);
  }
  EXPECT_TRUE(browser_.error_boxes.empty());
}

// ---- The automatic repair -------------------------------------------------

// `utf8` in code page 932 (Shift_JIS as Windows writes it), through iconv.
std::string Cp932Of(std::string_view utf8) {
  // Builds a CP932 converter from UTF-8 for the expected bytes of Shift_JIS pages.
  const Iconv cd = OpenIconv("CP932", "UTF-8");
  // Room for twice the input plus a margin. On a conversion failure the test is marked failed and
  // the result is empty, because value_or(0) truncates the buffer to nothing.
  std::string out(utf8.size() * 2 + 16, '\0');
  const std::optional<std::size_t> size =
      IconvInto(cd, utf8, out.data(), out.size());
  EXPECT_TRUE(size.has_value()) << utf8;
  out.resize(size.value_or(0));
  return out;
}

// The fourth shared sentence, used with its UTF-8 text and its CP932 and EUC-JP byte listings.
const Sentence& kText = kSentences[3];

// Counts characters by counting the bytes that are not UTF-8 continuation bytes (10xxxxxx). For
// example, "掲示板" is 9 bytes with 3 lead bytes, giving "3". It returns a string, since the bubble
// texts embed it.
std::string Chars(std::string_view utf8) {
  std::size_t n = 0;
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return std::to_string(n);
}

// The automatic repair reads the page the browser already shows instead of downloading it, so no
// server is needed and the address is only compared between steps.
class AutoRepairFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    browser_.location = "http://board.example/page";
    // Every outcome the flow reports is collected, so tests can check that nothing is reported
    // before a run ends and exactly one report comes after.
    flow_->OnOutcome(
        [this](const AutoRepairOutcome& outcome) { told_.push_back(outcome); });
  }
  // A garbled board page with a garbled title.
  static ShownPage GarbledPage() {
    return {"<html><head><title>" + ThroughLatin1(Cp932Of("掲示板")) +
                "</title></head><body><p>" +
                ThroughLatin1(Hex(kText.cp932_hex)) + "</p></body></html>",
            "UTF-8", "UTF-8"};
  }

  FakeBrowser browser_;
  // Declared before flow_, so the turn outlives the flow that gives it back when destroyed.
  RepairTurn turn_;
  std::optional<AutoRepairFlow<FakeBrowser>> flow_{std::in_place, browser_,
                                                   &turn_};
  std::vector<AutoRepairOutcome> told_;
};

// The automatic repair writes title and body together through SetTitleAndBody, never through the
// body-only write, and reports only after that write is answered.
TEST_F(AutoRepairFlowTest, AGarbledPageGetsItsTextWithItsTitleFromOnePass) {
  flow_->RepairShownPage();
  EXPECT_TRUE(flow_->Running());
  ASSERT_EQ(browser_.page_reads.size(), 1u);
  browser_.AnswerPageRead(GarbledPage());
  ASSERT_EQ(browser_.page_writes.size(), 1u);
  EXPECT_EQ(browser_.page_writes[0].text_utf8,
            "<html><head><title>掲示板</title></head><body><p>" +
                std::string(kText.utf8) + "</p></body></html>");
  EXPECT_TRUE(browser_.body_writes.empty()) << "never 解読 1's way";
  EXPECT_TRUE(flow_->Running()) << "until the page is written";
  EXPECT_TRUE(told_.empty());
  browser_.AnswerPageWrite();
  EXPECT_FALSE(flow_->Running());
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_TRUE(told_[0].replaced);
  EXPECT_TRUE(told_[0].asked);
  // The count covers both parts: three title characters plus those of the sentence.
  EXPECT_EQ(told_[0].undone_characters,
            std::stoul(Chars("掲示板")) + std::stoul(Chars(kText.utf8)));
  // kUnknown: the view's encoding was kept and the damage was undone in place.
  EXPECT_EQ(told_[0].reread, encoding::Encoding::kUnknown);
  EXPECT_TRUE(browser_.error_boxes.empty());
}

struct ShownCase {
  const char* name;
  ShownPage page;
};

void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.name; }

// Each case is a page the view already shows correctly.
class PageShownRightTest : public AutoRepairFlowTest,
                           public ::testing::WithParamInterface<ShownCase> {};

// Read by the view in its own encoding and free of damage: never written,
// and nothing said unless asked.
TEST_P(PageShownRightTest, IsNeverWritten) {
  // Runs each page twice: once automatically, through a load's start and end with the automatic
  // mode on, and once asked for through RepairShownPage. The records are cleared between the two.
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "asked" : "automatic");
    told_.clear();
    browser_.page_reads.clear();
    flow_->SetAutomatic(!asked);
    if (asked) {
      flow_->RepairShownPage();
    } else {
      flow_->LoadStarted();
      flow_->LoadEnded();
    }
    browser_.AnswerPageRead(GetParam().page);
    EXPECT_TRUE(browser_.page_writes.empty());
    EXPECT_FALSE(flow_->Running());
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_FALSE(told_[0].replaced);
    // An unchanged page yields a bubble only when asked; the automatic run stays silent.
    const std::optional<BubbleText> text = AutoRepairMessage(told_[0]);
    if (asked) {
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(text->text_utf8, "文字化けは見つかりませんでした");
    } else {
      EXPECT_FALSE(text.has_value());
    }
  }
}

// The cases cover an empty page, UTF-8 Japanese with Latin symbols, Shift_JIS served as Shift_JIS,
// and pages declaring EUC-JP or windows-1252 in a meta tag.
INSTANTIATE_TEST_SUITE_P(
    Pages, PageShownRightTest,
    ::testing::Values(
        ShownCase{"Empty", {"", "", "UTF-8"}},
        ShownCase{"JapaneseInUtf8",
                  {"<p>café ©2026 5×3 " + std::string(kText.utf8) + "</p>",
                   "UTF-8", "UTF-8"}},
        ShownCase{"ShiftJisServedAsShiftJis",
                  {"<title>" + Cp932Of("掲示板") + "</title><p>" +
                       Hex(kText.cp932_hex) + "</p>",
                   "Shift_JIS", "Shift_JIS"}},
        ShownCase{"EucJpDeclared",
                  {"<meta charset=euc-jp><p>" + Hex(kText.euc_jp_hex) + "</p>",
                   "", "EUC-JP"}},
        ShownCase{"FrenchInWindows1252",
                  {"<meta charset=windows-1252><p>Le caf\xE9 co\xFBte 3 \x80 "
                   "\xE0 No\xEBl, \xAB d\xE9j\xE0 vu \xBB</p>",
                   "", "windows-1252"}},
        // The view reads it in its default, the diagnosis in what the bytes
        // show: the same text.
        ShownCase{
            "AsciiUndeclared",
            {"<p>plain ASCII text, nothing else</p>", "", "windows-1252"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The bytes are CP932 but the view read them as windows-1252. The flow rewrites the page from the
// CP932 reading and reports kShiftJis, which the bubble then names.
TEST_F(AutoRepairFlowTest, APageTheViewReadInAnotherEncodingIsReadAgain) {
  flow_->RepairShownPage();
  browser_.AnswerPageRead(
      {"<p>" + Hex(kText.cp932_hex) + "</p>", "", "windows-1252"});
  ASSERT_EQ(browser_.page_writes.size(), 1u);
  EXPECT_EQ(browser_.page_writes[0].text_utf8,
            "<p>" + std::string(kText.utf8) + "</p>");
  browser_.AnswerPageWrite();
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_EQ(told_[0].reread, encoding::Encoding::kShiftJis);
  EXPECT_EQ(AutoRepairMessage(told_[0])->text_utf8,
            "自動解読: ページを Shift_JIS として読み直しました");
}

// The automatic mode starts off. When on, the page is read only at LoadEnded, and the outcome's
// `asked` is false, which selects the short message with the count of characters.
TEST_F(AutoRepairFlowTest, OnItRunsWhenALoadEndsAndNotWhenOff) {
  flow_->LoadStarted();
  flow_->LoadEnded();
  EXPECT_TRUE(browser_.page_reads.empty()) << "off by default";
  flow_->SetAutomatic(true);
  flow_->LoadStarted();
  EXPECT_TRUE(browser_.page_reads.empty()) << "not before the load ends";
  flow_->LoadEnded();
  ASSERT_EQ(browser_.page_reads.size(), 1u);
  browser_.AnswerPageRead(GarbledPage());
  browser_.AnswerPageWrite();
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_FALSE(told_[0].asked);
  EXPECT_EQ(AutoRepairMessage(told_[0])->text_utf8,
            "自動解読: " + std::to_string(told_[0].undone_characters) +
                " 文字を直しました");
}

// A request made during a load is kept until LoadEnded and then runs. In the second part, a new
// LoadStarted forgets the pending request, so the following end reads nothing and page_reads stays
// at one.
TEST_F(AutoRepairFlowTest, AskedWhileLoadingItWaitsForTheLoadsEnd) {
  flow_->LoadStarted();
  flow_->RepairShownPage();
  EXPECT_TRUE(browser_.page_reads.empty());
  flow_->LoadEnded();
  ASSERT_EQ(browser_.page_reads.size(), 1u);
  browser_.AnswerPageRead(GarbledPage());
  EXPECT_EQ(browser_.page_writes.size(), 1u);

  // Asked for a page that is left before its load ends: forgotten.
  flow_->LoadStarted();
  flow_->RepairShownPage();
  flow_->LoadStarted();
  flow_->LoadEnded();
  EXPECT_EQ(browser_.page_reads.size(), 1u);
}

// Each way a run is dropped, at each step it waits at: nothing reaches the
// page, nothing is said, and the next request runs at once.
TEST_F(AutoRepairFlowTest, EscANewLoadAndTheOtherRepairsDropARunAtEveryStep) {
  // One way of ending a run from outside, tried at each step where the run can wait.
  struct Way {
    const char* name;
    std::function<void()> drop;
    // Whether it comes while the page is written: the address moves only
    // once a load has started, which drops the run first.
    bool while_writing = true;
  };
  const Way ways[] = {
      {"Esc", [this] { flow_->Cancel(); }},
      {"NewLoad", [this] { flow_->LoadStarted(); }},
      {"PageLeft", [this] { browser_.location += "?next"; }, false},
      {"TurnTaken", [this] { turn_.Take([] {}); }},
  };
  // kDiagnosing is the off-loop work after the read, which hold_off_loop keeps waiting.
  enum Step { kReading, kDiagnosing, kWriting };
  for (const Way& way : ways) {
    for (const Step step : {kReading, kDiagnosing, kWriting}) {
      if (step == kWriting && !way.while_writing) continue;
      SCOPED_TRACE(std::string(way.name) + " at step " + std::to_string(step));
      // Each pass builds everything anew: the flow is destroyed before its browser is replaced,
      // and Drop frees a turn a previous pass may have left held.
      flow_.reset();
      browser_ = FakeBrowser();
      browser_.location = "http://board.example/page";
      browser_.hold_off_loop = true;
      turn_.Drop();
      told_.clear();
      flow_.emplace(browser_, &turn_);
      flow_->OnOutcome([this](const AutoRepairOutcome& outcome) {
        told_.push_back(outcome);
      });
      flow_->RepairShownPage();
      if (step == kReading) way.drop();
      browser_.AnswerPageRead(GarbledPage());
      if (step == kDiagnosing) way.drop();
      // A run dropped while reading may start no diagnosis at all, so held work is finished only
      // if some exists.
      if (!browser_.off_loop.empty()) browser_.FinishOffLoop();
      if (step == kWriting) {
        ASSERT_EQ(browser_.page_writes.size(), 1u);
        way.drop();
        // The write's answer comes after the drop, so the outcome it carries must not be reported.
        browser_.AnswerPageWrite();
      } else {
        EXPECT_TRUE(browser_.page_writes.empty());
      }
      EXPECT_FALSE(flow_->Running());
      EXPECT_TRUE(told_.empty());
      EXPECT_TRUE(browser_.error_boxes.empty());
    }
  }
}

// Esc during a load: its end starts no automatic run (the stopped page is
// not the page); the next load's end does.
TEST_F(AutoRepairFlowTest, EscDuringALoadKeepsItsEndFromStartingARun) {
  // Cancel during a load marks that load's end as not starting an automatic run; the next load's
  // end does start one.
  flow_->SetAutomatic(true);
  flow_->LoadStarted();
  flow_->Cancel();
  flow_->LoadEnded();
  EXPECT_TRUE(browser_.page_reads.empty());
  flow_->LoadStarted();
  flow_->LoadEnded();
  EXPECT_EQ(browser_.page_reads.size(), 1u);
}

// With unreadable page data, the outcome has no_data set and a bubble appears only when the repair
// was asked for. The copy with asked set to false yields none.
TEST_F(AutoRepairFlowTest, UnreadableBytesAreToldOnlyWhenAsked) {
  flow_->RepairShownPage();
  browser_.AnswerPageRead(ShownPage::Unreadable());
  EXPECT_FALSE(flow_->Running());
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_TRUE(told_[0].no_data);
  EXPECT_TRUE(AutoRepairMessage(told_[0]).has_value());
  AutoRepairOutcome automatic = told_[0];
  automatic.asked = false;
  EXPECT_FALSE(AutoRepairMessage(automatic).has_value());
}

TEST_F(AutoRepairFlowTest, AScriptFailureGoesToTheErrorBoxAndEndsTheRun) {
  flow_->RepairShownPage();
  browser_.AnswerPageRead(GarbledPage());
  browser_.AnswerPageWrite("TypeError: blocked by the page");
  ASSERT_EQ(browser_.error_boxes.size(), 1u);
  EXPECT_EQ(browser_.error_boxes[0], "TypeError: blocked by the page");
  EXPECT_FALSE(flow_->Running());
  // The failed write also gives the turn back, so another repair can start.
  EXPECT_FALSE(turn_.Held());
}

// Destroyed first while awaiting the read, then while awaiting the write. The second read is
// answered at index 1 because the first stays in the list.
TEST_F(AutoRepairFlowTest, AnswersAfterTheFlowIsGoneDoNothing) {
  flow_->RepairShownPage();
  flow_.reset();
  browser_.AnswerPageRead(GarbledPage());
  EXPECT_TRUE(browser_.page_writes.empty());
  flow_.emplace(browser_, &turn_);
  flow_->RepairShownPage();
  browser_.AnswerPageRead(GarbledPage(), 1);
  ASSERT_EQ(browser_.page_writes.size(), 1u);
  flow_.reset();
  browser_.AnswerPageWrite();
  EXPECT_TRUE(browser_.error_boxes.empty());
  EXPECT_FALSE(turn_.Held()) << "a flow gone gives its turn back";
}

// ---- One repair at a time -------------------------------------------------

class RepairTurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The page is the sentence's CP932 bytes damaged and served as UTF-8, and the address is the
    // server's, so the button's flow downloads this page.
    server_.Serve("/board", Damage(Hex(kText.cp932_hex)),
                  "text/html; charset=UTF-8");
    browser_.location = server_.Url("/board");
    // Records every change of the turn, in order, so tests can tell whether it passed from one
    // repair to another without being free in between.
    turn_.OnHeldChanged([this](bool held) { held_changes_.push_back(held); });
  }

  LoopbackServer server_;
  FakeBrowser browser_;
  // Before the turn: the flows give their turn back as they go, and the turn
  // tells of it.
  std::vector<bool> held_changes_;
  RepairTurn turn_;
  // The button's flow and the automatic flow share one turn, so at most one of them runs.
  RepairFlow<FakeBrowser> fixed_{browser_, kShiftJis, {}, &turn_};
  AutoRepairFlow<FakeBrowser> automatic_{browser_, &turn_};
};

// 解読 1 clicked while the automatic repair runs: the automatic one is
// dropped, and only 解読 1 writes the page.
TEST_F(RepairTurnTest, AClickDropsARunningAutomaticRepair) {
  // The automatic run takes the turn first. The click takes it over and drops the automatic run,
  // so the late answer to its page read writes nothing.
  automatic_.RepairShownPage();
  EXPECT_TRUE(turn_.Held());
  fixed_.Start(WholePageTransform);
  EXPECT_FALSE(automatic_.Running());
  EXPECT_TRUE(fixed_.Running());
  browser_.AnswerPageRead(
      {ThroughLatin1(Hex(kText.cp932_hex)), "UTF-8", "UTF-8"});
  EXPECT_TRUE(browser_.page_writes.empty());
  browser_.AnswerCookies("");
  ASSERT_EQ(browser_.body_writes.size(), 1u);
  browser_.AnswerBody();
  EXPECT_FALSE(turn_.Held());
  EXPECT_EQ(held_changes_, (std::vector<bool>{true, false}))
      << "the turn passed without being free";
}

// "この頁を自動解読" while 解読 2 downloads: 解読 2 is dropped, its download
// stopped, and only the automatic repair writes the page.
TEST_F(RepairTurnTest, TheAutomaticRepairAskedForDropsARunningClick) {
  // The download is held off the loop at index 0. Asking for the automatic repair then drops the
  // button's run, and finishing that download afterwards writes no body.
  fixed_.Start(SectionTransform);
  browser_.hold_off_loop = true;
  browser_.AnswerCookies("");
  ASSERT_EQ(browser_.off_loop.size(), 1u);
  automatic_.RepairShownPage();
  EXPECT_FALSE(fixed_.Running());
  browser_.FinishOffLoop(0);  // the download, told to stop
  EXPECT_TRUE(browser_.body_writes.empty());
  browser_.AnswerPageRead(
      {ThroughLatin1(Hex(kText.cp932_hex)), "UTF-8", "UTF-8"});
  // The automatic repair's diagnosis is the second held piece of work, so it sits at index 1.
  browser_.FinishOffLoop(1);
  ASSERT_EQ(browser_.page_writes.size(), 1u);
  browser_.AnswerPageWrite();
  EXPECT_FALSE(turn_.Held());
}

// A second click of the buttons while one of theirs runs is still ignored.
TEST_F(RepairTurnTest, ASecondClickWhileAClickRunsIsIgnored) {
  // The second Start finds its own flow running and returns, so the turn changes only once.
  fixed_.Start(WholePageTransform);
  fixed_.Start(SectionTransform);
  EXPECT_EQ(browser_.cookie_lookups.size(), 1u);
  EXPECT_EQ(held_changes_, (std::vector<bool>{true}));
}

// Drop ends the button's flow and, later, the automatic one; each gives the turn back, so the
// changes alternate four times.
TEST_F(RepairTurnTest, DropEndsWhicheverRepairHoldsTheTurn) {
  fixed_.Start(WholePageTransform);
  turn_.Drop();
  EXPECT_FALSE(fixed_.Running());
  automatic_.RepairShownPage();
  turn_.Drop();
  EXPECT_FALSE(automatic_.Running());
  EXPECT_EQ(held_changes_, (std::vector<bool>{true, false, true, false}));
}

// ---- What the bubble says after 解読 1 and 解読 2 -------------------------

// The README's table: each text for the case it names, from a real page
// through the download, the transform, the code page and the diagnosis.
struct MessageCase {
  const char* name;
  std::string page;
  std::string content_type;
  bool whole_page;
  int code_page;
  std::string text;
  bool stays;
  int http_status = 200;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class RepairMessageTest : public ::testing::TestWithParam<MessageCase> {};

// The real download feeds RepairMessage, which builds the text from the outcome, the code page and
// the choice of transform.
TEST_P(RepairMessageTest, SaysWhatHappened) {
  const MessageCase& c = GetParam();
  LoopbackServer server;
  server.Handle("/page", [&](const HttpRequest&, HttpResponder& r) {
    r.Send(HttpResponse(c.http_status, c.page,
                        {{"Content-Type", c.content_type}}));
  });
  const RepairedText repaired = DownloadRepairedTextWithOutcome(
      server.Url("/page"), {},
      c.whole_page ? ByteTransform(WholePageTransform)
                   : ByteTransform(SectionTransform),
      c.code_page);
  const BubbleText text =
      RepairMessage(repaired.outcome, c.code_page, c.whole_page);
  EXPECT_EQ(text.text_utf8, c.text);
  EXPECT_EQ(text.stays, c.stays);
}

const std::string kBoardText = std::string(kText.utf8);
// The same damaged sentence the turn tests serve, reused in several pages below.
const std::string kDamaged = Damage(Hex(kText.cp932_hex));
const std::string kOtherText = kSentences[5].utf8.data();

// Code page 1252 cases show that a Japanese repair cannot come out of that reading, while an ASCII
// page still gets the plain "nothing found" text.
INSTANTIATE_TEST_SUITE_P(
    Pages, RepairMessageTest,
    ::testing::Values(
        MessageCase{"BoardDamageUndone", "<p>" + kDamaged + "</p>",
                    "text/html; charset=UTF-8", true, 932,
                    Chars(kBoardText) + " 文字を解読しました", false},
        MessageCase{"CorrectUtf8JapaneseTurnedToGarbage",
                    "<p>" + kBoardText + "</p>", "text/html; charset=UTF-8",
                    true, 932,
                    "このページは文字化けしていないようでした。解読 1 で文字が"
                    "崩れたかもしれません。F5 で元の表示に戻せます",
                    true},
        MessageCase{"CorrectUtf8WithLatinLettersFolded",
                    "<p>café ©2026 5×3 naïve</p>", "text/html; charset=UTF-8",
                    true, 932,
                    "このページは文字化けしていないようでした。解読 1 で文字が"
                    "崩れたかもしれません。F5 で元の表示に戻せます",
                    true},
        // 板 is 94 C2 in Shift_JIS: 解読 1 drops its C2.
        MessageCase{"CorrectShiftJisWithC2Folded",
                    Cp932Of("<title>掲示板</title><p>" + kBoardText + "</p>"),
                    "text/html; charset=Shift_JIS", true, 932,
                    "このページは文字化けしていないようでした。解読 1 で文字が"
                    "崩れたかもしれません。F5 で元の表示に戻せます",
                    true},
        MessageCase{
            "CorrectShiftJisUntouched", Cp932Of("<p>" + kBoardText + "</p>"),
            "text/html; charset=Shift_JIS", false, 932,
            "文字化けは見つかりませんでした。F5 で元の表示に戻せます", false},
        MessageCase{
            "AsciiPage", "<p>nothing but ASCII</p>", "text/html", true, 932,
            "文字化けは見つかりませんでした。F5 で元の表示に戻せます", false},
        MessageCase{
            "SectionsOneLeftGarbled",
            "<p>x</p><HR>(" + kDamaged + ")<HR>" + Damage(Cp932Of(kOtherText)),
            "text/html; charset=UTF-8", false, 932,
            Chars(kBoardText) + " 文字を解読しました。化けたままの文字が " +
                Chars(kOtherText) +
                " 文字あります（解読 1 か自動解読で直せます）",
            true},
        MessageCase{
            "SectionsNoneToRepair", "<p>x</p><HR>" + kDamaged,
            "text/html; charset=UTF-8", false, 932,
            "解読 2 で直せる化けはありませんでした。解読 1 か右クリックの"
            "メニューの「この頁を自動解読」を試してください。F5 で元の"
            "表示に戻せます",
            true},
        MessageCase{"WholePageAlsoChangesCorrectText",
                    "<p>© 2026</p><p>" + kDamaged + "</p>",
                    "text/html; charset=UTF-8", true, 932,
                    Chars(kBoardText) +
                        " 文字を解読しました。化けていなかった文字も変わりまし"
                        "た（解読 2 か自動解読なら残せます。F5 で元の表示に戻せ"
                        "ます）",
                    true},
        // Windows-1252 wrote 80-9F as other characters than Latin-1 does:
        // folding the pairs leaves those garbled.
        MessageCase{"ThroughWindows1252NotForTheButtons",
                    "<p>" + Through1252(Hex(kText.cp932_hex)) + "</p>",
                    "text/html; charset=UTF-8", true, 932,
                    "このページの文字化けは解読 1 では直りません。右クリックの"
                    "メニューの「この頁を自動解読」を使ってください。F5 で元の"
                    "表示に戻せます",
                    true},
        MessageCase{
            "BoardDamageBesideAnotherKind",
            "<p>" + kDamaged + "</p><p>" + Through1252(Cp932Of(kOtherText)) +
                "</p>",
            "text/html; charset=UTF-8", true, 932,
            Chars(kBoardText) + " 文字を解読しました。ほかの化け方の文字が " +
                Chars(kOtherText) + " 文字あります（自動解読で直せます）",
            true},
        MessageCase{"ShiftJisInAUtf8PageReadIn932",
                    "<p>" + Cp932Of(kBoardText) + "</p>",
                    "text/html; charset=UTF-8", true, 932,
                    Chars(kBoardText) + " 文字を解読しました", false},
        MessageCase{"EucJpThroughLatin1NotForTheButtons",
                    "<p>" + ThroughLatin1(Hex(kText.euc_jp_hex)) + "</p>",
                    "text/html; charset=UTF-8", true, 932,
                    "このページの文字化けは解読 1 では直りません。右クリックの"
                    "メニューの「この頁を自動解読」を使ってください。F5 で元の"
                    "表示に戻せます",
                    true},
        MessageCase{"NotFound", "<html><body>Not Found</body></html>",
                    "text/html", true, 932,
                    "ページを取得し直せませんでした: サーバーが HTTP 404 を"
                    "返しました。本文はそのエラーのページです",
                    true, 404},
        MessageCase{"BoardDamageInCodePage1252", "<p>" + kDamaged + "</p>",
                    "text/html; charset=UTF-8", true, 1252,
                    "コードページ 1252 で読んだので、日本語の文字には戻りませ"
                    "ん。日本語のページは LC_ALL=ja_JP.UTF-8 kaidoku と起動して"
                    "読むか、右クリックのメニューの「この頁を自動解読」を使って"
                    "ください。F5 で元の表示に戻せます",
                    true},
        MessageCase{"AsciiPageInCodePage1252", "<p>nothing but ASCII</p>",
                    "text/html", false, 1252,
                    "文字化けは見つかりませんでした。F5 で元の表示に戻せます",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// Messages for failures need no download: the outcome's error text is quoted inside the message,
// and setting too_large switches to the fixed too-large message, which stays up.
TEST(RepairMessageFailureTest, AFailedDownloadSaysWhyAndThatTheBodyIsEmpty) {
  RepairOutcome outcome;
  outcome.error_utf8 = "Couldn't connect to server";
  EXPECT_EQ(RepairMessage(outcome, 932, true).text_utf8,
            "ページを取得し直せませんでした（Couldn't connect to server）。"
            "本文は空になりました");
  outcome.too_large = true;
  EXPECT_EQ(RepairMessage(outcome, 932, true).text_utf8, kPageTooLargeMessage);
  EXPECT_TRUE(RepairMessage(outcome, 932, true).stays);
}

}  // namespace
}  // namespace kaidoku::testing
