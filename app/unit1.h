// The main window: a strip of controls above the embedded browser. The
// layout, texts and the binding of the handlers are stored in unit1.ui.
#pragma once

#include <cstdint>

#include "app/repair_flow.h"
#include "platform/gui/controls.h"
#include "platform/gui/embedded_wb.h"
#include "platform/gui/overlays.h"

namespace kaidoku {

// The bulletin board page that Edit1 offers at start.
inline constexpr char kDefaultBoardAddress[] =
    "http://qa.example.jp/cgi-bin/Quillmoor/wwwlng.cgi";
inline constexpr char kMainTitle[] = "Q and A 文字化け解読";
// The sizes of the main icon the window carries (compiled in, MAINICON).
inline constexpr int kMainIconSizes[] = {16, 24, 32, 48, 256};
// The largest page a repair takes: its download is given up once the page
// (unpacked, where the server compressed it) grows past this, and the bubble
// says so. The web process needs some 40 times a page's size to build it
// again from its new body (2.4 GiB for 64 MiB of board page).
inline constexpr std::int64_t kRepairMaxPageBytes = std::int64_t{64} << 20;
inline constexpr char kPageTooLargeMessage[] =
    "64 MiB を超えるページは解読できません。F5 で元の表示に戻せます";
// The bubble's word when the view has stopped a page that kept asking to
// open addresses.
inline constexpr char kPageStoppedMessage[] =
    "新しいウィンドウを開き続けるページを止めました";

class TForm1 : public TForm {
 public:
  // Builds the window from its stored layout, binds the handlers and runs
  // FormCreate; the window is not shown yet.
  TForm1();

  TPanel Panel1;
  TButton Button1;
  TEdit Edit1;
  TButton Button2;  // "解読 1": repairs the whole page
  TEmbeddedWB EmbeddedWB1;
  TButton Button3;  // "解読 2": repairs the garbled sections only
  // Over the browser area: the find bar (Ctrl+F) and the bubble that shows
  // a hovered link's address and what a repair did.
  TFindBar FindBar1;
  TStatusBubble StatusBubble1;

  void FormCreate();
  // A browser key pressed anywhere in the window: "back", "forward",
  // "reload", "stop" (which also drops a repair in progress), "find",
  // "print", "save", "zoom-in", "zoom-out", "zoom-reset", "close".
  void FormBrowserCommand(const std::string& command);

  // Puts `address_utf8` into Edit1 and opens it, as Button1 does: the
  // address given on the command line.
  void OpenAtStart(const std::string& address_utf8);

  // Automatic repair ("自動解読" in the page's menu, or --auto): every page
  // that finishes loading is diagnosed from the bytes the view received,
  // and where damage is found its body is replaced with the repaired text,
  // as 解読 1 does. Remembered across runs unless `remember` is false.
  void SetAutoRepair(bool on, bool remember = true);
  bool AutoRepair() const { return auto_repair_; }
  // "この頁を自動解読": the same, once, for the page shown. Tells in the
  // bubble what it found. Chosen while a page loads, it waits until the
  // load has ended: what has arrived so far is not the page.
  void AutoRepairDisplayedPage();
  // From the start of an automatic repair until its body is in the page.
  bool AutoRepairRunning() const { return auto_running_; }
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void EmbeddedWB1DownloadBegin();
  void EmbeddedWB1DownloadComplete();
  void EmbeddedWB1NavigateError(bool& Cancel);
  // The view ended a page that kept asking to open addresses.
  void EmbeddedWB1PageStopped();

  // Replaces the body of the displayed document with its page bytes,
  // downloaded again from its address, passed through `transform` and read in
  // the system ANSI code page. Nothing happens when no document is shown, or
  // while another repair runs (the click is ignored). The body is replaced
  // later on the loop; RepairRunning() is true until then.
  void RepairDisplayedPage(ByteTransform transform);
  bool RepairRunning() const { return repair_.Running(); }

 private:
  // The bubble's word on what a repair did.
  void TellOutcome(const RepairOutcome& outcome);
  // `asked`: from the menu, so the bubble tells of a correct page too.
  void StartAutoRepair(bool asked);
  void AutoRepairBytes(std::string page, const std::string& charset,
                       const std::string& address, unsigned run, bool asked);

  bool auto_repair_ = false;
  bool auto_running_ = false;
  bool loading_ = false;  // from download-begin until download-complete
  bool auto_repair_when_loaded_ = false;
  unsigned auto_run_ = 0;  // a newer number drops an older run's answers

  // Goes before EmbeddedWB1 (declared after it): its download is stopped,
  // and the answers of a repair still running find the flow gone.
  RepairFlow<TEmbeddedWB> repair_;
};

// The one main window while the program runs.
extern TForm1* Form1;

}  // namespace kaidoku
