/*
 * Maps a label to an Encoding by trimming ASCII blanks, lowercasing ASCII letters into a fixed
 * buffer and binary-searching kLabels, a lowercase table sorted by byte order. A compile-time
 * check keeps that order, which std::lower_bound needs to find anything. Name gives each
 * enumerator's display name. IsSingleByte depends on the enumeration's order and IsJapanese tests
 * three members. No state is shared and no call order matters.
 */
#include "encoding/encoding.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace kaidoku::encoding {
namespace {

// One table entry: a lowercase label and the encoding it names. The label views a string literal,
// so the view stays valid for the whole program.
struct Label {
  std::string_view label;
  Encoding encoding;
};

using enum Encoding;

// Every label of the Encoding Standard, sorted for a binary search.
constexpr Label kLabels[] = {
    {"866", kIbm866},
    {"ansi_x3.4-1968", kWindows1252},
    {"arabic", kIso8859_6},
    {"ascii", kWindows1252},
    {"asmo-708", kIso8859_6},
    {"big5", kBig5},
    {"big5-hkscs", kBig5},
    {"chinese", kGbk},
    {"cn-big5", kBig5},
    {"cp1250", kWindows1250},
    {"cp1251", kWindows1251},
    {"cp1252", kWindows1252},
    {"cp1253", kWindows1253},
    {"cp1254", kWindows1254},
    {"cp1255", kWindows1255},
    {"cp1256", kWindows1256},
    {"cp1257", kWindows1257},
    {"cp1258", kWindows1258},
    {"cp819", kWindows1252},
    {"cp866", kIbm866},
    {"csbig5", kBig5},
    {"cseuckr", kEucKr},
    {"cseucpkdfmtjapanese", kEucJp},
    {"csgb2312", kGbk},
    {"csibm866", kIbm866},
    {"csiso2022jp", kIso2022Jp},
    {"csiso2022kr", kReplacement},
    {"csiso58gb231280", kGbk},
    {"csiso88596e", kIso8859_6},
    {"csiso88596i", kIso8859_6},
    {"csiso88598e", kIso8859_8},
    {"csiso88598i", kIso8859_8I},
    {"csisolatin1", kWindows1252},
    {"csisolatin2", kIso8859_2},
    {"csisolatin3", kIso8859_3},
    {"csisolatin4", kIso8859_4},
    {"csisolatin5", kWindows1254},
    {"csisolatin6", kIso8859_10},
    {"csisolatin9", kIso8859_15},
    {"csisolatinarabic", kIso8859_6},
    {"csisolatincyrillic", kIso8859_5},
    {"csisolatingreek", kIso8859_7},
    {"csisolatinhebrew", kIso8859_8},
    {"cskoi8r", kKoi8R},
    {"csksc56011987", kEucKr},
    {"csmacintosh", kMacintosh},
    {"csshiftjis", kShiftJis},
    {"csunicode", kUtf16Le},
    {"cyrillic", kIso8859_5},
    {"dos-874", kWindows874},
    {"ecma-114", kIso8859_6},
    {"ecma-118", kIso8859_7},
    {"elot_928", kIso8859_7},
    {"euc-jp", kEucJp},
    {"euc-kr", kEucKr},
    {"gb18030", kGb18030},
    {"gb2312", kGbk},
    {"gb_2312", kGbk},
    {"gb_2312-80", kGbk},
    {"gbk", kGbk},
    {"greek", kIso8859_7},
    {"greek8", kIso8859_7},
    {"hebrew", kIso8859_8},
    {"hz-gb-2312", kReplacement},
    {"ibm819", kWindows1252},
    {"ibm866", kIbm866},
    {"iso-10646-ucs-2", kUtf16Le},
    {"iso-2022-cn", kReplacement},
    {"iso-2022-cn-ext", kReplacement},
    {"iso-2022-jp", kIso2022Jp},
    {"iso-2022-kr", kReplacement},
    {"iso-8859-1", kWindows1252},
    {"iso-8859-10", kIso8859_10},
    {"iso-8859-11", kWindows874},
    {"iso-8859-13", kIso8859_13},
    {"iso-8859-14", kIso8859_14},
    {"iso-8859-15", kIso8859_15},
    {"iso-8859-16", kIso8859_16},
    {"iso-8859-2", kIso8859_2},
    {"iso-8859-3", kIso8859_3},
    {"iso-8859-4", kIso8859_4},
    {"iso-8859-5", kIso8859_5},
    {"iso-8859-6", kIso8859_6},
    {"iso-8859-6-e", kIso8859_6},
    {"iso-8859-6-i", kIso8859_6},
    {"iso-8859-7", kIso8859_7},
    {"iso-8859-8", kIso8859_8},
    {"iso-8859-8-e", kIso8859_8},
    {"iso-8859-8-i", kIso8859_8I},
    {"iso-8859-9", kWindows1254},
    {"iso-ir-100", kWindows1252},
    {"iso-ir-101", kIso8859_2},
    {"iso-ir-109", kIso8859_3},
    {"iso-ir-110", kIso8859_4},
    {"iso-ir-126", kIso8859_7},
    {"iso-ir-127", kIso8859_6},
    {"iso-ir-138", kIso8859_8},
    {"iso-ir-144", kIso8859_5},
    {"iso-ir-148", kWindows1254},
    {"iso-ir-149", kEucKr},
    {"iso-ir-157", kIso8859_10},
    {"iso-ir-58", kGbk},
    {"iso8859-1", kWindows1252},
    {"iso8859-10", kIso8859_10},
    {"iso8859-11", kWindows874},
    {"iso8859-13", kIso8859_13},
    {"iso8859-14", kIso8859_14},
    {"iso8859-15", kIso8859_15},
    {"iso8859-2", kIso8859_2},
    {"iso8859-3", kIso8859_3},
    {"iso8859-4", kIso8859_4},
    {"iso8859-5", kIso8859_5},
    {"iso8859-6", kIso8859_6},
    {"iso8859-7", kIso8859_7},
    {"iso8859-8", kIso8859_8},
    {"iso8859-9", kWindows1254},
    {"iso88591", kWindows1252},
    {"iso885910", kIso8859_10},
    {"iso885911", kWindows874},
    {"iso885913", kIso8859_13},
    {"iso885914", kIso8859_14},
    {"iso885915", kIso8859_15},
    {"iso88592", kIso8859_2},
    {"iso88593", kIso8859_3},
    {"iso88594", kIso8859_4},
    {"iso88595", kIso8859_5},
    {"iso88596", kIso8859_6},
    {"iso88597", kIso8859_7},
    {"iso88598", kIso8859_8},
    {"iso88599", kWindows1254},
    {"iso_8859-1", kWindows1252},
    {"iso_8859-15", kIso8859_15},
    {"iso_8859-1:1987", kWindows1252},
    {"iso_8859-2", kIso8859_2},
    {"iso_8859-2:1987", kIso8859_2},
    {"iso_8859-3", kIso8859_3},
    {"iso_8859-3:1988", kIso8859_3},
    {"iso_8859-4", kIso8859_4},
    {"iso_8859-4:1988", kIso8859_4},
    {"iso_8859-5", kIso8859_5},
    {"iso_8859-5:1988", kIso8859_5},
    {"iso_8859-6", kIso8859_6},
    {"iso_8859-6:1987", kIso8859_6},
    {"iso_8859-7", kIso8859_7},
    {"iso_8859-7:1987", kIso8859_7},
    {"iso_8859-8", kIso8859_8},
    {"iso_8859-8:1988", kIso8859_8},
    {"iso_8859-9", kWindows1254},
    {"iso_8859-9:1989", kWindows1254},
    {"koi", kKoi8R},
    {"koi8", kKoi8R},
    {"koi8-r", kKoi8R},
    {"koi8-ru", kKoi8U},
    {"koi8-u", kKoi8U},
    {"koi8_r", kKoi8R},
    {"korean", kEucKr},
    {"ks_c_5601-1987", kEucKr},
    {"ks_c_5601-1989", kEucKr},
    {"ksc5601", kEucKr},
    {"ksc_5601", kEucKr},
    {"l1", kWindows1252},
    {"l2", kIso8859_2},
    {"l3", kIso8859_3},
    {"l4", kIso8859_4},
    {"l5", kWindows1254},
    {"l6", kIso8859_10},
    {"l9", kIso8859_15},
    {"latin1", kWindows1252},
    {"latin2", kIso8859_2},
    {"latin3", kIso8859_3},
    {"latin4", kIso8859_4},
    {"latin5", kWindows1254},
    {"latin6", kIso8859_10},
    {"logical", kIso8859_8I},
    {"mac", kMacintosh},
    {"macintosh", kMacintosh},
    {"ms932", kShiftJis},
    {"ms_kanji", kShiftJis},
    {"replacement", kReplacement},
    {"shift-jis", kShiftJis},
    {"shift_jis", kShiftJis},
    {"sjis", kShiftJis},
    {"sun_eu_greek", kIso8859_7},
    {"tis-620", kWindows874},
    {"ucs-2", kUtf16Le},
    {"unicode", kUtf16Le},
    {"unicode-1-1-utf-8", kUtf8},
    {"unicode11utf8", kUtf8},
    {"unicode20utf8", kUtf8},
    {"unicodefeff", kUtf16Le},
    {"unicodefffe", kUtf16Be},
    {"us-ascii", kWindows1252},
    {"utf-16", kUtf16Le},
    {"utf-16be", kUtf16Be},
    {"utf-16le", kUtf16Le},
    {"utf-8", kUtf8},
    {"utf8", kUtf8},
    {"visual", kIso8859_8},
    {"windows-1250", kWindows1250},
    {"windows-1251", kWindows1251},
    {"windows-1252", kWindows1252},
    {"windows-1253", kWindows1253},
    {"windows-1254", kWindows1254},
    {"windows-1255", kWindows1255},
    {"windows-1256", kWindows1256},
    {"windows-1257", kWindows1257},
    {"windows-1258", kWindows1258},
    {"windows-31j", kShiftJis},
    {"windows-874", kWindows874},
    {"windows-949", kEucKr},
    {"x-cp1250", kWindows1250},
    {"x-cp1251", kWindows1251},
    {"x-cp1252", kWindows1252},
    {"x-cp1253", kWindows1253},
    {"x-cp1254", kWindows1254},
    {"x-cp1255", kWindows1255},
    {"x-cp1256", kWindows1256},
    {"x-cp1257", kWindows1257},
    {"x-cp1258", kWindows1258},
    {"x-euc-jp", kEucJp},
    {"x-gbk", kGbk},
    {"x-mac-cyrillic", kXMacCyrillic},
    {"x-mac-roman", kMacintosh},
    {"x-mac-ukrainian", kXMacCyrillic},
    {"x-sjis", kShiftJis},
    {"x-unicode20utf8", kUtf8},
    {"x-user-defined", kXUserDefined},
    {"x-x-big5", kBig5},
};

// Checks that each label is strictly greater than the one before it. A duplicate label fails the
// check just as a label out of order does.
consteval bool Sorted() {
  for (std::size_t i = 1; i < std::size(kLabels); ++i) {
    if (!(kLabels[i - 1].label < kLabels[i].label)) return false;
  }
  return true;
}
// Runs at compile time, so a label inserted in the wrong place stops the build. Without it,
// std::lower_bound would silently miss labels on either side of the misplaced one.
static_assert(Sorted(), "kLabels must stay sorted for the binary search");

// Labels longer than this are rejected before they are copied, which keeps the copy inside the
// 19-byte buffer. A new table label longer than this would never be found until the constant is
// raised.
constexpr std::size_t kLongestLabel = 19;  // "cseucpkdfmtjapanese"

// Only space, tab, LF, FF and CR count as blanks; vertical tab and non-ASCII spaces are kept and
// make the label unknown.
bool IsAsciiWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace

// Example: "  Latin1\n" is trimmed to "Latin1", lowered to "latin1" and found as kWindows1252.
// Only the view's bounds move while trimming; the caller's characters are never modified.
Encoding EncodingForLabel(std::string_view label) {
  while (!label.empty() && IsAsciiWhitespace(label.front())) {
    label.remove_prefix(1);
  }
  while (!label.empty() && IsAsciiWhitespace(label.back())) {
    label.remove_suffix(1);
  }
  // The empty test also catches a label that was all blanks. Anything longer than kLongestLabel
  // cannot match, so it returns kUnknown before the copy.
  if (label.empty() || label.size() > kLongestLabel) return kUnknown;
  // Left uninitialised on purpose of cost: only the first label.size() bytes are written, and key
  // reads no further.
  std::array<char, kLongestLabel> lower;
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    // Adding 32 turns 'A'..'Z' into 'a'..'z'. Other bytes, including non-ASCII ones, pass
    // unchanged, so there is no Unicode case folding. For example, "CSEUCKR" becomes "cseuckr" →
    // kEucKr.
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  const std::string_view key(lower.data(), label.size());
  // The comparator takes a table entry and the key, which is the argument order std::lower_bound
  // uses. The search yields the first entry not less than key, i.e. the insertion point.
  const auto* found = std::lower_bound(
      std::begin(kLabels), std::end(kLabels), key,
      [](const Label& a, std::string_view b) { return a.label < b; });
  // The insertion point is only a match when it equals key. For example, "latin" lands on
  // "latin1", which is not equal, so the result is kUnknown. A key past the last entry yields end
  // and is likewise kUnknown.
  return found != std::end(kLabels) && found->label == key ? found->encoding
                                                           : kUnknown;
}

// Returns views of string literals, so they never dangle. Casing follows each encoding's own
// spelling ("gb18030" and "macintosh" are lowercase, "Shift_JIS" mixed). kUnknown gets an empty
// name.
std::string_view Name(Encoding encoding) {
  switch (encoding) {
    case kUnknown:
      return "";
    case kUtf8:
      return "UTF-8";
    case kUtf16Le:
      return "UTF-16LE";
    case kUtf16Be:
      return "UTF-16BE";
    case kShiftJis:
      return "Shift_JIS";
    case kEucJp:
      return "EUC-JP";
    case kIso2022Jp:
      return "ISO-2022-JP";
    case kGbk:
      return "GBK";
    case kGb18030:
      return "gb18030";
    case kBig5:
      return "Big5";
    case kEucKr:
      return "EUC-KR";
    case kIbm866:
      return "IBM866";
    case kIso8859_2:
      return "ISO-8859-2";
    case kIso8859_3:
      return "ISO-8859-3";
    case kIso8859_4:
      return "ISO-8859-4";
    case kIso8859_5:
      return "ISO-8859-5";
    case kIso8859_6:
      return "ISO-8859-6";
    case kIso8859_7:
      return "ISO-8859-7";
    case kIso8859_8:
      return "ISO-8859-8";
    case kIso8859_8I:
      return "ISO-8859-8-I";
    case kIso8859_10:
      return "ISO-8859-10";
    case kIso8859_13:
      return "ISO-8859-13";
    case kIso8859_14:
      return "ISO-8859-14";
    case kIso8859_15:
      return "ISO-8859-15";
    case kIso8859_16:
      return "ISO-8859-16";
    case kKoi8R:
      return "KOI8-R";
    case kKoi8U:
      return "KOI8-U";
    case kMacintosh:
      return "macintosh";
    case kWindows874:
      return "windows-874";
    case kWindows1250:
      return "windows-1250";
    case kWindows1251:
      return "windows-1251";
    case kWindows1252:
      return "windows-1252";
    case kWindows1253:
      return "windows-1253";
    case kWindows1254:
      return "windows-1254";
    case kWindows1255:
      return "windows-1255";
    case kWindows1256:
      return "windows-1256";
    case kWindows1257:
      return "windows-1257";
    case kWindows1258:
      return "windows-1258";
    case kXMacCyrillic:
      return "x-mac-cyrillic";
    case kXUserDefined:
      return "x-user-defined";
    case kReplacement:
      return "replacement";
  }
  // Reached only for a value outside the named enumerators, such as one cast from an out-of-range
  // integer; it gets the same empty name as kUnknown.
  return "";
}

// Relies on the enumeration listing kIbm866 through kXMacCyrillic together. That range includes
// kIso8859_8I and every windows code page, but not kXUserDefined or kReplacement. Reordering or
// inserting enumerators changes this answer without any compile error.
bool IsSingleByte(Encoding encoding) {
  return encoding >= kIbm866 && encoding <= kXMacCyrillic;
}

// Only the three Japanese enumerators count. kUnknown and every other encoding give false.
bool IsJapanese(Encoding encoding) {
  return encoding == kShiftJis || encoding == kEucJp || encoding == kIso2022Jp;
}

}  // namespace kaidoku::encoding
