#include "app/unit1.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "platform/code_page.h"
#include "platform/gui/settings.h"

extern "C" void kaidoku_register_resource(void);

namespace kaidoku {

TForm1* Form1 = nullptr;

namespace {

constexpr char kResourcePrefix[] = "/jp/example/kaidoku/";
constexpr char kAutoRepairSetting[] = "auto-repair";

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
      FindBar1(*this,
               {"FindBar1", "FindEdit1", "FindCount1", "FindPrevious1",
                "FindNext1", "FindClose1"},
               EmbeddedWB1),
      StatusBubble1(*this, "StatusBubble1", "StatusText1", "StatusClose1",
                    EmbeddedWB1),
      Busy1(*this, "Busy1", "BusySpinner1", "BusyText1"),
      repair_(EmbeddedWB1, GetACP(), RepairLimits(), &turn_),
      auto_repair_(EmbeddedWB1, &turn_) {
  turn_.OnHeldChanged([this](bool) { ShowBusy(); });
  repair_.OnOutcome([this](const RepairOutcome& outcome) {
    ShowBubble(RepairMessage(outcome, GetACP(), whole_page_));
  });
  auto_repair_.OnOutcome([this](const AutoRepairOutcome& outcome) {
    if (auto text = AutoRepairMessage(outcome)) ShowBubble(*text);
  });
  // The window's commands, with the one table of their keys. The browser's
  // keys are taken before the focused widget sees them, as a browser's menu
  // accelerators are; Esc reaches the focused widget too.
  AddCommands({
      {"back", {"<Alt>Left", "<Alt>KP_Left"}, [this] { EmbeddedWB1.GoBack(); }},
      {"forward",
       {"<Alt>Right", "<Alt>KP_Right"},
       [this] { EmbeddedWB1.GoForward(); }},
      {"reload", {"F5", "<Control>r"}, [this] { EmbeddedWB1.Reload(); }},
      {"stop", {"Escape"}, [this] { Stop(); }},
      {"find", {"<Control>f"}, [this] { FindBar1.Open(); }},
      {"print", {"<Control>p"}, [this] { EmbeddedWB1.Print(); }},
      {"save",
       {"<Control>s"},
       [this] {
         EmbeddedWB1.SaveDisplayedPage([this](const std::string& path) {
           if (!path.empty()) {
             StatusBubble1.ShowMessage(path + " に保存しました");
           }
         });
       }},
      // Ctrl++ is Ctrl+Shift+= on a US keyboard and Ctrl+Shift+; on a
      // Japanese one: the key's shifted symbol matches.
      {"zoom-in",
       {"<Control>plus", "<Control>equal", "<Control>KP_Add",
        "<Control>semicolon"},
       [this] { EmbeddedWB1.Zoom(1); }},
      {"zoom-out",
       {"<Control>minus", "<Control>KP_Subtract"},
       [this] { EmbeddedWB1.Zoom(-1); }},
      {"zoom-reset",
       {"<Control>0", "<Control>KP_0"},
       [this] { EmbeddedWB1.Zoom(0); }},
      {"close", {"<Control>q", "<Control>w"}, [this] { Close(); }},
      {"auto-repair-page", {}, [this] { AutoRepairDisplayedPage(); }},
  });
  const bool automatic = ReadSetting(kAutoRepairSetting, false);
  auto_repair_.SetAutomatic(automatic);
  AddCheckCommand(kAutoRepairSetting, automatic,
                  [this](bool on) { SetAutoRepair(on); });
  EmbeddedWB1.AddContextMenuItems({
      {"自動解読", "auto-repair",
       "オンの間は、読み込んだページをどれも診断し、化けていれば直します。"
       "どのボタンで直せばよいかわからないときや、別の化け方をしたページに"
       "使います。次に起動したときもこの設定のままです"},
      {"この頁を自動解読", "auto-repair-page",
       "表示中のページを一度だけ診断し、化けていれば直します。解読 1 や"
       "解読 2 で直らないとき、自動解読がオフのときに使います"},
  });
  SetIcons(MainIcon());
  BindHandlersAndCreate({
      {"FormCreate", [this] { FormCreate(); }},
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

void TForm1::OpenAtStart(const std::string& address_utf8) {
  Edit1.SetText(address_utf8);
  Button1Click();
}

void TForm1::ShowBubble(const BubbleText& text) {
  StatusBubble1.ShowMessage(text.text_utf8, text.stays
                                                ? TStatusBubble::Kind::kStays
                                                : TStatusBubble::Kind::kPlain);
}

void TForm1::ShowBusy() {
  Busy1.Show(loading_ ? kLoadingText : turn_.Held() ? kRepairingText : "");
}

void TForm1::Button1Click() { EmbeddedWB1.Navigate(Edit1.Text()); }

void TForm1::Button2Click() { RepairDisplayedPage(WholePageTransform, true); }

void TForm1::Button3Click() { RepairDisplayedPage(SectionTransform, false); }

void TForm1::RepairDisplayedPage(ByteTransform transform, bool whole_page) {
  if (repair_.Running()) return;  // the click is ignored
  whole_page_ = whole_page;
  repair_.Start(std::move(transform));
}

void TForm1::Stop() {
  // The repairs first: the load's end must not start an automatic one.
  auto_repair_.Cancel();
  repair_.Cancel();
  EmbeddedWB1.Stop();
}

void TForm1::EmbeddedWB1DownloadBegin() {
  // A repair of the page being left must not write into the next one, nor
  // keep downloading for nothing.
  repair_.Cancel();
  auto_repair_.LoadStarted();
  loading_ = true;
  Button2.SetEnabled(false);
  Button3.SetEnabled(false);
  ShowBusy();
}

void TForm1::EmbeddedWB1DownloadComplete() {
  Button2.SetEnabled(true);
  Button3.SetEnabled(true);
  loading_ = false;
  auto_repair_.LoadEnded();
  ShowBusy();
}

void TForm1::SetAutoRepair(bool on, bool remember) {
  auto_repair_.SetAutomatic(on);
  SetCommandState(kAutoRepairSetting, on);
  if (remember) WriteSetting(kAutoRepairSetting, on);
}

void TForm1::AutoRepairDisplayedPage() { auto_repair_.RepairShownPage(); }

void TForm1::EmbeddedWB1NavigateError(bool& Cancel) { Cancel = true; }

void TForm1::EmbeddedWB1PageStopped() {
  StatusBubble1.ShowMessage(kPageStoppedMessage, TStatusBubble::Kind::kStays);
}

}  // namespace kaidoku
