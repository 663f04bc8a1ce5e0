/*
 * Turns the outcome of a repair into the bubble's text, and decides whether the bubble stays.
 * RepairMessage checks the failures first: a page too large, a fetch error, then an HTTP error
 * status. After that it compares the diagnosis counts from before and after the repair.
 * AutoRepairMessage reports an automatic repair, and returns nothing when the page was left as it
 * was and nobody asked.
 */
#include "app/repair_messages.h"

#include <algorithm>
#include <string>

namespace kaidoku {
namespace {

constexpr char kBringsItBack[] = "F5 で元の表示に戻せます";
constexpr char kTryAuto[] = "右クリックのメニューの「この頁を自動解読」";

std::string Count(std::size_t n) { return std::to_string(n); }

}  // namespace

BubbleText RepairMessage(const RepairOutcome& outcome, int code_page,
                         bool whole_page) {
  // The button's label, used by the messages that blame that button or suggest another.
  const std::string button = whole_page ? "解読 1" : "解読 2";
  if (outcome.too_large) return {kPageTooLargeMessage, true};
  if (!outcome.error_utf8.empty()) {
    return {"ページを取得し直せませんでした（" + outcome.error_utf8 +
                "）。本文は空になりました",
            true};
  }
  if (outcome.http_status >= 400) {
    return {"ページを取得し直せませんでした: サーバーが HTTP " +
                Count(static_cast<std::size_t>(outcome.http_status)) +
                " を返しました。本文はそのエラーのページです",
            true};
  }
  const PageReading& before = outcome.before;
  const PageReading& after = outcome.after;
  if (before.garbled == 0) {
    // A plain report only when nothing was rewritten and the page still reads clean; otherwise the
    // button may have damaged good text.
    if (!outcome.repaired && after.garbled == 0) {
      return {std::string("文字化けは見つかりませんでした。") + kBringsItBack,
              false};
    }
    return {"このページは文字化けしていないようでした。" + button +
                " で文字が崩れたかもしれません。" + kBringsItBack,
            true};
  }
  // Japanese damage read in another code page stays garbled.
  if (code_page != 932) {
    return {"コードページ " + Count(static_cast<std::size_t>(code_page)) +
                " で読んだので、日本語の文字には戻りません。日本語のページは "
                "LC_ALL=ja_JP.UTF-8 kaidoku と起動して読むか、" +
                kTryAuto + "を使ってください。" + kBringsItBack,
            true};
  }
  if (before.for_the_buttons == 0) {
    return {"このページの文字化けは" + button + " では直りません。" + kTryAuto +
                "を使ってください。" + kBringsItBack,
            true};
  }
  // The min keeps `undone` from underflowing: before 10, after 3 gives left 3 and undone 7; after
  // 12 gives left 10 and undone 0.
  const std::size_t left =
      std::min(after.for_the_buttons, before.for_the_buttons);
  const std::size_t undone = before.for_the_buttons - left;
  if (undone == 0) {
    return {button + " で直せる化けはありませんでした。解読 1 か" + kTryAuto +
                "を試してください。" + kBringsItBack,
            true};
  }
  std::string text = Count(undone) + " 文字を解読しました";
  bool stays = false;
  if (left > 0) {
    text += "。化けたままの文字が " + Count(left) + " 文字あります（解読 1 か" +
            "自動解読で直せます）";
    stays = true;
  }
  // Garbling of other kinds, for example garbled 15 with for_the_buttons 10 leaves 5.
  if (const std::size_t other = before.garbled - before.for_the_buttons;
      other > 0) {
    text += "。ほかの化け方の文字が " + Count(other) +
            " 文字あります（自動解読で直せます）";
    stays = true;
  }
  // Only the whole-page repair reports changes to characters that were not garbled.
  if (whole_page && before.foldable_in_correct_text > 0) {
    text += std::string(
                "。化けていなかった文字も変わりました（解読 2 か自動解読"
                "なら残せます。") +
            kBringsItBack + "）";
    stays = true;
  }
  return {text, stays};
}

std::optional<BubbleText> AutoRepairMessage(const AutoRepairOutcome& outcome) {
  if (outcome.no_data) {
    // Nothing to show for a page nobody asked about.
    if (!outcome.asked) return std::nullopt;
    return BubbleText{"このページの受け取ったデータを読めませんでした", true};
  }
  if (!outcome.replaced) {
    if (!outcome.asked) return std::nullopt;
    return BubbleText{"文字化けは見つかりませんでした", false};
  }
  std::string text = "自動解読: ";
  const bool undone = outcome.undone_characters > 0;
  const bool reread = outcome.reread != encoding::Encoding::kUnknown;
  // Counted characters win over regions. Regions are told only when there is neither a character
  // count nor a reread; undone 5 with a reread joins both parts with "、".
  if (undone) {
    text += Count(outcome.undone_characters) + " 文字を直し";
  } else if (!reread) {
    text += Count(outcome.undone_regions) + " 箇所を直し";
  }
  if (reread) {
    text += std::string(undone ? "、" : "") + "ページを " +
            std::string(encoding::Name(outcome.reread)) + " として読み直し";
  }
  text += "ました";
  return BubbleText{text, false};
}

}  // namespace kaidoku
