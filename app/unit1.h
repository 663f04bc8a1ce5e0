// The main window: a strip of controls above the embedded browser. The
// layout, texts and the binding of the handlers are stored in unit1.ui; the
// window's commands and their keys are set up in the constructor.
#pragma once

#include <cstdint>

#include "app/auto_repair_flow.h"
#include "app/repair_flow.h"
#include "app/repair_messages.h"
#include "app/repair_turn.h"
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
// says so (kPageTooLargeMessage). The web process needs some 40 times a
// page's size to build it again from its new body (2.4 GiB for 64 MiB of
// board page).
inline constexpr std::int64_t kRepairMaxPageBytes = std::int64_t{64} << 20;
// The bubble's word when the view has stopped a page that kept asking to
// open addresses.
inline constexpr char kPageStoppedMessage[] =
    "新しいウィンドウを開き続けるページを止めました";
// What the loading sign says while the page loads, and while a repair works.
inline constexpr char kLoadingText[] = "読み込み中…";
inline constexpr char kRepairingText[] = "解読中…";

class TForm1 : public TForm {
 public:
  // Builds the window from its stored layout, binds the handlers and the
  // commands, and runs FormCreate; the window is not shown yet.
  TForm1();

  TPanel Panel1;
  TButton Button1;
  TEdit Edit1;
  TButton Button2;  // "解読 1": repairs the whole page
  TEmbeddedWB EmbeddedWB1;
  TButton Button3;  // "解読 2": repairs the garbled sections only
  // Over the browser area: the find bar (Ctrl+F) and the bubble that shows
  // a hovered link's address and what a repair did. Beside the buttons: the
  // sign that the page loads or a repair works.
  TFindBar FindBar1;
  TStatusBubble StatusBubble1;
  TBusyIndicator Busy1;

  void FormCreate();

  // Puts `address_utf8` into Edit1 and opens it, as Button1 does: the
  // address given on the command line.
  void OpenAtStart(const std::string& address_utf8);

  // Automatic repair (the page menu's check item "自動解読", the command
  // "auto-repair", or --auto): every page that finishes loading is
  // diagnosed from the bytes the view received, and where damage is found
  // its title and body are replaced with the repaired text. Kept across
  // runs unless `remember` is false.
  void SetAutoRepair(bool on, bool remember = true);
  bool AutoRepair() const { return auto_repair_.Automatic(); }
  // "この頁を自動解読": the same, once, for the page shown, telling in the
  // bubble what it found. Chosen while a page loads, it waits until the
  // load has ended: what has arrived so far is not the page.
  void AutoRepairDisplayedPage();
  // From the start of an automatic repair until it has ended.
  bool AutoRepairRunning() const { return auto_repair_.Running(); }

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
  // the system ANSI code page; `whole_page` says which button's repair it is
  // (for the bubble). Nothing happens when no document is shown, or while
  // another repair of the buttons runs (the click is ignored); an automatic
  // repair running is dropped. The body is replaced later on the loop;
  // RepairRunning() is true until then.
  void RepairDisplayedPage(ByteTransform transform, bool whole_page = true);
  bool RepairRunning() const { return repair_.Running(); }

  // Esc ("stop"): stops the page's load and drops a running repair.
  void Stop();

 private:
  void ShowBubble(const BubbleText& text);
  // The loading sign after a change of the load or of the repairs.
  void ShowBusy();

  bool loading_ = false;    // from download-begin until download-complete
  bool whole_page_ = true;  // which button the running repair is of

  // The flows go after EmbeddedWB1 (declared after it): their work is
  // stopped, and the answers of a repair still running find the flow gone,
  // before the browser goes. The turn they share outlives them.
  RepairTurn turn_;
  RepairFlow<TEmbeddedWB> repair_;
  AutoRepairFlow<TEmbeddedWB> auto_repair_;
};

// The one main window while the program runs.
extern TForm1* Form1;

}  // namespace kaidoku
