// Japanese sentences written for the diagnosis tests (not taken from any
// corpus), each with its bytes in CP932 and in EUC-JP as hex.
#pragma once

#include <string_view>

namespace kaidoku::testing {

// One sentence in three forms: its text as a string literal, and that text's bytes in CP932 and in
// EUC-JP written as hex. A test can keep a sentence and its expected encoded bytes side by side,
// with no encoder needed at run time to produce the expected bytes.
struct Sentence {
  // These are views into string literals, which live for the whole program, so no Sentence owns or
  // frees anything and the table can be built at compile time. The hex fields use the spaced
  // two-digit form of the other hex tables in these tests. The bytes are written out by hand and
  // nothing here checks them against the text, so a changed sentence needs both hex fields
  // rewritten to match.
  std::string_view utf8, cp932_hex, euc_jp_hex;
};

// Sixteen sentences, each initialised in field order: text, then CP932, then EUC-JP. Swapping the
// two hex strings still compiles, so that order must be kept by hand. Long hex strings are split
// into adjacent literals that the compiler joins. Every piece but the last ends in a space, which
// keeps a separator between codes at the join; losing it would fuse two codes into one four-digit
// group. As an inline variable, the table has one definition however many tests include it.
inline constexpr Sentence kSentences[] = {
    {"今日は良い天気ですね。",
     "8D A1 93 FA 82 CD 97 C7 82 A2 93 56 8B 43 82 C5 82 B7 82 CB 81 42",
     "BA A3 C6 FC A4 CF CE C9 A4 A4 C5 B7 B5 A4 A4 C7 A4 B9 A4 CD A1 A3"},
    {"この問題の解き方を教えてください。",
     "82 B1 82 CC 96 E2 91 E8 82 CC 89 F0 82 AB 95 FB 82 F0 8B B3 82 A6 82 C4 "
     "82 AD 82 BE 82 B3 82 A2 81 42",
     "A4 B3 A4 CE CC E4 C2 EA A4 CE B2 F2 A4 AD CA FD A4 F2 B6 B5 A4 A8 A4 C6 "
     "A4 AF A4 C0 A4 B5 A4 A4 A1 A3"},
    {"昨日の会議で新しい計画が決まりました。",
     "8D F0 93 FA 82 CC 89 EF 8B 63 82 C5 90 56 82 B5 82 A2 8C 76 89 E6 82 AA "
     "8C 88 82 DC 82 E8 82 DC 82 B5 82 BD 81 42",
     "BA F2 C6 FC A4 CE B2 F1 B5 C4 A4 C7 BF B7 A4 B7 A4 A4 B7 D7 B2 E8 A4 AC "
     "B7 E8 A4 DE A4 EA A4 DE A4 B7 A4 BF A1 A3"},
    {"パソコンの画面が急に暗くなって困っています。",
     "83 70 83 5C 83 52 83 93 82 CC 89 E6 96 CA 82 AA 8B 7D 82 C9 88 C3 82 AD "
     "82 C8 82 C1 82 C4 8D A2 82 C1 82 C4 82 A2 82 DC 82 B7 81 42",
     "A5 D1 A5 BD A5 B3 A5 F3 A4 CE B2 E8 CC CC A4 AC B5 DE A4 CB B0 C5 A4 AF "
     "A4 CA A4 C3 A4 C6 BA A4 A4 C3 A4 C6 A4 A4 A4 DE A4 B9 A1 A3"},
    {"駅から歩いて十分ほどの所に住んでいます。",
     "89 77 82 A9 82 E7 95 E0 82 A2 82 C4 8F 5C 95 AA 82 D9 82 C7 82 CC 8F 8A "
     "82 C9 8F 5A 82 F1 82 C5 82 A2 82 DC 82 B7 81 42",
     "B1 D8 A4 AB A4 E9 CA E2 A4 A4 A4 C6 BD BD CA AC A4 DB A4 C9 A4 CE BD EA "
     "A4 CB BD BB A4 F3 A4 C7 A4 A4 A4 DE A4 B9 A1 A3"},
    {"文字化けした頁を元に戻す方法はありますか？",
     "95 B6 8E 9A 89 BB 82 AF 82 B5 82 BD 95 C5 82 F0 8C B3 82 C9 96 DF 82 B7 "
     "95 FB 96 40 82 CD 82 A0 82 E8 82 DC 82 B7 82 A9 81 48",
     "CA B8 BB FA B2 BD A4 B1 A4 B7 A4 BF CA C7 A4 F2 B8 B5 A4 CB CC E1 A4 B9 "
     "CA FD CB A1 A4 CF A4 A2 A4 EA A4 DE A4 B9 A4 AB A1 A9"},
    {"ありがとうございます、とても助かりました。",
     "82 A0 82 E8 82 AA 82 C6 82 A4 82 B2 82 B4 82 A2 82 DC 82 B7 81 41 82 C6 "
     "82 C4 82 E0 8F 95 82 A9 82 E8 82 DC 82 B5 82 BD 81 42",
     "A4 A2 A4 EA A4 AC A4 C8 A4 A6 A4 B4 A4 B6 A4 A4 A4 DE A4 B9 A1 A2 A4 C8 "
     "A4 C6 A4 E2 BD F5 A4 AB A4 EA A4 DE A4 B7 A4 BF A1 A3"},
    {"来週の金曜日までに報告書を提出してください。",
     "97 88 8F 54 82 CC 8B E0 97 6A 93 FA 82 DC 82 C5 82 C9 95 F1 8D 90 8F 91 "
     "82 F0 92 F1 8F 6F 82 B5 82 C4 82 AD 82 BE 82 B3 82 A2 81 42",
     "CD E8 BD B5 A4 CE B6 E2 CD CB C6 FC A4 DE A4 C7 A4 CB CA F3 B9 F0 BD F1 "
     "A4 F2 C4 F3 BD D0 A4 B7 A4 C6 A4 AF A4 C0 A4 B5 A4 A4 A1 A3"},
    {"子供の頃はよく川で魚を釣って遊んだものです。",
     "8E 71 8B 9F 82 CC 8D A0 82 CD 82 E6 82 AD 90 EC 82 C5 8B 9B 82 F0 92 DE "
     "82 C1 82 C4 97 56 82 F1 82 BE 82 E0 82 CC 82 C5 82 B7 81 42",
     "BB D2 B6 A1 A4 CE BA A2 A4 CF A4 E8 A4 AF C0 EE A4 C7 B5 FB A4 F2 C4 E0 "
     "A4 C3 A4 C6 CD B7 A4 F3 A4 C0 A4 E2 A4 CE A4 C7 A4 B9 A1 A3"},
    {"メールの設定を確認しましたが、まだ届きません。",
     "83 81 81 5B 83 8B 82 CC 90 DD 92 E8 82 F0 8A 6D 94 46 82 B5 82 DC 82 B5 "
     "82 BD 82 AA 81 41 82 DC 82 BE 93 CD 82 AB 82 DC 82 B9 82 F1 81 42",
     "A5 E1 A1 BC A5 EB A4 CE C0 DF C4 EA A4 F2 B3 CE C7 A7 A4 B7 A4 DE A4 B7 "
     "A4 BF A4 AC A1 A2 A4 DE A4 C0 C6 CF A4 AD A4 DE A4 BB A4 F3 A1 A3"},
    {"東京は人が多くて、電車はいつも混んでいます。",
     "93 8C 8B 9E 82 CD 90 6C 82 AA 91 BD 82 AD 82 C4 81 41 93 64 8E D4 82 CD "
     "82 A2 82 C2 82 E0 8D AC 82 F1 82 C5 82 A2 82 DC 82 B7 81 42",
     "C5 EC B5 FE A4 CF BF CD A4 AC C2 BF A4 AF A4 C6 A1 A2 C5 C5 BC D6 A4 CF "
     "A4 A4 A4 C4 A4 E2 BA AE A4 F3 A4 C7 A4 A4 A4 DE A4 B9 A1 A3"},
    {"図書館で借りた本を返すのを忘れていました。",
     "90 7D 8F 91 8A D9 82 C5 8E D8 82 E8 82 BD 96 7B 82 F0 95 D4 82 B7 82 CC "
     "82 F0 96 59 82 EA 82 C4 82 A2 82 DC 82 B5 82 BD 81 42",
     "BF DE BD F1 B4 DB A4 C7 BC DA A4 EA A4 BF CB DC A4 F2 CA D6 A4 B9 A4 CE "
     "A4 F2 CB BA A4 EC A4 C6 A4 A4 A4 DE A4 B7 A4 BF A1 A3"},
    {"値段は１２００円で、送料は無料です。",
     "92 6C 92 69 82 CD 82 50 82 51 82 4F 82 4F 89 7E 82 C5 81 41 91 97 97 BF "
     "82 CD 96 B3 97 BF 82 C5 82 B7 81 42",
     "C3 CD C3 CA A4 CF A3 B1 A3 B2 A3 B0 A3 B0 B1 DF A4 C7 A1 A2 C1 F7 CE C1 "
     "A4 CF CC B5 CE C1 A4 C7 A4 B9 A1 A3"},
    {"夏休みに家族で北海道へ旅行しました。",
     "89 C4 8B 78 82 DD 82 C9 89 C6 91 B0 82 C5 96 6B 8A 43 93 B9 82 D6 97 B7 "
     "8D 73 82 B5 82 DC 82 B5 82 BD 81 42",
     "B2 C6 B5 D9 A4 DF A4 CB B2 C8 C2 B2 A4 C7 CB CC B3 A4 C6 BB A4 D8 CE B9 "
     "B9 D4 A4 B7 A4 DE A4 B7 A4 BF A1 A3"},
    {"新しいプリンターを買ったのですが、印刷できません。",
     "90 56 82 B5 82 A2 83 76 83 8A 83 93 83 5E 81 5B 82 F0 94 83 82 C1 82 BD "
     "82 CC 82 C5 82 B7 82 AA 81 41 88 F3 8D FC 82 C5 82 AB 82 DC 82 B9 82 F1 "
     "81 42",
     "BF B7 A4 B7 A4 A4 A5 D7 A5 EA A5 F3 A5 BF A1 BC A4 F2 C7 E3 A4 C3 A4 BF "
     "A4 CE A4 C7 A4 B9 A4 AC A1 A2 B0 F5 BA FE A4 C7 A4 AD A4 DE A4 BB A4 F3 "
     "A1 A3"},
    {"猫が窓の外をじっと見ています。",
     "94 4C 82 AA 91 8B 82 CC 8A 4F 82 F0 82 B6 82 C1 82 C6 8C A9 82 C4 82 A2 "
     "82 DC 82 B7 81 42",
     "C7 AD A4 AC C1 EB A4 CE B3 B0 A4 F2 A4 B8 A4 C3 A4 C8 B8 AB A4 C6 A4 A4 "
     "A4 DE A4 B9 A1 A3"},
};

}  // namespace kaidoku::testing
