#include "app/unit1.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "diagnose/diagnose.h"
#include "platform/code_page.h"
#include "platform/gui/settings.h"

extern "C" void kaidoku_register_resource(void);

namespace kaidoku {

TForm1* Form1 = nullptr;

namespace {

constexpr char kResourcePrefix[] = "/jp/example/kaidoku/";

LayoutResource StoredLayout() {
  static std::once_flag registered;
  std::call_once(registered, kaidoku_register_resource);
  return {std::string(kResourcePrefix) + "unit1.ui",
          std::string(kResourcePrefix) + "unit1.css"};
}

std::vector<std::string> MainIcon() {
  std::vector<std::string> paths;
  for (int size : kMainIconSizes) {
    paths.push_back(std::string(kResourcePrefix) + "kaidoku-" +
                    std::to_string(size) + ".png");
  }
  return paths;
}

// A repair's download gives up on a server too slow to be worth waiting for
// (the defaults), in any case after two minutes, and on a page larger than
// a desktop can hold as text in the window and in the view.
UrlRequest RepairLimits() {
  UrlRequest limits;
  limits.deadline = std::chrono::minutes(2);
  limits.max_body_bytes = kRepairMaxPageBytes;
  return limits;
}

}  // namespace

TForm1::TForm1()
    : TForm(StoredLayout(), "Form1"),
      Panel1(*this, "Panel1"),
      Button1(*this, "Button1"),
      Edit1(*this, "Edit1"),
      Button2(*this, "Button2"),
      EmbeddedWB1(*this, "EmbeddedWB1"),
      Button3(*this, "Button3"),
      FindBar1(*this, "FindBar1", "FindEdit1", "FindCount1", EmbeddedWB1),
      StatusBubble1(*this, "StatusBubble1", EmbeddedWB1),
      repair_(EmbeddedWB1, GetACP(), RepairLimits()) {
  repair_.OnOutcome(
      [this](const RepairOutcome& outcome) { TellOutcome(outcome); });
  auto_repair_ = ReadSetting("auto-repair", false);
  EmbeddedWB1.AddContextMenuItems(
      "自動解読", [this] { return auto_repair_; },
      [this](bool on) { SetAutoRepair(on); }, "この頁を自動解読",
      [this] { AutoRepairDisplayedPage(); });
  SetIcons(MainIcon());
  BindHandlersAndCreate({
      {"FormCreate", [this] { FormCreate(); }},
      {"FormBrowserCommand",
       [this](const std::string& command) { FormBrowserCommand(command); }},
      {"Button1Click", [this] { Button1Click(); }},
      {"Button2Click", [this] { Button2Click(); }},
      {"Button3Click", [this] { Button3Click(); }},
      {"EmbeddedWB1DownloadBegin", [this] { EmbeddedWB1DownloadBegin(); }},
      {"EmbeddedWB1DownloadComplete",
       [this] { EmbeddedWB1DownloadComplete(); }},
      {"EmbeddedWB1NavigateError",
       [this](bool& cancel) { EmbeddedWB1NavigateError(cancel); }},
      {"EmbeddedWB1PageStopped", [this] { EmbeddedWB1PageStopped(); }},
  });
}

void TForm1::FormCreate() {
  Button2.SetEnabled(false);
  Button3.SetEnabled(false);
  SetCaption(kMainTitle);
  Edit1.SetText(kDefaultBoardAddress);
}

void TForm1::FormBrowserCommand(const std::string& command) {
  if (command == "back") {
    EmbeddedWB1.GoBack();
  } else if (command == "forward") {
    EmbeddedWB1.GoForward();
  } else if (command == "reload") {
    EmbeddedWB1.Reload();
  } else if (command == "stop") {
    EmbeddedWB1.Stop();
    repair_.Cancel();
  } else if (command == "find") {
    FindBar1.Open();
  } else if (command == "print") {
    EmbeddedWB1.Print();
  } else if (command == "save") {
    EmbeddedWB1.SaveDisplayedPage([this](const std::string& path) {
      if (!path.empty()) StatusBubble1.ShowMessage(path + " に保存しました");
    });
  } else if (command == "zoom-in") {
    EmbeddedWB1.Zoom(1);
  } else if (command == "zoom-out") {
    EmbeddedWB1.Zoom(-1);
  } else if (command == "zoom-reset") {
    EmbeddedWB1.Zoom(0);
  } else if (command == "close") {
    Close();
  }
}

void TForm1::OpenAtStart(const std::string& address_utf8) {
  Edit1.SetText(address_utf8);
  Button1Click();
}

void TForm1::TellOutcome(const RepairOutcome& outcome) {
  if (outcome.too_large) {
    StatusBubble1.ShowMessage(kPageTooLargeMessage);
  } else if (!outcome.error_utf8.empty()) {
    StatusBubble1.ShowMessage("ページを取得し直せませんでした（" +
                              outcome.error_utf8 + "）");
  } else if (outcome.repaired) {
    StatusBubble1.ShowMessage(std::to_string(outcome.characters) +
                              " 文字を解読しました");
  } else {
    StatusBubble1.ShowMessage(
        "文字化けは見つかりませんでした。F5 で元の表示に戻せます");
  }
}

void TForm1::Button1Click() { EmbeddedWB1.Navigate(Edit1.Text()); }

void TForm1::Button2Click() { RepairDisplayedPage(WholePageTransform); }

void TForm1::Button3Click() { RepairDisplayedPage(SectionTransform); }

void TForm1::RepairDisplayedPage(ByteTransform transform) {
  repair_.Start(std::move(transform));
}

void TForm1::EmbeddedWB1DownloadBegin() {
  // A repair of the page being left must not write into the next one, nor
  // keep downloading for nothing.
  repair_.Cancel();
  ++auto_run_;
  auto_running_ = false;
  loading_ = true;
  // Asked for the page being left.
  auto_repair_when_loaded_ = false;
  Button2.SetEnabled(false);
  Button3.SetEnabled(false);
}

void TForm1::EmbeddedWB1DownloadComplete() {
  Button2.SetEnabled(true);
  Button3.SetEnabled(true);
  loading_ = false;
  const bool asked = std::exchange(auto_repair_when_loaded_, false);
  if (auto_repair_ || asked) StartAutoRepair(asked);
}

void TForm1::SetAutoRepair(bool on, bool remember) {
  auto_repair_ = on;
  if (remember) WriteSetting("auto-repair", on);
}

void TForm1::AutoRepairDisplayedPage() {
  if (loading_) {
    auto_repair_when_loaded_ = true;
    return;
  }
  StartAutoRepair(true);
}

void TForm1::StartAutoRepair(bool asked) {
  if (!EmbeddedWB1.HasDocument()) return;
  const std::string address = EmbeddedWB1.LocationURL();
  const unsigned run = ++auto_run_;
  auto_running_ = true;
  EmbeddedWB1.MainResourceBytes(
      [this, address, run, asked](std::string page, std::string charset) {
        AutoRepairBytes(std::move(page), charset, address, run, asked);
      });
}

void TForm1::AutoRepairBytes(std::string page, const std::string& charset,
                             const std::string& address, unsigned run,
                             bool asked) {
  auto still_wanted = [this, address, run] {
    return run == auto_run_ && EmbeddedWB1.HasDocument() &&
           EmbeddedWB1.LocationURL() == address;
  };
  if (!still_wanted()) return;
  struct Work {
    std::string page;
    encoding::Encoding declared;
    std::size_t undone = 0;
    TEmbeddedWB::PreparedBody body;
    std::exception_ptr error;
  };
  auto work = std::make_shared<Work>();
  work->page = std::move(page);
  work->declared = encoding::EncodingForLabel(charset);
  // The diagnosis reads every character: off the loop.
  EmbeddedWB1.RunOffLoop(
      [work] {
        try {
          diagnose::Diagnosis diagnosis =
              diagnose::DiagnoseAndRepair(work->page, work->declared);
          work->undone = diagnosis.undone_regions;
          if (work->undone > 0) {
            work->body = TEmbeddedWB::PrepareBody(diagnosis.text);
          }
        } catch (...) {
          work->error = std::current_exception();
        }
        work->page = {};
      },
      [this, work, still_wanted, run, asked] {
        if (!still_wanted()) return;
        if (work->error) {
          auto_running_ = false;
          std::rethrow_exception(work->error);
        }
        if (work->undone == 0) {
          auto_running_ = false;
          if (asked)
            StatusBubble1.ShowMessage("文字化けは見つかりませんでした");
          return;
        }
        const std::size_t undone = work->undone;
        EmbeddedWB1.SetBodyInnerHtml(
            std::move(work->body), [this, run, undone](std::string error) {
              if (run != auto_run_) return;
              auto_running_ = false;
              if (!error.empty()) throw std::runtime_error(error);
              StatusBubble1.ShowMessage("自動解読: " + std::to_string(undone) +
                                        " 箇所を直しました");
            });
      });
}

void TForm1::EmbeddedWB1NavigateError(bool& Cancel) { Cancel = true; }

void TForm1::EmbeddedWB1PageStopped() {
  StatusBubble1.ShowMessage(kPageStoppedMessage);
}

}  // namespace kaidoku
