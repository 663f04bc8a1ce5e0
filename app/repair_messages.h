// What the bubble says after a repair: each text says what happened, as the
// diagnosis reads the page before the repair and the text it put in.
#pragma once

#include <optional>
#include <string>

#include "app/auto_repair_flow.h"
#include "app/repair_flow.h"

namespace kaidoku {

struct BubbleText {
  std::string text_utf8;
  // Something went wrong or wants doing: the bubble stays until the user
  // closes it, where a plain report goes after a few seconds.
  bool stays = false;
};

// After 解読 1 (`whole_page`) or 解読 2, whose text was read in `code_page`.
BubbleText RepairMessage(const RepairOutcome& outcome, int code_page,
                         bool whole_page);

// After an automatic repair; nothing for a page left as it was that nobody
// asked about.
std::optional<BubbleText> AutoRepairMessage(const AutoRepairOutcome& outcome);

// The page outgrew what a repair takes (its body is emptied).
inline constexpr char kPageTooLargeMessage[] =
    "64 MiB を超えるページは解読できません。F5 で元の表示に戻せます";

}  // namespace kaidoku
