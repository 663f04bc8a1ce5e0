// The main window: a strip of controls above the embedded browser. The
// layout, texts and the binding of the handlers are stored in unit1.ui.
#pragma once

#include "app/repair_flow.h"
#include "platform/gui/controls.h"
#include "platform/gui/embedded_wb.h"

namespace kaidoku {

// The bulletin board page that Edit1 offers at start.
inline constexpr char kDefaultBoardAddress[] =
    "http://qa.example.jp/cgi-bin/Quillmoor/wwwlng.cgi";
inline constexpr char kMainTitle[] = "Q and A 文字化け解読";

class TForm1 : public TForm {
 public:
  // Builds the window from its stored layout, binds the handlers and runs
  // FormCreate; the window is not shown yet.
  TForm1();

  TPanel Panel1;
  TButton Button1;
  TEdit Edit1;
  TButton Button2;
  TEmbeddedWB EmbeddedWB1;
  TButton Button3;

  void FormCreate();
  // Esc: stops the page's load and drops a repair in progress.
  void FormEscapePressed();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void EmbeddedWB1DownloadBegin();
  void EmbeddedWB1DownloadComplete();
  void EmbeddedWB1NavigateError(bool& Cancel);

  // Replaces the body of the displayed document with its page bytes,
  // downloaded again from its address, passed through `transform` and read in
  // the system ANSI code page. Nothing happens when no document is shown, or
  // while another repair runs (the click is ignored). The body is replaced
  // later on the loop; RepairRunning() is true until then.
  void RepairDisplayedPage(ByteTransform transform);
  bool RepairRunning() const { return repair_.Running(); }

 private:
  // Goes before EmbeddedWB1 (declared after it): its download is stopped,
  // and the answers of a repair still running find the flow gone.
  RepairFlow<TEmbeddedWB> repair_;
};

// The one main window while the program runs.
extern TForm1* Form1;

}  // namespace kaidoku
