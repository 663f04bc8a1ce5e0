#include "app/unit1.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "platform/code_page.h"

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
  for (int size : {16, 24, 32, 48, 256}) {
    paths.push_back(std::string(kResourcePrefix) + "kaidoku-" +
                    std::to_string(size) + ".png");
  }
  return paths;
}

// A repair's download gives up on a server too slow to be worth waiting for
// (the defaults), and in any case after two minutes.
UrlRequest RepairLimits() {
  UrlRequest limits;
  limits.deadline = std::chrono::minutes(2);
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
  if (!outcome.error_utf8.empty()) {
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

void TForm1::Button2Click() { RepairDisplayedPage(RepairWholePage); }

void TForm1::Button3Click() { RepairDisplayedPage(RepairGarbledSections); }

void TForm1::RepairDisplayedPage(ByteTransform transform) {
  repair_.Start(std::move(transform));
}

void TForm1::EmbeddedWB1DownloadBegin() {
  // A repair of the page being left must not write into the next one, nor
  // keep downloading for nothing.
  repair_.Cancel();
  Button2.SetEnabled(false);
  Button3.SetEnabled(false);
}

void TForm1::EmbeddedWB1DownloadComplete() {
  Button2.SetEnabled(true);
  Button3.SetEnabled(true);
}

void TForm1::EmbeddedWB1NavigateError(bool& Cancel) { Cancel = true; }

}  // namespace kaidoku
