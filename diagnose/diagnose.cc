#include "diagnose/diagnose.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "diagnose/charsets.h"
#include "diagnose/detect.h"
#include "diagnose/lattice.h"
#include "encoding/declaration.h"
#include "encoding/decode.h"

namespace kaidoku::diagnose {
namespace {

using encoding::Encoding;

// With no neighbour undone by the same chain, an island's undone reading
// must show this much (Reading::shown): one or two Japanese characters from
// a legacy encoding are what a few Latin-1 letters or symbols of another
// language fold to by chance ("ÅÅ" -> 電, "——" -> 覧), where each byte of a
// character of UTF-8 had to fall into place.
constexpr std::size_t kJapaneseShown = 3;

// Below this, a byte is no part of a character in any reading (not even the
// second byte of a Shift_JIS, GBK or Big5 pair): stretches are judged in
// islands between such bytes. But for the digits inside gb18030's
// four-byte sequences.
constexpr unsigned char kAlwaysAlone = 0x40;

bool AloneIn(const PagePlan& plan, unsigned char byte) {
  if (byte >= kAlwaysAlone) return false;
  const bool four_byte =
      plan.own == Encoding::kGb18030 || plan.own == Encoding::kGbk ||
      plan.fallback == Encoding::kGb18030 || plan.fallback == Encoding::kGbk;
  return !(four_byte && byte >= '0' && byte <= '9');
}

Kind KindOf(const PagePlan& plan, Path path, bool through_1252) {
  const Chain through =
      through_1252 ? Chain::kThrough1252 : Chain::kThroughLatin1;
  switch (path) {
    case Path::kOwn:
      return {plan.own, Chain::kAsIs};
    case Path::kFoldShiftJis:
      return {Encoding::kShiftJis, through};
    case Path::kFoldEucJp:
      return {Encoding::kEucJp, through};
    case Path::kFoldUtf8:
      return {Encoding::kUtf8, through};
    case Path::kRawShiftJis:
      return {Encoding::kShiftJis, Chain::kRaw};
    case Path::kRawEucJp:
      return {Encoding::kEucJp, Chain::kRaw};
    case Path::kRawFallback:
      return {plan.fallback, Chain::kRaw};
    case Path::kRawUtf8:
      return {Encoding::kUtf8, Chain::kRaw};
    case Path::kReadAsCp932:
      return {Encoding::kUtf8, Chain::kReadAsCp932};
    case Path::kPathCount:
      break;
  }
  return {};
}

bool IsAsciiLetter(char32_t c) {
  return ClassOf(c) == kLower || ClassOf(c) == kUpper;
}

// A Latin letter beyond ASCII.
bool IsLatinLetter(char32_t c) {
  return ClassOf(c) == kLatinLower || ClassOf(c) == kLatinUpper;
}

// A letter of ASCII or beyond it.
bool IsLetter(char32_t c) { return IsAsciiLetter(c) || IsLatinLetter(c); }

bool IsAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Whether `before` and `after` open and close brackets around what is
// between them; an element's tags count ("<em>‘O</em>" is <em>前</em>).
bool Bracketed(char32_t before, char32_t after) {
  return (before == U'[' && after == U']') ||
         (before == U'>' && after == U'<') ||
         (before == U'(' && after == U')') ||
         (before == U'（' && after == U'）') ||
         (before == U'「' && after == U'」');
}

// Whether `before` and `after` are the quotes of an attribute's value.
bool Quoted(char32_t before, char32_t after) {
  return (before == U'"' || before == U'\'') && after == before;
}

// A C1 control, what no text holds: a byte from 0x80 to 0x9F through
// Latin-1, a Shift_JIS lead byte among them.
bool IsC1(char32_t c) { return c >= 0x80 && c <= 0x9F; }

// Kana and kanji.
bool IsKanaOrKanji(char32_t c) {
  return ClassOf(c) == kKana || ClassOf(c) == kHan;
}

// Kana, kanji and Japanese punctuation.
bool IsJapaneseChar(char32_t c) {
  return IsKanaOrKanji(c) || ClassOf(c) == kCjkPunct;
}

bool IsRawPath(Path path) {
  return path == Path::kRawShiftJis || path == Path::kRawEucJp ||
         path == Path::kRawFallback;
}

// The character of UTF-8 `text` that ends before `at`, moving `at` to its
// start; U+FFFD where none is whole there.
char32_t PreviousUtf8(std::string_view text, std::size_t& at) {
  std::size_t start = at;
  while (start > 0 && at - start < 4) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  std::size_t end = start;
  const char32_t c = start < at ? NextUtf8(text, end) : kInvalid;
  if (c == kInvalid || end != at) {
    at = at > 0 ? at - 1 : 0;
    return 0xFFFD;
  }
  at = start;
  return c;
}

// The last character of UTF-8 `text`; a blank for none.
char32_t LastUtf8(std::string_view text) {
  if (text.empty()) return U' ';
  std::size_t at = text.size();
  return PreviousUtf8(text, at);
}

bool IsAscii(std::string_view bytes) {
  return NextHigh(reinterpret_cast<const unsigned char*>(bytes.data()), 0,
                  bytes.size()) == bytes.size();
}

// Gets the lattice's stretches and judges them an island at a time: a run
// of bytes between two bytes that are no part of any character (below 0x40:
// blanks, line ends, '<', '>', quotes). The lattice's choice holds where its
// chain reads the island without an invalid sequence, the result reads as
// Japanese (or the bytes as they stand are no text at all, or a neighbouring
// island of the same chain reads as Japanese), and the bytes as they stand
// are not plausible text; elsewhere the page's own reading holds. A chain
// that reads the whole island cleanly takes all of it, so that a damaged
// word is not left half undone where one of its characters happened to
// read well as it stood.
class Judge {
 public:
  Judge(const PagePlan& plan, const PieceSink& sink)
      : plan_(plan), sink_(sink) {
    for (unsigned b = 0; b < 256; ++b) {
      alone_[b] = AloneIn(plan, static_cast<unsigned char>(b));
      alone_below_40_ = alone_below_40_ && alone_[b] == (b < 0x40);
    }
    holds_utf8_ =
        (plan.own == Encoding::kShiftJis || plan.own == Encoding::kEucJp ||
         plan.own == Encoding::kIso2022Jp) &&
        plan.Has(Path::kRawUtf8);
  }

  void Add(const Stretch& s) {
    std::size_t at = 0;
    while (at < s.bytes.size()) {
      if (s.path == Path::kOwn && items_.empty()) {
        Stretch rest = s;
        rest.begin += at;
        rest.bytes = s.bytes.substr(at);
        at += HandPlain(rest);
        if (at == s.bytes.size()) break;
      }
      const bool gap = alone_[static_cast<unsigned char>(s.bytes[at])];
      const std::size_t end = PartEnd(s.bytes, at);
      const std::string_view part = s.bytes.substr(at, end - at);
      if (gap) {
        CloseIsland();
        Item& item = NewItem(s.begin + at);
        Keep(item, part);
        item.gap = true;
        item.path = s.path;
        // What waited for this gap may go now, and the text read as it
        // stands after it with it.
        if (s.path == Path::kOwn) Decide(false);
      } else {
        if (!building_) {
          Item& item = NewItem(s.begin + at);
          item.first_segment = segments_begin_ + segments_.size();
          building_ = true;
        }
        Item& item = items_.back();
        segments_.push_back({item.size, part.size(), s.path, s.through_1252});
        ++item.segment_count;
        Keep(item, part);
        if (item.size > Lattice::kMaxUndecided) CloseIsland();
      }
      at = end;
    }
    Decide(false);
  }

  void Finish() {
    CloseIsland();
    Decide(true);
  }

  // The page's bytes up to `end` are known to be UTF-8 throughout.
  void KnownUtf8Until(std::size_t end) { utf8_until_ = end; }

 private:
  static constexpr int kSureBits = 64;

  struct Segment {
    std::size_t at, size;
    Path path;
    bool through_1252;
  };
  // A part of an island and both its readings, each read once.
  struct Part {
    Segment segment;
    Reading own, undone;
    std::string own_text, undone_text;
  };

 public:
  // A part of a stretch of a chain read before the judge comes to it, by
  // ReadAhead: where the judge runs on a thread of its own and lags behind
  // the lattice, the lattice's thread reads ahead what it will read.
  struct PartReadAhead {
    std::size_t begin = 0;  // in the page
    Part part;
  };

  // Reads the parts of `s` that ReadPart reads where they come to be a
  // segment of an island (those of a chain, beyond ASCII), adding them to
  // `parts` in the page's order. It reads nothing the judge changes, and
  // may run beside it.
  void ReadAhead(const Stretch& s, std::vector<PartReadAhead>& parts) const {
    if (s.path == Path::kOwn) return;
    for (std::size_t at = 0; at < s.bytes.size();) {
      const std::size_t end = PartEnd(s.bytes, at);
      const std::string_view bytes = s.bytes.substr(at, end - at);
      if (!alone_[static_cast<unsigned char>(s.bytes[at])] && !IsAscii(bytes)) {
        parts.push_back({s.begin + at, ReadPart(bytes, {0, bytes.size(), s.path,
                                                        s.through_1252})});
      }
      at = end;
    }
  }

  // Parts read ahead, for stretches yet to be added.
  void TakeReadAhead(std::vector<PartReadAhead>&& parts) {
    for (PartReadAhead& p : parts) read_ahead_.push_back(std::move(p));
  }

 private:
  // What an island comes to: its main chain, the parts it is judged in (the
  // whole of it when the chain reads it all and the lattice kept nothing of
  // it that shows Japanese as it stands, else the lattice's segments), and
  // whether it shows on its own that the chain is at work.
  struct Analysis {
    // (A constructor of its own: clang takes a nested struct's default
    // member initializers for unknown until the enclosing class is whole,
    // and std::optional of it in Item would have no emplace().)
    Analysis() {}
    Path chain = Path::kOwn;
    std::vector<Part> parts;
    bool shows = false;
    // ... by reading as Japanese itself (not only by what the page shows
    // there being no text, a C1 control, nor by the kana glued to it).
    bool shows_japanese = false;
  };

  // A gap or an island waiting to be judged. Its bytes are in window_ and
  // an island's segments in segments_ (SegmentsOf), where every waiting
  // item keeps them, in the page's order: an item of its own allocates
  // nothing until it is judged.
  struct Item {
    std::size_t begin = 0;   // in the page
    std::size_t size = 0;    // of its bytes
    bool gap = false;        // bytes that are no part of a character only
    Path path = Path::kOwn;  // of a gap: the lattice's path there
    // Of an island: its first segment, counted from the page's first, and
    // how many it has.
    std::size_t first_segment = 0, segment_count = 0;
    bool closed = false;
    std::optional<Analysis> analysis;  // of an island, once judged
  };

  Item& NewItem(std::size_t begin) {
    if (items_.empty()) {
      window_.clear();
      window_begin_ = begin;
      segments_.clear();
      segments_begin_ = segments_done_;
    }
    Item& item = items_.emplace_back();
    item.begin = begin;
    return item;
  }

  // Adds `bytes`, which follow it in the page, to the last item.
  void Keep(Item& item, std::string_view bytes) {
    window_.append(bytes);
    item.size += bytes.size();
    waiting_ += bytes.size();
  }

  std::string_view BytesOf(const Item& item) const {
    return std::string_view(window_).substr(item.begin - window_begin_,
                                            item.size);
  }

  // (A gap has none: the item that ends a run of islands of a chain, and
  // may vouch for them, can be a gap.)
  std::span<const Segment> SegmentsOf(const Item& item) const {
    if (item.segment_count == 0) return {};
    return std::span<const Segment>(segments_).subspan(
        item.first_segment - segments_begin_, item.segment_count);
  }

  // A stretch the lattice read as it stands, with nothing waiting before
  // it: its islands that are ASCII or hold nothing that could be a lone
  // symbol are as they stand whatever follows, and are handed on at once,
  // up to the last one the stretch may not have ended. They go as one
  // piece after the ASCII they begin with, which makes the same text and
  // regions as a piece for each. Returns how many bytes were handed on.
  std::size_t HandPlain(const Stretch& s) {
    const std::string_view bytes = s.bytes;
    // The text is the bytes themselves until an island reads otherwise.
    bool as_bytes = true;
    plain_.clear();
    bool line_japanese = line_japanese_, page_kana = page_kana_;
    std::size_t at = 0, cut = 0;
    std::size_t first_island = std::string_view::npos;  // beyond ASCII
    // In a UTF-8 page, the next byte that a lone symbol or a short word
    // needs (see HasLoneSymbol): the islands before it hold neither.
    const bool utf8 = plan_.own == Encoding::kUtf8;
    std::size_t next_candidate = 0;
    // How much of the stretch is UTF-8 throughout: the islands in it need
    // no look of their own. What was found so far of the page is kept, as
    // the rest of a stretch comes here again and again.
    std::size_t valid = 0;
    if (utf8) {
      if (s.begin < checked_from_ || s.begin > checked_to_) {
        checked_from_ = checked_to_ = s.begin;
      }
      if (utf8_until_ >= checked_from_) {
        checked_to_ = std::max(checked_to_, utf8_until_);
      }
      const std::size_t end = s.begin + bytes.size();
      if (checked_to_ < end) {
        checked_to_ += ValidUtf8Prefix(bytes.substr(checked_to_ - s.begin));
      }
      valid = std::min(checked_to_, end) - s.begin;
    }
    while (at < bytes.size()) {
      // ASCII up to the last gap before the next byte beyond it (or the
      // stretch's end) is whole gaps and ASCII islands: only a line end in
      // it matters.
      std::size_t whole =
          NextHigh(reinterpret_cast<const unsigned char*>(bytes.data()), at,
                   bytes.size());
      while (whole > at &&
             !alone_[static_cast<unsigned char>(bytes[whole - 1])]) {
        --whole;
      }
      if (whole > at) {
        const std::string_view run = bytes.substr(at, whole - at);
        if (run.find('\n') != std::string_view::npos) line_japanese = false;
        if (!as_bytes) plain_.append(run);
        at = cut = whole;
        continue;
      }
      const bool gap = alone_[static_cast<unsigned char>(bytes[at])];
      const std::size_t end = PartEnd(bytes, at);
      if (!gap && end == bytes.size()) break;  // the next stretch may go on
      const std::string_view part = bytes.substr(at, end - at);
      if (gap) {
        if (part.find('\n') != std::string_view::npos) line_japanese = false;
        // Below 0x40: ASCII, which every encoding reads as itself.
        if (!as_bytes) plain_.append(part);
      } else if (IsAscii(part)) {
        if (!as_bytes) plain_.append(part);
      } else {
        if (utf8 && next_candidate < at) {
          next_candidate = NextLoneSymbolByte(bytes, at);
        }
        if ((!utf8 || next_candidate < end) &&
            (MayBeShortWord(part, page_kana) ||
             (HasLoneSymbol(part) &&
              !KeepsLoneSymbols(bytes, end, part, line_japanese, page_kana)))) {
          break;
        }
        std::string_view text = part;
        if (utf8 && (end <= valid || IsValidUtf8(part))) {
          if (!as_bytes) plain_.append(part);
        } else {
          if (as_bytes) {
            // Text of a legacy encoding takes up to half as much again in
            // UTF-8 (Shift_JIS, GBK, EUC-KR pairs).
            plain_.reserve(bytes.size() + bytes.size() / 2);
            plain_.assign(bytes.substr(0, at));
          }
          as_bytes = false;
          const std::size_t start = plain_.size();
          ReadOwn(plan_, part, plain_);
          text = std::string_view(plain_).substr(start);
        }
        LearnFrom(text, line_japanese, page_kana);
        if (first_island == std::string_view::npos) first_island = at;
      }
      at = cut = end;
    }
    if (cut == 0) return 0;
    const std::string_view text =
        as_bytes ? bytes.substr(0, cut) : std::string_view(plain_);
    last_taken_ = Path::kOwn;
    last_char_ = LastUtf8(text);
    line_japanese_ = line_japanese;
    page_kana_ = page_kana;
    const std::size_t ascii = std::min(first_island, cut);
    const Kind kind = KindOf(plan_, Path::kOwn, false);
    const auto hand = [&](std::size_t from, std::size_t to,
                          std::size_t text_from, std::size_t text_to) {
      if (from == to) return;
      Piece piece;
      piece.begin = s.begin + from;
      piece.end = s.begin + to;
      piece.kind = kind;
      piece.evidence = kSureBits;
      piece.ascii_only = to <= ascii;
      piece.bytes = bytes.substr(from, to - from);
      piece.text = text.substr(text_from, text_to - text_from);
      piece.shown = piece.text;
      sink_(piece);
    };
    // ASCII reads as itself, byte for byte.
    hand(0, ascii, 0, ascii);
    hand(ascii, cut, ascii, text.size());
    return cut;
  }

  // The end of the gap or island that begins at `at`: the run of bytes that
  // are alike in whether they stand alone.
  std::size_t PartEnd(std::string_view bytes, std::size_t at) const {
    const bool gap = alone_[static_cast<unsigned char>(bytes[at])];
    std::size_t end = at + 1;
    if (!gap && alone_below_40_) {
      return NextBelow40(reinterpret_cast<const unsigned char*>(bytes.data()),
                         end, bytes.size());
    }
    while (end < bytes.size() &&
           alone_[static_cast<unsigned char>(bytes[end])] == gap) {
      ++end;
    }
    return end;
  }

  // Whether an island of a stretch read as it stands, `part` (ending at
  // `end` in `bytes`), keeps what could be lone symbols as they stand
  // (LoneSymbols finds nothing to undo): neither its line so far nor it
  // shows Japanese, nor the next island beyond ASCII on its line, which the
  // stretch must hold whole (else the judge waits for it).
  bool KeepsLoneSymbols(std::string_view bytes, std::size_t end,
                        std::string_view part, bool line_japanese,
                        bool page_kana) const {
    const auto japanese = [&](std::string_view b) {
      return HasKana(b) || (page_kana && HasKanji(b));
    };
    if (line_japanese || japanese(part)) return false;
    // Nor a chain's kana or kanji on a page where it showed itself, nor a
    // label glued to a number or a lead byte shown as a C1 control (on any
    // page), nor, on a page that shows kana, what begins with Â, â, Ã, ﾂ,
    // ﾃ, ¤, ¥, ‚, ¡ or ¢ (see LoneSymbols).
    if (shown_chains_ != 0 || HasC1InUtf8(part)) return false;
    const std::size_t begin = end - part.size();
    // (A label shows as Latin-1, as a halfwidth katakana after a kanji or
    // as "•".)
    const auto may_be_label = [&] {
      return part.find('\xC2') != std::string_view::npos ||
             part.find('\xC3') != std::string_view::npos ||
             part.find("\xEF\xBD") != std::string_view::npos ||
             part.find("\xEF\xBE") != std::string_view::npos ||
             part.find("\xE2\x80\xA2") != std::string_view::npos;
    };
    if ((IsAsciiDigit(begin == 0
                          ? last_char_
                          : static_cast<unsigned char>(bytes[begin - 1])) ||
         (end < bytes.size() &&
          IsAsciiDigit(static_cast<unsigned char>(bytes[end])))) &&
        may_be_label()) {
      return false;
    }
    if (page_kana && (part.find("\xC2\xA1") != std::string_view::npos ||
                      part.find("\xC2\xA2") != std::string_view::npos ||
                      part.find("\xC3\x82") != std::string_view::npos ||
                      part.find("\xC3\x83") != std::string_view::npos ||
                      part.find("\xC3\xA2") != std::string_view::npos ||
                      part.find("\xEF\xBE\x82") != std::string_view::npos ||
                      part.find("\xEF\xBE\x83") != std::string_view::npos ||
                      part.find("\xC2\xA4") != std::string_view::npos ||
                      part.find("\xC2\xA5") != std::string_view::npos ||
                      part.find("\xE2\x80\x9A") != std::string_view::npos)) {
      return false;
    }
    for (std::size_t at = end; at < bytes.size();) {
      const bool gap = alone_[static_cast<unsigned char>(bytes[at])];
      const std::size_t next = PartEnd(bytes, at);
      const std::string_view island = bytes.substr(at, next - at);
      if (gap) {
        if (island.find('\n') != std::string_view::npos) return true;
      } else if (!IsAscii(island)) {
        return next < bytes.size() && !japanese(island);
      }
      at = next;
    }
    return false;
  }

  void CloseIsland() {
    if (building_) items_.back().closed = true;
    building_ = false;
  }

  // The path the lattice read an item in (an island's first).
  Path PathOf(const Item& item) const {
    return item.gap ? item.path : SegmentsOf(item).front().path;
  }

  // An island's main chain: the one that reads most of its bytes; kOwn for
  // none.
  Path MainChain(const Item& island) const {
    std::size_t best = 0;
    Path main = Path::kOwn;
    for (const Segment& s : SegmentsOf(island)) {
      if (s.path != Path::kOwn && s.size > best) {
        best = s.size;
        main = s.path;
      }
    }
    return main;
  }

  Part ReadPart(const Item& island, const Segment& s) const {
    // Read ahead already? (Once taken, a part read ahead keeps no size.)
    // (It is mostly the first or one of the next few: the judge reads the
    // islands in order, but for those it looks ahead to.)
    const std::size_t begin = island.begin + s.at;
    auto ahead = read_ahead_.begin();
    for (int k = 0; k < 8 && ahead != read_ahead_.end() && ahead->begin < begin;
         ++k) {
      ++ahead;
    }
    if (ahead != read_ahead_.end() && ahead->begin < begin) {
      ahead = std::lower_bound(
          ahead, read_ahead_.end(), begin,
          [](const PartReadAhead& p, std::size_t b) { return p.begin < b; });
    }
    if (ahead != read_ahead_.end() && ahead->begin == begin &&
        ahead->part.segment.size == s.size &&
        ahead->part.segment.path == s.path) {
      Part part = std::move(ahead->part);
      ahead->part.segment.size = 0;
      part.segment = s;
      return part;
    }
    return ReadPart(BytesOf(island).substr(s.at, s.size), s);
  }

  Part ReadPart(std::string_view bytes, const Segment& s) const {
    Part part;
    part.segment = s;
    part.own = ReadStretch(plan_, Path::kOwn, bytes, &part.own_text);
    if (s.path != Path::kOwn) {
      part.undone = ReadStretch(plan_, s.path, bytes, &part.undone_text);
    }
    return part;
  }

  // A part the lattice left as it stands, glued to a part of the island's
  // chain, that the chain reads too, is the same damage: the lattice began
  // or ended the chain a character off, where the text model found the
  // first of its Latin-1 pairs as likely ("STEA Äó°ÆÉ¸½àÇÛ列" is
  // 提案標準配列). A part that shows Japanese (or Chinese) as it stands is
  // not.
  void AbsorbGluedParts(const Item& island, Analysis& a) const {
    const std::size_t n = a.parts.size();
    const auto chain_at = [&](std::size_t k) {
      return k < n && a.parts[k].segment.path == a.chain;
    };
    std::vector<bool> absorbed(n, false);
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
      const Part& part = a.parts[i];
      if (part.segment.path != Path::kOwn || part.own.japanese > 0 ||
          !(chain_at(i + 1) || (i > 0 && chain_at(i - 1)))) {
        continue;
      }
      const Reading undone = ReadStretch(
          plan_, a.chain,
          BytesOf(island).substr(part.segment.at, part.segment.size), nullptr);
      absorbed[i] = undone.ok && undone.non_ascii > 0;
      any |= absorbed[i];
    }
    if (!any) return;
    // Each run of the chain's parts and the parts they absorb is read once,
    // as one part.
    std::vector<Part> parts;
    for (std::size_t i = 0; i < n;) {
      if (!absorbed[i] && !chain_at(i)) {
        parts.push_back(std::move(a.parts[i++]));
        continue;
      }
      std::size_t end = i + 1;
      bool through_1252 = a.parts[i].segment.through_1252;
      while (end < n && (absorbed[end] || chain_at(end))) {
        through_1252 |= a.parts[end++].segment.through_1252;
      }
      const Segment& from = a.parts[i].segment;
      const Segment& to = a.parts[end - 1].segment;
      if (end - i == 1) {
        parts.push_back(std::move(a.parts[i]));
      } else {
        parts.push_back(ReadPart(island, {from.at, to.at + to.size - from.at,
                                          a.chain, through_1252}));
      }
      i = end;
    }
    a.parts = std::move(parts);
  }

  // A chain's part of one character glued to kana or kanji the page shows:
  // Shift_JIS and EUC-JP through the same fold may both read it ("Ž¸" is
  // 失, or ｸ), and the lattice weighed the neighbours as text, not as
  // Japanese. The one that reads better as Japanese with them holds
  // ("ｸ敗" is 失敗); it becomes the island's chain where it was its only
  // part.
  void PickFoldBesideJapanese(const Item& island, Analysis& a) const {
    const auto other_fold = [](Path p) {
      return p == Path::kFoldShiftJis ? Path::kFoldEucJp : Path::kFoldShiftJis;
    };
    std::size_t chain_parts = 0;
    for (const Part& part : a.parts)
      chain_parts += part.segment.path != Path::kOwn;
    for (std::size_t i = 0; i < a.parts.size(); ++i) {
      Part& part = a.parts[i];
      const Path path = part.segment.path;
      if ((path != Path::kFoldShiftJis && path != Path::kFoldEucJp) ||
          !plan_.Has(other_fold(path)) || !part.undone.ok ||
          part.undone.non_ascii != 1) {
        continue;
      }
      const char32_t before = i > 0 && a.parts[i - 1].segment.path == Path::kOwn
                                  ? LastUtf8(a.parts[i - 1].own_text)
                                  : U' ';
      std::size_t first = 0;
      const char32_t after =
          i + 1 < a.parts.size() && a.parts[i + 1].segment.path == Path::kOwn &&
                  !a.parts[i + 1].own_text.empty()
              ? NextUtf8(a.parts[i + 1].own_text, first)
              : U' ';
      if (!IsKanaOrKanji(before) && !IsKanaOrKanji(after)) continue;
      // The character read, weighed as Japanese between its neighbours.
      const auto in_context = [&](char32_t c) {
        Cost cost = JapaneseCost(c, ClassOf(c), before, ClassOf(before));
        if (IsKanaOrKanji(after)) {
          cost += JapaneseCost(after, ClassOf(after), c, ClassOf(c));
        }
        return cost;
      };
      const std::string_view bytes =
          BytesOf(island).substr(part.segment.at, part.segment.size);
      std::string other_text;
      const Reading other =
          ReadStretch(plan_, other_fold(path), bytes, &other_text);
      if (!other.ok || other.non_ascii != 1) continue;
      std::size_t at = 0, other_at = 0;
      const char32_t read = NextUtf8(part.undone_text, at);
      const char32_t other_read = NextUtf8(other_text, other_at);
      if (at != part.undone_text.size() || other_at != other_text.size() ||
          in_context(other_read) >= in_context(read)) {
        continue;
      }
      part.segment.path = other_fold(path);
      part.undone = other;
      part.undone_text = std::move(other_text);
      if (chain_parts == 1) a.chain = part.segment.path;
    }
  }

  // A part of a UTF-8 page that the lattice read as raw bytes of another
  // encoding but that is UTF-8 throughout is the page's own text as it
  // stands, never raw bytes; a chain that damaged UTF-8 text may be what
  // made it ("\u0095\\2.3" beside raw Shift_JIS is 表2.3 folded back,
  // which raw Shift_JIS reads as "ﾂ表"; "蝗ｳ2.11" is 図2.11 read as CP932).
  // The likeliest such chain that reads it takes the part over, and the
  // island's chain with it where it was its only chain.
  void ChainInsteadOfRaw(const Item& island, Analysis& a) const {
    if (plan_.own != Encoding::kUtf8) return;
    bool only_raw = true;
    for (Part& part : a.parts) {
      const Path path = part.segment.path;
      if (path == Path::kOwn) continue;
      const std::string_view bytes =
          BytesOf(island).substr(part.segment.at, part.segment.size);
      if (!IsRawPath(path) || !IsValidUtf8(bytes)) {
        only_raw = false;
        continue;
      }
      std::optional<Part> best;
      for (const Path fold : {Path::kFoldShiftJis, Path::kFoldEucJp,
                              Path::kFoldUtf8, Path::kReadAsCp932}) {
        if (!plan_.Has(fold)) continue;
        Part read;
        read.undone = ReadStretch(plan_, fold, bytes, &read.undone_text);
        if (!read.undone.ok || read.undone.non_ascii == 0 ||
            (best && best->undone.cost <= read.undone.cost)) {
          continue;
        }
        read.segment = {part.segment.at, part.segment.size, fold, false};
        best = std::move(read);
      }
      if (!best) continue;
      part.segment.path = best->segment.path;
      part.undone = best->undone;
      part.undone_text = std::move(best->undone_text);
    }
    if (!only_raw) return;
    // The chain that now reads most of the island's bytes.
    std::size_t most = 0;
    for (const Part& part : a.parts) {
      if (part.segment.path != Path::kOwn && part.segment.size > most) {
        most = part.segment.size;
        a.chain = part.segment.path;
      }
    }
  }

  const Analysis& Analyse(Item& island) const {
    if (island.analysis) return *island.analysis;
    Analysis& a = island.analysis.emplace();
    a.chain = MainChain(island);
    if (a.chain == Path::kOwn || IsAscii(BytesOf(island))) return a;
    bool whole = true;
    for (const Segment& s : SegmentsOf(island)) {
      a.parts.push_back(ReadPart(island, s));
      const Part& part = a.parts.back();
      if (s.path == Path::kOwn && part.own.never_in_text == 0 &&
          part.own.japanese > 0) {
        whole = false;  // Japanese as it stands: the lattice's cut holds
      }
    }
    if (whole && a.parts.size() > 1) {
      Part all = ReadPart(island, {0, island.size, a.chain, false});
      if (all.undone.ok) {
        a.parts.clear();
        a.parts.push_back(std::move(all));
      }
    } else {
      AbsorbGluedParts(island, a);
    }
    PickFoldBesideJapanese(island, a);
    ChainInsteadOfRaw(island, a);
    // Kana the page shows correctly beside a chain's part, in the same
    // island, count for it: a phrase damaged inside a Japanese sentence
    // reads as Japanese with the words it is glued to. (Kanji might be
    // Chinese.)
    std::size_t beside = 0;
    for (const Part& part : a.parts) {
      if (part.segment.path == Path::kOwn && part.own.never_in_text == 0) {
        beside += part.own.kana;
      }
    }
    for (const Part& part : a.parts) {
      if (part.segment.path != a.chain || !part.undone.ok) continue;
      Reading undone = part.undone;
      undone.shown += beside;
      a.shows_japanese |= ReadsAsJapanese(part.undone);
      a.shows |= a.chain == Path::kRawFallback || ReadsAsJapanese(undone) ||
                 part.own.never_in_text > 0;
    }
    return a;
  }

  // Hands on every item whose fate is known: an island of a chain once the
  // next island is known too (its neighbour may vouch for it), where the
  // lattice stayed in the chain up to it.
  void Decide(bool at_end) {
    while (!items_.empty()) {
      Item& first = items_.front();
      if (first.gap) {
        // The lattice left the chain here: what comes after is not next to
        // it any more.
        if (first.path != last_taken_) last_taken_ = Path::kOwn;
        Hand(first.begin, BytesOf(first), Path::kOwn, false, kSureBits, {}, {});
        Pop();
        continue;
      }
      if (!first.closed) return;
      const Path chain = MainChain(first);
      Item* next = nullptr;
      Item* voucher = nullptr;  // the island of the chain that vouches
      if (chain == Path::kOwn && !IsAscii(BytesOf(first)) &&
          HasLoneSymbol(BytesOf(first))) {
        // The next island on the line tells whether the line is Japanese.
        bool settled = false;
        for (; scanned_ < items_.size(); ++scanned_) {
          Item& item = items_[scanned_];
          if (item.gap && BytesOf(item).find('\n') != std::string_view::npos) {
            settled = true;
            break;
          }
          if (!item.gap && !IsAscii(BytesOf(item))) {
            if (!item.closed && !at_end) return;
            next = &item;
            settled = true;
            break;
          }
        }
        if (!settled && !at_end && waiting_ < Lattice::kMaxUndecided) return;
      } else if (chain != Path::kOwn && !IsAscii(BytesOf(first))) {
        // The next island: past ASCII and gaps that the lattice read in the
        // chain. Items already looked at for this island are not looked at
        // again.
        bool settled = false;
        for (; scanned_ < items_.size(); ++scanned_) {
          Item& item = items_[scanned_];
          if (!item.gap && !IsAscii(BytesOf(item))) {
            if (!item.closed && !at_end) return;
            next = &item;
            settled = true;
            break;
          }
          if (PathOf(item) != chain) {
            settled = true;
            break;
          }
        }
        if (!settled && !at_end && waiting_ < Lattice::kMaxUndecided) return;
        // The island that may vouch for this one: the next, or past it the
        // islands the lattice read in the chain that show too little
        // themselves ("12ŒŽ16“ú" in a title above a page damaged whole: 月
        // and 日 go with the text the chain undoes after them). Every island
        // of such a run has the same one, which is looked for once.
        if (run_chain_ != chain) {
          run_chain_ = chain;
          run_scan_ = 1;
          run_end_ = 0;
        }
        for (; run_end_ == 0 && run_scan_ < items_.size(); ++run_scan_) {
          Item& item = items_[run_scan_];
          if (!item.gap && !IsAscii(BytesOf(item))) {
            if (!item.closed && !at_end) return;
            if (MainChain(item) == chain && !Analyse(item).shows) continue;
            run_end_ = run_scan_;
            break;
          }
          if (PathOf(item) != chain) {
            run_end_ = run_scan_;
            break;
          }
        }
        if (run_end_ == 0 && !at_end && waiting_ < Lattice::kMaxUndecided) {
          return;
        }
        if (run_end_ != 0) voucher = &items_[run_end_];
      }
      Island(first, next, voucher);
      Pop();
    }
  }

  void Pop() {
    const Item& first = items_.front();
    waiting_ -= first.size;
    while (!read_ahead_.empty() &&
           read_ahead_.front().begin < first.begin + first.size) {
      read_ahead_.pop_front();
    }
    if (!first.gap) segments_done_ = first.first_segment + first.segment_count;
    items_.pop_front();
    // What the items judged kept is let go once it is half of what is kept
    // (all of it goes when a new item comes after none).
    if (!items_.empty()) {
      const std::size_t bytes_done = items_.front().begin - window_begin_;
      if (bytes_done >= 4096 && 2 * bytes_done >= window_.size()) {
        window_.erase(0, bytes_done);
        window_begin_ += bytes_done;
      }
      const std::size_t segments_done = segments_done_ - segments_begin_;
      if (segments_done >= 256 && 2 * segments_done >= segments_.size()) {
        segments_.erase(segments_.begin(), segments_.begin() + segments_done);
        segments_begin_ = segments_done_;
      }
    }
    scanned_ = 1;
    // The run's end, and how far it was looked for, move with the items;
    // once its end is the first item, the next run starts there.
    run_scan_ = std::max<std::size_t>(1, run_scan_ - 1);
    if (run_end_ != 0 && --run_end_ == 0) run_chain_ = Path::kOwn;
  }

  void Island(Item& island, Item* next, Item* voucher) {
    if (IsAscii(BytesOf(island))) {
      // ASCII reads alike everywhere; the chain goes on past it where the
      // lattice stayed in it.
      if (SegmentsOf(island).front().path != last_taken_) {
        last_taken_ = Path::kOwn;
      }
      Hand(island.begin, BytesOf(island), Path::kOwn, false, kSureBits, {}, {});
      return;
    }
    const Analysis& a = Analyse(island);
    if (a.chain == Path::kOwn) {
      if (ShortWord(island, next)) return;
      if (!LoneSymbols(island, next)) {
        Hand(island.begin, BytesOf(island), Path::kOwn, false, kSureBits, {},
             {});
      }
      last_taken_ = Path::kOwn;
      return;
    }
    // Next to an island the same chain undid, the chain is at work here
    // too: it needs no Japanese of its own. So it is anywhere further down a
    // page where the chain has undone text that showed itself Japanese (a
    // word in a menu, "ŽŸ" for 次, below paragraphs the chain undid): the
    // lattice entered it for this island on its own, and the checks below
    // still keep a word of another language as it stands.
    const bool in_context =
        last_taken_ == a.chain || (shown_chains_ & ChainBit(a.chain)) != 0 ||
        (voucher != nullptr && MainChain(*voucher) == a.chain &&
         Analyse(*voucher).shows);
    const bool vouched = in_context || a.shows || LatinWordReadAsCp932(a);
    if (!vouched && ShortWord(island, next)) return;
    if (!vouched && LoneSymbols(island, next)) {
      last_taken_ = Path::kOwn;
      return;
    }
    // A chain's piece glued to letters beyond ASCII that the page shows as
    // they stand ("Šířka": Ší folds to 器, ř to nothing) is part of a word
    // of another language: damage reads whole in its chain.
    bool latin_beside = false;
    for (const Part& part : a.parts) {
      if (part.segment.path != Path::kOwn) continue;
      for (std::size_t at = 0; at < part.own_text.size() && !latin_beside;) {
        latin_beside = IsLatinLetter(NextUtf8(part.own_text, at));
      }
    }
    // So is one of an island that as it stands is a word in small letters
    // (a capital first at most), with ASCII ones that no chain took:
    // "çözmelisiniz", whose çö folds to 莓 in EUC-JP. (Kanji read from a
    // capital beyond ASCII in the middle are no such word, "ÆüËÜgo"; nor
    // is a pair whose trail byte is an ASCII letter, "Še" for 各.)
    bool small_word = true, ascii_small = false, first_char = true;
    for (const Part& part : a.parts) {
      for (std::size_t at = 0; at < part.own_text.size() && small_word;) {
        const CharClass k = ClassOf(NextUtf8(part.own_text, at));
        small_word = k == kLower || k == kLatinLower ||
                     (first_char && (k == kUpper || k == kLatinUpper));
        first_char = false;
      }
      const std::string& read =
          part.segment.path == Path::kOwn ? part.own_text : part.undone_text;
      ascii_small |= std::any_of(read.begin(), read.end(),
                                 [](char c) { return c >= 'a' && c <= 'z'; });
    }
    latin_beside |= small_word && ascii_small;
    bool any = false;
    for (const Part& part : a.parts) {
      const Segment& s = part.segment;
      const std::string_view bytes = BytesOf(island).substr(s.at, s.size);
      // What a UTF-8 page reads as UTF-8 is its own text: raw bytes of
      // another encoding are only where UTF-8 cannot read them.
      const bool own_text = IsRawPath(s.path) && plan_.own == Encoding::kUtf8 &&
                            IsValidUtf8(bytes);
      // A kanji between Latin letters is refused, unless the page shows
      // nothing there (U+FFFD): any reading is better than none; or the
      // reading holds kana, which no Latin word folds to beside it; or the
      // page shows a symbol there that no word holds inside it; or, in a
      // legacy page, the bytes are UTF-8 of a control or of such a symbol
      // (a word of another language written in UTF-8 there is letters). So is a
      // reading that only its neighbours vouch for and that reads kContextLoss
      // less likely than as it stands.
      const bool taken =
          s.path != Path::kOwn && vouched && !own_text && part.undone.ok &&
          (!part.undone.between_letters || part.own.never_in_text > 0 ||
           part.undone.kana > 0 || HasSymbolNoWordHolds(part.own_text) ||
           (plan_.own != Encoding::kUtf8 &&
            (HasC1InUtf8(bytes) ||
             (IsValidUtf8(bytes) && HasSymbolNoWordHolds(bytes))))) &&
          (a.shows ||
           (part.own.cost - part.undone.cost > -kContextLoss && !latin_beside &&
            !(QuotedLatin(part.own_text) && !QuotedLatin(part.undone_text)) &&
            !LoneHalfwidth(part.undone_text)));
      any |= taken;
      if (taken) {
        Hand(island.begin + s.at, bytes, s.path, part.undone.through_1252,
             static_cast<int>((part.own.cost - part.undone.cost) / kBit),
             part.undone_text, part.own_text);
      } else {
        Hand(island.begin + s.at, bytes, Path::kOwn, false,
             s.path == Path::kOwn ? kSureBits : 0, part.own_text,
             part.own_text);
      }
    }
    last_taken_ = any ? a.chain : Path::kOwn;
    if (any && a.shows_japanese) shown_chains_ |= ChainBit(a.chain);
  }

  static unsigned ChainBit(Path chain) {
    return 1u << static_cast<unsigned>(chain);
  }

  // The paths that undo damage, as against reading raw bytes of another
  // encoding or the page's own.
  static bool IsChain(Path path) {
    return path == Path::kFoldShiftJis || path == Path::kFoldEucJp ||
           path == Path::kFoldUtf8 || path == Path::kReadAsCp932;
  }

  // Whether ShortWord may read an island: on a page that shows kana, one
  // with two characters or more beyond ASCII that a chain could fold (in a
  // UTF-8 page, Latin-1 or Windows-1252 and no others; in a legacy page,
  // UTF-8 throughout).
  bool MayBeShortWord(std::string_view bytes, bool page_kana) const {
    if (!page_kana) return false;
    std::size_t count = 0;
    for (std::size_t at = 0; at < bytes.size();) {
      if (static_cast<unsigned char>(bytes[at]) < 0x80) {
        ++at;
        continue;
      }
      const char32_t c = NextUtf8(bytes, at);
      if (c == kInvalid ||
          (plan_.own == Encoding::kUtf8 && DetailIndex(c) < 0)) {
        return false;
      }
      ++count;
    }
    return count >= 2;
  }

  // A short word damaged on its own, far from the page's other damage (a
  // name in a post's header, a heading, a picture's text), gains its chain
  // too little for the lattice to enter it, and shows too little Japanese
  // to be taken alone: "(å±±ç”°)" is (山田), "alt=\"Ê¡Åç\"" is 福島. On a
  // page that shows kana (so far, or in what was undone before), an island
  // that a chain reads whole as kShortWordJapanese Japanese characters or
  // more, kShortWordGain likelier than as it stands, is taken whole; in a
  // legacy page, so is a word of UTF-8, where that reads it likelier still
  // ("étés" in a Shift_JIS page, which the fold reads as 騁駸).
  //
  // Measured on 17,000 words of two or more accented letters from the
  // corpus's correct pages, put on a damaged Japanese page: none that read
  // as two kanji was likelier as them (at best 5 bits less likely: "“Não"
  // as 哲縊); single kanji were, up to 21 bits ("çÇ" as 酩). Short damaged
  // words gain 14 bits and more.
  static constexpr std::size_t kShortWordJapanese = 2;
  static constexpr Cost kShortWordGain = 8 * kBit;
  bool ShortWord(const Item& island, Item* next) {
    if (!MayBeShortWord(BytesOf(island), page_kana_)) return false;
    std::string own_text;
    const Reading own =
        ReadStretch(plan_, Path::kOwn, BytesOf(island), &own_text, last_char_);
    Path best = Path::kOwn;
    Reading best_reading;
    std::string best_text;
    for (unsigned t = 0; t < kPathCount; ++t) {
      const Path path = static_cast<Path>(t);
      const bool utf8 = path == Path::kRawUtf8;
      if (!(IsChain(path) || utf8) || !plan_.Has(path)) continue;
      std::string text;
      const Reading undone =
          ReadStretch(plan_, path, BytesOf(island), &text, last_char_);
      if (undone.ok && (utf8 || undone.shown >= kShortWordJapanese) &&
          own.cost - undone.cost >= kShortWordGain &&
          (best == Path::kOwn || undone.cost < best_reading.cost)) {
        best = path;
        best_reading = undone;
        best_text = std::move(text);
      }
    }
    if (best == Path::kOwn) return false;
    // A word of UTF-8 is that page's text, in which a symbol or a label may
    // be damaged as in a UTF-8 page's ("É½" before "2.2" is 表).
    if (best == Path::kRawUtf8 && LoneSymbols(island, next)) {
      last_taken_ = Path::kOwn;
      return true;
    }
    Hand(island.begin, BytesOf(island), best, best_reading.through_1252,
         static_cast<int>((own.cost - best_reading.cost) / kBit), best_text,
         own_text);
    // Too little to vouch for the island after it.
    last_taken_ = Path::kOwn;
    return true;
  }

  // A word next to damage that the lattice read in the damage's chain, as
  // it may be cheaper to enter a chain a word early than to leave it a word
  // late, is vouched for by its neighbour like damage is. Damage cut from
  // its sentence may read a little less likely than as it stands (値 before
  // "data.txt": 7 bits on the corpus's damaged pages, of 7,334 pieces so
  // vouched for); correct words read much less likely ("Šárka" as 眼rka 11
  // bits, "éléments" as 駘駑ents 24).
  static constexpr Cost kContextLoss = 9 * kBit;

  // A word of Latin letters whose letters beyond ASCII show as two halfwidth
  // katakana each, glued to its ASCII letters ("Bokmﾃ･l", "Conceiﾃｧﾃ｣o"): the
  // UTF-8 of such a letter read as CP932 (ﾂ to ﾟ, then ｡ to ｿ). No text
  // writes halfwidth katakana inside a Latin word, and read back they are
  // that word's letters (not a sign: "xﾃｷy" is no "x÷y").
  bool LatinWordReadAsCp932(const Analysis& a) const {
    if (a.chain != Path::kReadAsCp932 || a.parts.size() != 1 ||
        !a.parts[0].undone.ok) {
      return false;
    }
    const Part& part = a.parts[0];
    for (std::size_t at = 0; at < part.undone_text.size();) {
      if (!IsLetter(NextUtf8(part.undone_text, at))) return false;
    }
    // Each run of halfwidth katakana (pairs, as the reading is whole) has an
    // ASCII letter right before or after it.
    std::u32string shown;
    for (std::size_t at = 0; at < part.own_text.size();) {
      shown += NextUtf8(part.own_text, at);
    }
    bool any = false;
    for (std::size_t i = 0; i < shown.size();) {
      if (ClassOf(shown[i]) != kHalfwidthKana) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < shown.size() && ClassOf(shown[end]) == kHalfwidthKana) ++end;
      if (!(i > 0 && IsAsciiLetter(shown[i - 1])) &&
          !(end < shown.size() && IsAsciiLetter(shown[end]))) {
        return false;
      }
      any = true;
      i = end;
    }
    return any;
  }

  // Whether text as the page shows it opens a quote on a Latin word as
  // typography does: “ or ‘ before a Latin letter and an ASCII one
  // ("“default", "‘quoted", "“Ça"). Shift_JIS writes kanji with those bytes
  // (“d is 電); where a reading makes one of them, the kanji eats the quoted
  // word's first letter.
  static bool QuotedLatin(std::string_view utf8) {
    for (std::size_t at = 0; at < utf8.size();) {
      const char32_t c = NextUtf8(utf8, at);
      if (c != U'“' && c != U'‘') continue;
      std::size_t ahead = at;
      const char32_t next = ahead < utf8.size() ? NextUtf8(utf8, ahead) : U' ';
      const char32_t after = ahead < utf8.size() ? NextUtf8(utf8, ahead) : U' ';
      if ((IsAsciiLetter(next) || IsLatinLetter(next)) &&
          IsAsciiLetter(after)) {
        return true;
      }
    }
    return false;
  }

  // Whether a reading's only character beyond ASCII is one halfwidth
  // katakana: what a Latin-1 symbol folds to alone ("25°C" -> 25ｰC).
  static bool LoneHalfwidth(std::string_view utf8) {
    std::size_t count = 0, halfwidth = 0;
    for (std::size_t at = 0; at < utf8.size();) {
      const char32_t c = NextUtf8(utf8, at);
      if (c < 0x80) continue;
      ++count;
      halfwidth += ClassOf(c) == kHalfwidthKana;
    }
    return count == 1 && halfwidth == 1;
  }

  // The bytes HasLoneSymbol looks at: each sequence it finds holds one, its
  // first or the EF of a halfwidth katakana three bytes after a kanji's (a
  // Latin-1 or Windows-1252 character in UTF-8 begins with one too).
  static bool IsLoneSymbolByte(unsigned b) {
    return (b >= 0xC2 && b <= 0xC6) || b == 0xCB || b == 0xE2 || b == 0xEF;
  }

  // Which of the sixteen bytes at `p` IsLoneSymbolByte: bit 7 of each such
  // byte of the two halves, in the order of the bytes (on a little-endian
  // machine). Most of a Japanese page is kana and kanji, whose bytes are
  // none.
  static void LoneSymbolBytes16(const unsigned char* p,
                                std::uint64_t (&halves)[2]) {
    const Bytes16 v = Load16(p);
    MaskHalves((v - static_cast<unsigned char>(0xC2) <= 4) | (v == 0xCB) |
                   (v == 0xE2) | (v == 0xEF),
               halves);
  }

  // The first byte of `bytes` from `at` on that IsLoneSymbolByte, or the
  // end: sixteen bytes at a time.
  static std::size_t NextLoneSymbolByte(std::string_view bytes,
                                        std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    if constexpr (std::endian::native == std::endian::little) {
      for (; at + 16 <= n; at += 16) {
        std::uint64_t halves[2];
        LoneSymbolBytes16(p + at, halves);
        if (halves[0] != 0) return at + std::countr_zero(halves[0]) / 8;
        if (halves[1] != 0) return at + 8 + std::countr_zero(halves[1]) / 8;
      }
    }
    while (at < n && !IsLoneSymbolByte(p[at])) ++at;
    return at;
  }

  // Whether the page is in a Japanese legacy encoding whose UTF-8 is read.
  bool HoldsUtf8() const { return holds_utf8_; }

  // The path that reads `bytes` as UTF-8 text of the page's own: a UTF-8
  // page's own reading, or in a page of a Japanese legacy encoding, the
  // UTF-8 it holds (a word of UTF-8 there is that page's text; a symbol
  // damaged in it is damaged as on a UTF-8 page: "É½2.2" in a Shift_JIS
  // page is 表2.2). None where the bytes are no UTF-8 but ASCII, nor in a
  // page of another legacy encoding: GBK's pairs may be UTF-8 too.
  std::optional<Path> Utf8View(std::string_view bytes) const {
    if (plan_.own == Encoding::kUtf8) return Path::kOwn;
    if (!HoldsUtf8()) return std::nullopt;
    // (The page's own text mostly fails at its first character beyond
    // ASCII: that is looked at before the whole.)
    std::size_t at = 0;
    while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
    }
    if (at == bytes.size() || NextUtf8(bytes, at) == kInvalid ||
        !IsValidUtf8(bytes)) {
      return std::nullopt;
    }
    return Path::kRawUtf8;
  }

  // Whether a UTF-8 page's island holds what could be a lone symbol or
  // character damaged: a Latin-1 or Windows-1252 character in UTF-8 (C2-C6,
  // CB, E2 80, E2 84), halfwidth ﾂ or ﾃ (what UTF-8's C2 and C3 read as in
  // CP932), or a kanji and a halfwidth katakana (what UTF-8 of three bytes
  // reads as).
  bool HasLoneSymbol(std::string_view bytes) const {
    if (plan_.own != Encoding::kUtf8 && (!holds_utf8_ || !Utf8View(bytes))) {
      return false;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    // Whether the sequence at `j`, which begins with or holds a byte that
    // IsLoneSymbolByte, is one.
    const auto found_at = [&](std::size_t j) {
      const unsigned b = p[j];
      // Latin-1, and the letters and punctuation Windows-1252 adds.
      if (b != 0xE2 && b != 0xEF) return j + 1 < n;
      if (b == 0xE2) return j + 2 < n && (p[j + 1] == 0x80 || p[j + 1] == 0x84);
      // Halfwidth ﾂ or ﾃ.
      if (j + 2 < n && p[j + 1] == 0xBE && (p[j + 2] & 0xFE) == 0x82) {
        return true;
      }
      // A halfwidth katakana right after a kanji ("繝ｻ").
      if (j < 3 || p[j - 3] < 0xE4 || p[j - 3] > 0xE9 || j + 2 >= n) {
        return false;
      }
      return (p[j + 1] == 0xBD && p[j + 2] >= 0xA1) ||
             (p[j + 1] == 0xBE && p[j + 2] <= 0x9F);
    };
    if (n < 16 || std::endian::native != std::endian::little) {
      for (std::size_t j = 0; j < n; ++j) {
        if (IsLoneSymbolByte(p[j]) && found_at(j)) return true;
      }
      return false;
    }
    // A block at a time; the last block ends with the bytes, over bytes
    // looked at before.
    for (std::size_t j = 0;; j = std::min(j + 16, n - 16)) {
      std::uint64_t halves[2];
      LoneSymbolBytes16(p + j, halves);
      for (std::size_t h = 0; h < 2; ++h) {
        for (std::uint64_t bits = halves[h]; bits != 0; bits &= bits - 1) {
          if (found_at(j + 8 * h + std::countr_zero(bits) / 8)) return true;
        }
      }
      if (j + 16 == n) return false;
    }
  }

  // Whether `utf8` holds a symbol that sits inside no word of any language
  // written in Latin letters: not an apostrophe, quote, dash or middle dot
  // (l·l), nor what stands between letters in formulas and units (± ² µ º).
  static bool HasSymbolNoWordHolds(std::string_view utf8) {
    for (std::size_t at = 0; at < utf8.size();) {
      const char32_t c = NextUtf8(utf8, at);
      if (c >= 0xA1 && c <= 0xBF && c != U'ª' && c != U'±' && c != U'²' &&
          c != U'³' && c != U'µ' && c != U'·' && c != U'¹' && c != U'º') {
        return true;
      }
      if (c == U'•' || c == U'†' || c == U'‡' || c == U'‰' || c == U'™') {
        return true;
      }
    }
    return false;
  }

  // Whether `bytes` hold a C1 control in UTF-8 (C2 80-C2 9F).
  static bool HasC1InUtf8(std::string_view bytes) {
    for (std::size_t i = bytes.find('\xC2');
         i != std::string_view::npos && i + 1 < bytes.size();
         i = bytes.find('\xC2', i + 1)) {
      if (static_cast<unsigned char>(bytes[i + 1]) >= 0x80 &&
          static_cast<unsigned char>(bytes[i + 1]) <= 0x9F) {
        return true;
      }
    }
    return false;
  }

  // What an island's text tells of its line and its page: kana make both
  // show Japanese, kanji a line of a page that showed kana. (Nothing more
  // to learn once both do.)
  static void LearnFrom(std::string_view text, bool& line_japanese,
                        bool& page_kana) {
    if (line_japanese && page_kana) return;
    if (HasKana(text)) {
      line_japanese = page_kana = true;
    } else if (page_kana && HasKanji(text)) {
      line_japanese = true;
    }
  }

  static bool HasKana(std::string_view utf8) {
    if (utf8.size() < 2) return false;
    const char* at = utf8.data();
    const char* const last = utf8.data() + utf8.size() - 1;
    while ((at = static_cast<const char*>(std::memchr(
                at, 0xE3, static_cast<std::size_t>(last - at)))) != nullptr) {
      const auto b = static_cast<unsigned char>(at[1]);
      if (b >= 0x81 && b <= 0x83) return true;  // U+3040-U+30FF
      ++at;
    }
    return false;
  }

  static bool HasKanji(std::string_view utf8) {
    for (const char c : utf8) {
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0xE4 && b <= 0xE9) return true;  // U+4000-U+9FFF
    }
    return false;
  }

  // A lone symbol damaged inside correct Japanese text ("ます¢ªdata", →
  // through EUC-JP and Latin-1; "Â© 2026"; "ﾂｩ") gains a chain too little
  // to be entered for, and shows too little Japanese to be taken alone. On a
  // line that shows Japanese, a run of two or three characters that a chain
  // reads as one symbol (or, from UTF-8, as one character of Latin-1) is
  // that symbol; but for a Latin word's first or last letters, or a Spanish
  // "¡" or "¿" opening one, which the EUC-JP or Shift_JIS fold would take
  // for a symbol ("「¡Él" -> "「”l"). Two halfwidth katakana may be a word
  // written in them ("ﾂｷ", which reads as "·" in UTF-8): they are UTF-8 read
  // as CP932 only where that reads this much likelier ("ﾂｩ" is ©).
  static constexpr Cost kHalfwidthLoneGain = 8 * kBit;
  // So too one or two kana or kanji damaged inside correct Japanese text
  // ("作¼Ô" -> 作者, "語; ディミリŒê;" -> 語), glued to it: no Latin-1 pair of
  // correct text sits between Japanese characters.
  static constexpr std::size_t kLoneMost = 2;

  // The letters Spanish writes (a word opened by ¡ or ¿ begins with one).
  static bool IsSpanishLetter(char32_t c) {
    return IsAsciiLetter(c) || std::u32string_view(U"ÁÉÍÓÚÜÑáéíóúüñ").find(c) !=
                                   std::u32string_view::npos;
  }
  // What may come right after a Spanish ¡ or ¿: a letter, a quote, or the
  // other mark ("¡«Hola»!", "¿¡Qué!?").
  static bool OpensInSpanish(char32_t c) {
    return IsSpanishLetter(c) || std::u32string_view(U"«»“”‘’‹›¡¿").find(c) !=
                                     std::u32string_view::npos;
  }

  // The chains that fold Latin-1 (or Windows-1252) characters back to bytes.
  static constexpr Path kLatin1Paths[] = {Path::kFoldShiftJis, Path::kFoldEucJp,
                                          Path::kFoldUtf8};

  struct LoneSymbol {
    Path path = Path::kOwn;
    bool numbered = false;  // a kanji glued to a number
    Reading undone;
    std::string text;
    Cost gain = 0;
  };
  std::optional<LoneSymbol> ReadLoneSymbol(Path own_path, std::string_view run,
                                           bool halfwidth, char32_t before,
                                           char32_t after) const {
    std::string own_text;
    const Reading own = ReadStretch(plan_, own_path, run, &own_text, before);
    std::size_t first_end = 0;
    const char32_t first = NextUtf8(own_text, first_end);
    const char32_t last = LastUtf8(own_text);
    // (Right after a kana or kanji no Latin word begins.)
    const bool after_japanese = IsKanaOrKanji(before);
    // (Glued to kana or kanji: Japanese brackets and punctuation hold words
    // of other languages too, "「Ôé」".)
    const bool inside_japanese = IsKanaOrKanji(before) || IsKanaOrKanji(after);
    // A character alone in brackets whose first byte shows as a symbol
    // ("[’l]" is [値], "[“ú]" is [日]): no word is that. (A letter there
    // begins a word, "[él]", "「Ôé」".)
    // So is one whose second byte is ASCII alone in quotes, an attribute's
    // value ("title=\"‘O\"" is 前).
    const bool quoted_pair =
        own.non_ascii == 1 && last < 0x80 && Quoted(before, after);
    const bool bracketed =
        !IsLatinLetter(first) && (Bracketed(before, after) || quoted_pair);
    // A kana's lead byte that shows as ¤ or ¥ (EUC-JP through Latin-1) or
    // as ‚ (Shift_JIS through Windows-1252), which no text writes before a
    // letter: a lone particle between Latin words ("PNG ¤Î data") is kana
    // there too.
    const bool kana_lead = first == U'¤' || first == U'¥' || first == U'‚';
    // ... glued to Latin words too ("data.txt¤ÎCOPY" is data.txtのCOPY):
    // no word holds ¤ or ¥ before a letter. (‚ opens German quotes.)
    // A Spanish ¡ or ¿ opens a word of Spanish letters ("¡Él"); before any
    // other letter it is EUC-JP's punctuation through Latin-1 ("¡Ä" is …,
    // "data.txt¡Änonce").
    const bool opens_no_spanish_word =
        (first == U'¡' || first == U'¿') && !IsSpanishLetter(last);
    const bool in_word =
        (IsAsciiLetter(before) && IsLatinLetter(first)) ||
        (IsAsciiLetter(after) && !after_japanese && first != U'¤' &&
         first != U'¥' && !opens_no_spanish_word &&
         (IsLatinLetter(last) || last == U'¡' || last == U'¿'));
    // Two characters of Latin-1 alone between blanks or brackets on a line
    // that shows Japanese (the caller sees to that), the first of them what
    // EUC-JP's common kanji begin with (a symbol from ° to ¾, or a capital
    // from À to Ï: "%M Ê¬ (00..59)" is 分, "[ÈÖ]" is [番]), are one kanji:
    // no word of another language is that. But for a Spanish ¿ opening a
    // question, a closing » and two signs of numbers ("±½").
    const auto word_char = [](char32_t c) {
      return IsLetter(c) || ClassOf(c) == kDigit;
    };
    const auto number_sign = [](char32_t c) {
      return std::u32string_view(U"°±²³¹¼½¾").find(c) !=
             std::u32string_view::npos;
    };
    const bool euc_kanji_lead = !halfwidth && own.non_ascii == 2 &&
                                first >= 0xB0 && first <= 0xCF &&
                                !(first == U'¿' && OpensInSpanish(last));
    const bool lone_kanji = euc_kanji_lead && first != U'»' &&
                            !(number_sign(first) && number_sign(last)) &&
                            !word_char(before) && !word_char(after);
    // So are a symbol that Windows-1252 adds and a character of Latin-1 from
    // NBSP up with no letter, digit or quote beside them: Shift_JIS's lead
    // and trail bytes ("です。 ‘æ 3" is 第 3, "DLL –¼:" is 名). ("‘à’"
    // quotes a French letter.)
    const auto apart = [&](char32_t c) {
      return !word_char(c) && std::u32string_view(U"'\"‘’“”‚„«»‹›").find(c) ==
                                  std::u32string_view::npos;
    };
    const bool lone_sjis_kanji =
        !halfwidth && own.non_ascii == 2 &&
        std::u32string_view(U"‚„…†‡‰‹‘’“”•–—˜™›").find(first) !=
            std::u32string_view::npos &&
        last >= 0xA0 && last <= 0xFF && apart(before) && apart(after);
    // A kanji glued to a number, with no letter beside it, is a label
    // ("Âè1¾Ï" is 第1章, "¿Þ2.13" is 図2.13, "•\2.2" is 表2.2, "蝗ｳ2.12" is
    // 図2.12): from EUC-JP, two characters as above of which one is a letter
    // (signs and symbols beside a digit are a formula, "5²×3"); from
    // Shift_JIS, a lead byte shown as a symbol that opens no quote and
    // stands before no escape (“\42” is C's), before an ASCII trail byte
    // that is no letter nor digit; from UTF-8 read as CP932, a kanji and a
    // halfwidth katakana.
    const bool by_number =
        (ClassOf(before) == kDigit || ClassOf(after) == kDigit) &&
        !IsLetter(before) && !IsLetter(after);
    const bool numbered_euc = by_number && euc_kanji_lead &&
                              (IsLatinLetter(first) || IsLatinLetter(last));
    const bool numbered_sjis = by_number && !halfwidth && own.non_ascii == 1 &&
                               std::u32string_view(U"•†‡‰™").find(first) !=
                                   std::u32string_view::npos &&
                               last < 0x80 && !word_char(last);
    const bool numbered_cp932 = by_number && halfwidth;
    // Two marks of typography, quotes, dashes or an ellipsis ("’…", "”—"),
    // are what text writes, in Japanese text too; a kanji through
    // Windows-1252 that shows as them is taken only where it shows more.
    // (Other signs are no such pair: "•ˆ" is 譜.)
    bool marks_only = own.non_ascii == 2;
    for (std::size_t at = 0; at < own_text.size() && marks_only;) {
      marks_only =
          std::u32string_view(U"‘’“”–—…").find(NextUtf8(own_text, at)) !=
          std::u32string_view::npos;
    }
    std::optional<LoneSymbol> best;
    static constexpr Path kHalfwidthPaths[] = {Path::kReadAsCp932};
    const auto paths = halfwidth ? std::span<const Path>(kHalfwidthPaths)
                                 : std::span<const Path>(kLatin1Paths);
    for (const Path path : paths) {
      if (!plan_.Has(path) || (in_word && ReadsJapanese(path))) continue;
      LoneSymbol lone;
      lone.path = path;
      lone.numbered = (numbered_euc && path == Path::kFoldEucJp) ||
                      (numbered_sjis && path == Path::kFoldShiftJis) ||
                      numbered_cp932;
      lone.undone = ReadStretch(plan_, path, run, &lone.text, before);
      if (!lone.undone.ok || lone.undone.non_ascii == 0 ||
          lone.undone.non_ascii > kLoneMost) {
        continue;
      }
      // Where the chain has undone text that showed itself Japanese on the
      // page, one or two kana or kanji it reads alone between blanks or
      // markup ("<code>¿§</code>" is 色, "<dt>é»’</dt>" is 黒) are its work
      // too; letters glued to letters are a word's ("běží").
      const bool chain_shown = (shown_chains_ & ChainBit(path)) != 0 &&
                               !IsLetter(before) && !IsLetter(after);
      bool fits = true;
      for (std::size_t at = 0; at < lone.text.size();) {
        const char32_t u = NextUtf8(lone.text, at);
        const CharClass k = ClassOf(u);
        // (The middle dot ・ sits among the katakana, but is punctuation.)
        const bool symbol = k == kLatinSymbol || k == kSpace ||
                            k == kGeneralPunct || k == kSymbol ||
                            k == kCjkPunct || u == U'・';
        const bool letter = (k == kLatinLower || k == kLatinUpper) && u <= 0xFF;
        const bool japanese = k == kKana || k == kHan;
        fits &=
            (symbol && lone.undone.non_ascii == 1) ||
            (letter && lone.undone.non_ascii == 1 && !ReadsJapanese(path)) ||
            (japanese && !marks_only &&
             (inside_japanese || bracketed || chain_shown)) ||
            // A kana's UTF-8 read as CP932 is 縺, 繧 or 繝 (E3 81 to
            // E3 83), rare kanji that no text writes before a halfwidth
            // katakana, and one: a particle between words ("Samba 縺ｯ
            // data" is は) is the kana there too.
            (k == kKana && halfwidth) ||
            (k == kKana && kana_lead && ReadsJapanese(path)) ||
            (k == kHan && lone_kanji && path == Path::kFoldEucJp &&
             lone.undone.non_ascii == 1) ||
            (k == kHan && lone_sjis_kanji && path == Path::kFoldShiftJis &&
             lone.undone.non_ascii == 1) ||
            (k == kHan && lone.undone.non_ascii == 1 && lone.numbered) ||
            (japanese && lone.undone.non_ascii == 1 && IsC1(first));
      }
      if (!fits) continue;
      lone.gain = own.cost - lone.undone.cost;
      if (halfwidth && lone.gain < kHalfwidthLoneGain) continue;
      if (!best || lone.undone.cost < best->undone.cost) best = std::move(lone);
    }
    return best;
  }

  // Whether a chain that folds Latin-1 back reads `run` whole.
  bool ChainReads(std::string_view run) const {
    for (const Path path : kLatin1Paths) {
      if (plan_.Has(path) && ReadStretch(plan_, path, run, nullptr).ok) {
        return true;
      }
    }
    return false;
  }

  // Hands on an island the lattice read as it stands, undoing the lone
  // symbols in it where its line shows kana. Returns false, handing on
  // nothing, when there are none.
  bool LoneSymbols(const Item& island, Item* next) {
    if (!HasLoneSymbol(BytesOf(island))) return false;
    const std::string_view bytes = BytesOf(island);
    const Path own_path = *Utf8View(bytes);
    // Kana on the line, or kanji there in a page that showed kana before.
    const auto japanese = [&](std::string_view utf8) {
      return HasKana(utf8) || (page_kana_ && HasKanji(utf8));
    };
    // The next island on the line shows Japanese as it stands, or its chain
    // shows Japanese there: a line damaged whole but for the symbol
    // ("data.txt: Èó fdpic ¼Â¹Ô¥Õ¥¡¥¤¥ë" is 非 ... 実行ファイル).
    const bool next_japanese =
        next != nullptr &&
        (japanese(BytesOf(*next)) ||
         (MainChain(*next) != Path::kOwn && Analyse(*next).shows));
    // On another line of a page that shows kana, only a symbol whose damage
    // leaves no doubt: the lead byte of its UTF-8 read as Â, â or ﾂ, then
    // what no text writes after them ("1Â½", "20Â km", "ﾂｩ 2026").
    const bool symbols_only =
        !line_japanese_ && !japanese(bytes) && !next_japanese;
    // Before the page has shown kana, only a label glued to a number (a
    // title's "第1章" at the page's start).
    const bool labels_only = symbols_only && !page_kana_;
    // (An island holds no digit: a label is the island's whole, glued to
    // one before or after it.)
    if (labels_only && !HasC1InUtf8(bytes) && !IsAsciiDigit(last_char_) &&
        !(items_.size() > 1 && items_[1].size > 0 &&
          IsAsciiDigit(static_cast<unsigned char>(BytesOf(items_[1])[0])))) {
      return false;
    }
    // Runs of Latin-1 (or Windows-1252) characters, or of halfwidth katakana,
    // two or three long: what one character takes.
    struct Found {
      std::size_t begin, end;
      LoneSymbol lone;
    };
    std::vector<Found> found;
    std::size_t at = 0;
    while (at < bytes.size()) {
      const auto kind = [](char32_t c) {
        if (DetailIndex(c) >= 0) return 1;  // Latin-1 and Windows-1252
        if (c >= 0xFF61 && c <= 0xFF9F) return 2;
        return 0;
      };
      std::size_t end = at;
      const char32_t c = NextUtf8(bytes, end);
      int k = c == kInvalid ? 0 : kind(c);
      std::size_t run_end = end;
      int chars = 1;
      if (k == 0) {
        // A kanji and a halfwidth katakana are what a character of UTF-8 of
        // three bytes reads as in CP932 ("繝ｻ" is ・): read as a run of
        // halfwidth katakana.
        std::size_t second = end;
        const char32_t d =
            end < bytes.size() ? NextUtf8(bytes, second) : kInvalid;
        if (ClassOf(c) != kHan || d == kInvalid || kind(d) != 2) {
          at = end;
          continue;
        }
        k = 2;
        run_end = second;
        chars = 2;
      }
      while (kind(c) == k && run_end < bytes.size()) {
        std::size_t after = run_end;
        const char32_t d = NextUtf8(bytes, after);
        if (d == kInvalid || kind(d) != k) break;
        run_end = after;
        ++chars;
      }
      // One Windows-1252 character before an ASCII one may be the lead and
      // trail bytes of a Shift_JIS pair ("’l" is 値): taken as one run, where
      // Japanese stands on both sides. An apostrophe before s or t is
      // English's ("アップル’s").
      const auto trail_at = [&](char32_t lead, std::size_t j) {
        return j < bytes.size() && bytes[j] >= 0x40 && bytes[j] <= 0x7E &&
               !(lead == U'’' && (bytes[j] == 's' || bytes[j] == 't'));
      };
      const bool ascii_trail = k == 1 && chars == 1 && trail_at(c, run_end);
      if (ascii_trail) {
        ++run_end;
        ++chars;
        // ... and a second such pair right after it: two kanji ("”z’u" is
        // 配置), taken where Japanese stands on both sides too.
        std::size_t next = run_end;
        if (next < bytes.size()) {
          const char32_t d = NextUtf8(bytes, next);
          if (d != kInvalid && kind(d) == 1 && trail_at(d, next)) {
            run_end = next + 1;
            chars += 2;
          }
        }
      }
      if (chars >= 2 && chars <= (k == 2 ? 3 : 4)) {
        // The characters around: in the island, else those the gaps around
        // it begin and end with.
        std::size_t back = at;
        const char32_t before = at > 0 ? PreviousUtf8(bytes, back) : last_char_;
        std::size_t ahead = run_end;
        const char32_t after =
            run_end < bytes.size() ? NextUtf8(bytes, ahead)
            : items_.size() > 1 && items_[1].size > 0
                ? static_cast<unsigned char>(BytesOf(items_[1])[0])
                : U' ';
        // Or where the pair is a katakana word's first (ƒ is the lead byte
        // of katakana through Windows-1252: "ƒhキュメント" is ドキュメント).
        // (Glued to a Latin word before it, ReadLoneSymbol refuses it.)
        const bool katakana_word_start =
            c == U'ƒ' && after >= U'ァ' && after <= U'ヺ';
        // Or alone in brackets ("[’l]" is [値]; see ReadLoneSymbol), or in
        // an attribute's quotes. Or where its lead byte shows as a C1
        // control (Shift_JIS through Latin-1), which no text holds: such a
        // pair is taken wherever it stands ("\u0081u" is 「).
        // Or before a number, a label ("•\2.2" is 表2.2; see ReadLoneSymbol).
        const bool label = ClassOf(after) == kDigit && !IsLatinLetter(c);
        if (ascii_trail && !(IsJapaneseChar(before) && IsJapaneseChar(after)) &&
            !katakana_word_start && !Bracketed(before, after) &&
            !Quoted(before, after) && !label && !IsC1(c)) {
          at = run_end;
          continue;
        }
        std::size_t from = at, to = run_end;
        auto lone = ReadLoneSymbol(own_path, bytes.substr(at, run_end - at),
                                   k == 2, before, after);
        // Blanks or symbols around two characters of a run of three or four
        // may be the page's own, glued to the symbol damaged ("。¡Ä…" is
        // 。……, "\u00A0Âè4" is \u00A0第4, "Â\u00A0\u00A0" is
        // \u00A0\u00A0): two characters are read alone where the rest of
        // the run holds no letter, the last two first. (Not where a chain
        // reads the run whole: "é»’" is 黒 through UTF-8, and no kanji of
        // EUC-JP, é», beside a quote.)
        if (!lone && k == 1 && chars >= 3 && !ascii_trail &&
            !ChainReads(bytes.substr(at, run_end - at))) {
          std::size_t starts[5], count = 0;
          bool letter[4];
          for (std::size_t j = at; j < run_end && count < 4;) {
            starts[count] = j;
            letter[count++] = IsLatinLetter(NextUtf8(bytes, j));
            starts[count] = j;
          }
          const auto none_from = [&](std::size_t a, std::size_t b) {
            return std::none_of(letter + a, letter + b,
                                [](bool l) { return l; });
          };
          for (std::size_t w = count - 1; w-- > 0 && !lone;) {
            if (!none_from(0, w) || !none_from(w + 2, count)) continue;
            std::size_t left = starts[w], right = starts[w + 2];
            const char32_t left_char =
                w > 0 ? PreviousUtf8(bytes, left) : before;
            const char32_t right_char =
                w + 2 < count ? NextUtf8(bytes, right) : after;
            lone = ReadLoneSymbol(
                own_path, bytes.substr(starts[w], starts[w + 2] - starts[w]),
                false, left_char, right_char);
            if (lone) {
              from = starts[w];
              to = starts[w + 2];
            }
          }
        }
        if (lone && symbols_only) {
          std::size_t one = 0;
          const char32_t undone = NextUtf8(lone->text, one);
          const CharClass cls = ClassOf(undone);
          const bool symbol = one == lone->text.size() &&
                              (cls == kLatinSymbol || cls == kSpace ||
                               cls == kGeneralPunct || cls == kSymbol);
          std::size_t second_at = from;
          const char32_t first = NextUtf8(bytes, second_at);
          const char32_t second =
              second_at < to ? NextUtf8(bytes, second_at) : U' ';
          const bool pair = second_at == to;
          const bool sure_symbol =
              symbol && (first == U'Â' || first == U'â' || first == U'ﾂ');
          // × and ÷ through UTF-8 show as Ã and a symbol ("22Ã—22" is
          // 22×22): no word holds that between digits or blanks.
          std::size_t left_at = from, right_at = to;
          const char32_t left =
              from > 0 ? PreviousUtf8(bytes, left_at) : last_char_;
          const char32_t right =
              to < bytes.size() ? NextUtf8(bytes, right_at) : U' ';
          const bool sure_sign = symbol && first == U'Ã' &&
                                 (undone == U'×' || undone == U'÷') &&
                                 !IsLetter(left) && !IsLetter(right);
          // A Latin letter of UTF-8 read as CP932, two halfwidth katakana
          // glued to a Latin word's ASCII letters ("piﾃｹ" is più; see
          // LatinWordReadAsCp932).
          const bool sure_letter =
              lone->path == Path::kReadAsCp932 && one == lone->text.size() &&
              IsLatinLetter(undone) &&
              (IsAsciiLetter(left) || IsAsciiLetter(right));
          // A symbol of EUC-JP's first two rows, its lead byte shown as ¡ or
          // ¢ ("¡Ö" is 「, "¢ª" is →): ¢ follows a number, ¡ opens Spanish,
          // and before another character beyond ASCII neither stands but
          // for a quote or a Spanish letter.
          const bool sure_row_symbol =
              pair && lone->path == Path::kFoldEucJp &&
              one == lone->text.size() && (symbol || cls == kCjkPunct) &&
              (first == U'¡' || first == U'¢') && !OpensInSpanish(second);
          // A lone kana read from a lead byte shown as ¤, ¥ or ‚: on a
          // line whose own Japanese is damaged too ("PNG ¤Î data ¤Ï").
          const bool sure_kana =
              one == lone->text.size() && cls == kKana &&
              (first == U'¤' || first == U'¥' || first == U'‚');
          // A lone kanji whose first byte shows as a symbol and its second
          // as a letter ("pc: 0x42 ¹Ô: 42" is 行): no word is that.
          const bool sure_kanji = one == lone->text.size() && cls == kHan &&
                                  pair && first <= U'¾' &&
                                  IsLatinLetter(second);
          // A label, a kanji glued to a number (see ReadLoneSymbol).
          const bool numbered_kanji =
              one == lone->text.size() && cls == kHan && lone->numbered;
          // ... or kana or kanji of a chain that showed itself on the page
          // (see ReadLoneSymbol).
          const bool shown_chain =
              (shown_chains_ & ChainBit(lone->path)) != 0 &&
              (cls == kKana || cls == kHan);
          // A lead byte shown as a C1 control (see above).
          const bool sure_c1 = IsC1(first);
          if (labels_only ? !numbered_kanji && !sure_c1
                          : !sure_symbol && !sure_sign && !sure_row_symbol &&
                                !sure_kana && !sure_kanji && !numbered_kanji &&
                                !shown_chain && !sure_c1 && !sure_letter) {
            lone.reset();
          }
        }
        if (lone) found.push_back({from, to, std::move(*lone)});
      }
      at = run_end;
    }
    if (found.empty()) return false;
    std::size_t done = 0;
    for (const Found& f : found) {
      Hand(island.begin + done, bytes.substr(done, f.begin - done), own_path,
           false, kSureBits, {}, {});
      const std::string_view run = bytes.substr(f.begin, f.end - f.begin);
      std::string shown;
      ReadStretch(plan_, Path::kOwn, run, &shown);
      Hand(island.begin + f.begin, run, f.lone.path, f.lone.undone.through_1252,
           static_cast<int>(f.lone.gain / kBit), f.lone.text, shown);
      done = f.end;
    }
    Hand(island.begin + done, bytes.substr(done), own_path, false, kSureBits,
         {}, {});
    return true;
  }

  // Whether an undone reading reads clearly as Japanese: it shows
  // kJapaneseShown (see Reading::shown), or one less with a kana or two
  // neighbours that Japanese writes often ("この", "作者"; never "電電").
  static bool ReadsAsJapanese(const Reading& undone) {
    return undone.shown >= kJapaneseShown ||
           (undone.shown + 1 >= kJapaneseShown &&
            (undone.kana > 0 || undone.frequent_pairs > 0));
  }

  // Hands on a piece read by `path`, with its text and what the page showed
  // when they are known already (else they are read here).
  void Hand(std::size_t begin, std::string_view bytes, Path path,
            bool through_1252, int evidence_bits, std::string_view text,
            std::string_view shown) {
    if (bytes.empty()) return;
    const bool ascii = IsAscii(bytes);
    if (text.empty() && ascii) {
      // ASCII reads as itself in every reading.
      text = shown = bytes;
    } else if (text.empty()) {
      text_.clear();
      ReadStretch(plan_, path, bytes, &text_);
      text = text_;
      shown = text;
      if (path != Path::kOwn) {
        shown_.clear();
        ReadStretch(plan_, Path::kOwn, bytes, &shown_);
        shown = shown_;
      }
    }
    last_char_ = LastUtf8(text);
    if (bytes.find('\n') != std::string_view::npos) line_japanese_ = false;
    if (!ascii) LearnFrom(text, line_japanese_, page_kana_);
    Piece piece;
    piece.begin = begin;
    piece.end = begin + bytes.size();
    piece.kind = KindOf(plan_, path, through_1252);
    piece.evidence = evidence_bits;
    piece.ascii_only = ascii;
    piece.bytes = bytes;
    piece.text = text;
    piece.shown = shown;
    sink_(piece);
  }

  const PagePlan& plan_;
  const PieceSink& sink_;
  std::deque<Item> items_;
  // The waiting items' bytes, from the page's byte window_begin_ on, and
  // their segments, from the page's segment segments_begin_ on; every
  // segment before segments_done_ was judged.
  std::string window_;
  std::size_t window_begin_ = 0;
  std::vector<Segment> segments_;
  std::size_t segments_begin_ = 0, segments_done_ = 0;
  std::size_t waiting_ = 0;  // bytes in items_
  std::size_t scanned_ = 1;  // items looked at past the first
  // A run of islands the lattice read in one chain that show too little:
  // its chain (kOwn for none), the item it was looked for up to, and the
  // item that ends it (0 until found).
  Path run_chain_ = Path::kOwn;
  std::size_t run_scan_ = 1, run_end_ = 0;
  bool building_ = false;
  std::size_t utf8_until_ = 0;  // the page is UTF-8 up to there
  // Page bytes found to be UTF-8 throughout (from a character's start).
  std::size_t checked_from_ = 0, checked_to_ = 0;
  Path last_taken_ = Path::kOwn;  // the chain the island before took
  // The chains that undid text showing itself Japanese on the page so far
  // (ChainBit).
  unsigned shown_chains_ = 0;
  char32_t last_char_ = U' ';   // the last character handed on
  bool page_kana_ = false;      // whether the page so far shows kana
  bool line_japanese_ = false;  // ... and the line kana, or kanji then
  std::string text_, shown_, plain_;
  // Parts read ahead (ReadAhead), in the page's order, until the judge is
  // past them.
  mutable std::deque<PartReadAhead> read_ahead_;
  bool alone_[256];             // AloneIn, by byte
  bool alone_below_40_ = true;  // exactly the bytes below 0x40 stand alone
  bool holds_utf8_ = false;     // see HoldsUtf8
};

// The judge on a thread of its own, beside the lattice that feeds it: the
// lattice's stretches go over in batches, and the judge hands its pieces on
// from there, in order. Wait returns once it has judged all it was given,
// and what it threw. (A stretch's bytes stay where the lattice has them
// until more is fed; see Lattice.)
class JudgeThread {
 public:
  explicit JudgeThread(Judge& judge)
      : judge_(judge), thread_([this] { Run(); }) {}
  ~JudgeThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  JudgeThread(const JudgeThread&) = delete;
  JudgeThread& operator=(const JudgeThread&) = delete;

  void Add(const Stretch& s) {
    filling_.stretches.push_back(s);
    filling_bytes_ += s.bytes.size();
    if (filling_.stretches.size() == kBatch || filling_bytes_ >= kBatchBytes) {
      Send();
    }
  }

  std::exception_ptr Wait() {
    Send();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
    return std::exchange(error_, nullptr);
  }

 private:
  // A batch goes over with this many stretches or bytes of page (a
  // handover costs about as much as judging a few short stretches), and so
  // many batches wait at most: the lattice waits beyond. Where kAhead or
  // more wait, the judge lags behind, and the lattice's thread reads its
  // parts ahead for it before it sends a batch.
  static constexpr std::size_t kBatch = 256;
  static constexpr std::size_t kBatchBytes = std::size_t{1} << 14;
  static constexpr std::size_t kWaiting = 16;
  static constexpr std::size_t kAhead = 2;

  struct Batch {
    std::vector<Stretch> stretches;
    std::vector<Judge::PartReadAhead> read_ahead;
  };

  void Send() {
    if (filling_.stretches.empty()) return;
    bool lagging;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lagging = queue_.size() >= kAhead;
    }
    if (lagging) {
      for (const Stretch& s : filling_.stretches) {
        judge_.ReadAhead(s, filling_.read_ahead);
      }
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return queue_.size() < kWaiting; });
      queue_.push_back(std::move(filling_));
    }
    changed_.notify_all();
    filling_ = Batch{};
    filling_.stretches.reserve(kBatch);
    filling_bytes_ = 0;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Batch batch = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      const bool failed = error_ != nullptr;
      lock.unlock();
      changed_.notify_all();  // room for another batch
      std::exception_ptr error;
      if (!failed) {
        try {
          judge_.TakeReadAhead(std::move(batch.read_ahead));
          for (const Stretch& s : batch.stretches) judge_.Add(s);
        } catch (...) {
          error = std::current_exception();
        }
      }
      lock.lock();
      if (error) error_ = error;
      busy_ = false;
      changed_.notify_all();
    }
  }

  Judge& judge_;
  Batch filling_;
  std::size_t filling_bytes_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> queue_;
  bool busy_ = false;  // judging a batch taken from queue_
  bool stop_ = false;
  std::exception_ptr error_;  // what the judge threw, until Wait tells it
  std::thread thread_;        // last: it starts once the rest is made
};

// The length of the character of UTF-8 of three bytes or more at `at`, 0
// when there is none there.
std::size_t LongUtf8At(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0xE0) return 0;
  std::size_t end = at;
  if (NextUtf8(bytes, end) == kInvalid) return 0;
  return end - at;
}

// `bytes` with the islands that are UTF-8 blanked out, so that they do not
// pass for characters of the legacy encoding around them: Latin-1 and
// Windows-1252 characters (text damaged through either), and islands
// with a character of three bytes or more (text in UTF-8 pasted into the
// page, which the legacy encoding may not read at all).
std::string WithoutUtf8(std::string_view bytes) {
  std::string out(bytes);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t at = 0;
  while (at < n) {
    while (at < n && p[at] < kAlwaysAlone) ++at;
    const std::size_t end = NextBelow40(p, at, n);
    // Latin-1 or Windows-1252 throughout, or another byte beyond ASCII.
    bool latin1 = false, other = false;
    for (std::size_t i = at; i < end && !other;) {
      const unsigned b = p[i];
      if (b >= 0xC2 && b <= 0xCB && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
        // Latin-1, or a letter Windows-1252 adds (Ž, Œ, š, ƒ, ˆ, ˜).
        const char32_t c = (b & 0x1F) << 6 | (p[i + 1] & 0x3F);
        if (DetailIndex(c) >= 0) {
          latin1 = true;
          i += 2;
          continue;
        }
      }
      other = b >= 0x80;
      ++i;
    }
    bool utf8 = latin1 && !other;
    if (other) {
      // UTF-8 with a character of three bytes or more: in UTF-8, every
      // byte from E0 up begins one.
      const std::string_view island = bytes.substr(at, end - at);
      utf8 = IsValidUtf8(island) &&
             std::any_of(island.begin(), island.end(), [](char c) {
               return static_cast<unsigned char>(c) >= 0xE0;
             });
    }
    if (utf8) std::fill(out.begin() + at, out.begin() + end, ' ');
    at = end;
  }
  return out;
}

// The bytes beyond ASCII in `bytes`.
std::size_t HighBytes(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t count = 0, at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + at, 8);
    count +=
        static_cast<std::size_t>(std::popcount(word & 0x8080808080808080u));
  }
  for (; at < bytes.size(); ++at) count += p[at] >= 0x80;
  return count;
}

// Feeds the detector every island (bytes from 0x40 up and digits: no
// character of any encoding has another byte below, and gb18030 has digits
// inside its four-byte sequences) that UTF-8 cannot read: the bytes of a
// legacy encoding, not those of text damaged through Latin-1, which are
// UTF-8; without the kana and kanji of UTF-8 it may be glued to. Returns how
// many bytes beyond ASCII it fed.
std::size_t FeedInvalid(std::string_view bytes, LegacyDetector& detector) {
  const auto in_island = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= kAlwaysAlone || (b >= '0' && b <= '9');
  };
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t fed = 0;
  std::size_t at = 0;
  while (at < bytes.size()) {
    while (at < bytes.size() && !in_island(bytes[at])) ++at;
    std::size_t end = at;
    while ((end = NextBelow40(p, end, bytes.size())) < bytes.size() &&
           in_island(bytes[end])) {
      ++end;
    }
    std::size_t begin = at;
    at = end;
    if (IsValidUtf8(bytes.substr(begin, end - begin))) continue;
    // Kana and kanji of UTF-8 at either end.
    for (std::size_t i = begin; i < end;) {
      if (static_cast<unsigned char>(bytes[i]) < 0x80) {
        ++i;
      } else if (std::size_t n = LongUtf8At(bytes, i)) {
        begin = i += n;
      } else {
        break;
      }
    }
    for (bool trimmed = true; trimmed && end > begin;) {
      trimmed = false;
      for (std::size_t n = 3; n <= 4 && n <= end - begin; ++n) {
        if (LongUtf8At(bytes, end - n) == n) {
          end -= n;
          trimmed = true;
          break;
        }
      }
    }
    const std::string_view island = bytes.substr(begin, end - begin);
    detector.Feed(island);
    fed += HighBytes(island);
  }
  return fed;
}

bool ReadByDecoder(Encoding e) {
  return e == Encoding::kUtf16Le || e == Encoding::kUtf16Be ||
         e == Encoding::kIso2022Jp || e == Encoding::kReplacement;
}

}  // namespace

std::string KindName(Kind kind) {
  auto base = [](Encoding e) {
    if (e == Encoding::kShiftJis) return std::string("cp932");
    std::string name(encoding::Name(e));
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return name;
  };
  switch (kind.chain) {
    case Chain::kAsIs:
    case Chain::kRaw:
      return base(kind.encoding);
    case Chain::kThroughLatin1:
      return base(kind.encoding) + "-through-latin1";
    case Chain::kThrough1252:
      return base(kind.encoding) + "-through-windows-1252";
    case Chain::kReadAsCp932:
      return "utf-8-read-as-cp932";
  }
  return "?";
}

class DiagnosisStream::Impl {
 public:
  Impl(Encoding transport, PieceSink sink)
      : transport_(transport), sink_(std::move(sink)) {}

  // (The bytes held to tell the page's encoding are read with those that
  // make them enough.)
  void Feed(std::string_view bytes) {
    fed_ += bytes.size();
    Judged(held_.size() + bytes.size(), [&] { FeedNow(bytes); });
  }

  void FeedWhole(std::string_view page) {
    fed_ += page.size();
    Judged(held_.size() + page.size(), [&] {
      if (lattice_ || decoder_ || !held_.empty()) {
        FeedNow(page);
        return;
      }
      // What Feed would hold is the page itself.
      Start(page, page.size() < HoldFor(page), true);
    });
  }

  void Finish() {
    if (!lattice_ && !decoder_) {
      Judged(held_.size(), [&] { Start(held_, true); });
    }
    if (lattice_) {
      lattice_->Finish();
      judge_->Finish();
    } else {
      Decode({}, true);
    }
  }

  const PageEncoding& page() const { return page_; }

  void JudgeBeside(bool on) { beside_allowed_ = on; }

 private:
  // What is worth judging beside the lattice: a call that gives it 64 KiB
  // or more to read, once the page comes to 256 KiB (a thread costs more
  // than it brings on less, where the judge's work is still in the other
  // core's cache when the page ends).
  static constexpr std::size_t kBesideCall = std::size_t{1} << 16;
  static constexpr std::size_t kBesidePage = std::size_t{1} << 18;

  void FeedNow(std::string_view bytes) {
    if (lattice_) {
      lattice_->Feed(bytes);
      return;
    }
    if (decoder_) {
      Decode(bytes, false);
      return;
    }
    held_.append(bytes);
    if (held_.size() >= HoldFor(held_)) Start(held_, false);
  }

  // Runs `feed`, which gives the lattice up to `reading` bytes of page to
  // read; where that is worth it, the judge judges beside the lattice, on a
  // thread of its own, once there is damage (correct text alone is handed
  // on about as fast as the lattice reads it). Returns once every piece is
  // handed on, so that they reach the sink before the call that fed the
  // page returns, as without the thread.
  template <typename F>
  void Judged(std::size_t reading, F&& feed) {
    beside_ = beside_allowed_ && reading >= kBesideCall && fed_ >= kBesidePage;
    std::exception_ptr error;
    try {
      feed();
    } catch (...) {
      error = std::current_exception();
    }
    beside_ = false;
    if (judge_thread_) {
      const std::exception_ptr judged = judge_thread_->Wait();
      if (!error) error = judged;
    }
    if (error) std::rethrow_exception(error);
  }

  // Whether the machine has more than one core (asked once: the answer is
  // read from a file).
  static bool ManyCores() {
    static const bool many = std::thread::hardware_concurrency() > 1;
    return many;
  }

  // Hands a stretch to the judge: beside the lattice from the first that
  // is not read as it stands on, in a call that may.
  void ToJudge(const Stretch& s) {
    if (beside_ && !judge_thread_ && s.path != Path::kOwn) {
      try {
        judge_thread_ = std::make_unique<JudgeThread>(*judge_);
      } catch (const std::system_error&) {
        beside_allowed_ = beside_ = false;  // no thread to be had: no matter
      }
    }
    if (beside_ && judge_thread_) {
      judge_thread_->Add(s);
      return;
    }
    judge_->Add(s);
  }

  // How much of the page's start to hold before reading it: enough for a
  // byte order mark and the declaration, and for a page that might be UTF-8
  // with other bytes in it, enough to tell which.
  std::size_t HoldFor(std::string_view held) const {
    if (held.size() >= 3 && encoding::SniffBom(held).size > 0) return 0;
    if (transport_ != Encoding::kUnknown && transport_ != Encoding::kUtf8) {
      return 0;
    }
    return DiagnosisStream::kDetectBytes;
  }

  // Reads the page from its start, `start` (held_, or with `in_place` the
  // caller's whole page, read where it stands).
  void Start(std::string_view start, bool at_end, bool in_place = false) {
    std::size_t skip = 0;
    const encoding::Bom bom = encoding::SniffBom(start);
    Encoding own = Encoding::kUnknown;
    if (bom.size > 0) {
      own = bom.encoding;
      page_.source = Source::kBom;
      skip = bom.size;
    } else if (transport_ != Encoding::kUnknown) {
      own = transport_;
      page_.source = Source::kTransport;
    } else if (const Encoding declared = encoding::PrescanDeclaration(
                   start.substr(0, encoding::kPrescanBytes));
               declared != Encoding::kUnknown) {
      own = declared;
      page_.source = Source::kDeclared;
    }
    // Most pages are UTF-8 throughout: nothing in them for the detector,
    // which is not even made (its models take some time to set up, once).
    // Nor is it for a page that names a legacy encoding: what the detector
    // tells serves only a UTF-8 page, or one whose encoding is not known.
    const std::size_t valid = ValidUtf8Prefix(start);
    const bool all_utf8 = skip == 0 && valid == start.size();
    const bool needs_detector =
        own == Encoding::kUnknown || own == Encoding::kUtf8;
    std::optional<LegacyDetector> detector;
    std::size_t legacy = 0;
    if (!all_utf8 && needs_detector) {
      detector.emplace();
      legacy = FeedInvalid(start.substr(skip), *detector);
    }
    const bool legacy_seen = legacy > 0;
    if (own == Encoding::kUnknown) {
      // UTF-8 where its characters hold more of the page than what UTF-8
      // cannot read: the rest is raw text of another encoding in it. A page
      // of 7 bits that switches to JIS X 0208 is ISO-2022-JP.
      page_.source = Source::kDetected;
      if ((start.find("\x1B$B") != std::string::npos ||
           start.find("\x1B$@") != std::string::npos) &&
          HighBytes(start) == 0) {
        own = Encoding::kIso2022Jp;
      } else {
        const bool looks_utf8 =
            valid == start.size() ||
            (!at_end && start.size() - valid < 4);  // a character cut off
        const std::size_t high = looks_utf8 ? 0 : HighBytes(start.substr(skip));
        if (looks_utf8 || high >= 2 * legacy) {
          own = Encoding::kUtf8;
        } else if (legacy * 10 >= high * 9) {
          // Next to nothing in it is UTF-8 (what is, is pairs of the legacy
          // encoding that happen to be): a legacy page, whose encoding is
          // told from all of it as a browser tells it.
          LegacyDetector whole;
          whole.Feed(WithoutUtf8(start.substr(skip)));
          own = whole.Guess().encoding;
        } else {
          own = detector->Guess().encoding;
        }
      }
    }
    page_.encoding = own;
    if (skip > 0) {
      Piece mark;
      mark.begin = 0;
      mark.end = skip;
      mark.kind = {own, Chain::kAsIs};
      mark.ascii_only = false;
      mark.bytes = start.substr(0, skip);
      sink_(mark);
    }
    if (ReadByDecoder(own)) {
      decoder_.emplace(own);
      offset_ = skip;
      Decode(start.substr(skip), false);
    } else {
      const Encoding fallback =
          legacy_seen ? detector->Guess().encoding : Encoding::kUnknown;
      plan_ = PlanFor(own, fallback);
      judge_ = std::make_unique<Judge>(plan_, sink_);
      judge_->KnownUtf8Until(valid);
      lattice_ = std::make_unique<Lattice>(
          plan_, skip, [this](const Stretch& s) { ToJudge(s); });
      lattice_->KnownUtf8Until(valid);
      // The lattice takes the bytes held over, but for the byte order mark.
      if (in_place) {
        lattice_->FeedInPlace(start.substr(skip));
      } else {
        held_.erase(0, skip);
        lattice_->Feed(std::move(held_));
      }
    }
    held_.clear();
    held_.shrink_to_fit();
  }

  // Encodings that need a state of their own are read as a browser reads
  // them, and nothing in them is undone.
  void Decode(std::string_view bytes, bool at_end) {
    text_.clear();
    decoder_->Feed(bytes, text_);
    if (at_end) decoder_->Finish(text_);
    if (bytes.empty() && text_.empty()) return;
    Piece piece;
    piece.begin = offset_;
    piece.end = offset_ + bytes.size();
    piece.kind = {page_.encoding, Chain::kAsIs};
    piece.evidence = 64;
    piece.bytes = bytes;
    piece.text = text_;
    piece.shown = text_;
    offset_ += bytes.size();
    sink_(piece);
  }

  Encoding transport_;
  PieceSink sink_;
  PageEncoding page_;
  std::string held_;
  PagePlan plan_;
  std::unique_ptr<Judge> judge_;
  std::unique_ptr<Lattice> lattice_;
  std::optional<encoding::Decoder> decoder_;
  std::size_t offset_ = 0;
  std::string text_;
  // Whether the judge may run beside the lattice (where the machine has
  // more than one core), and does in the call under way.
  bool beside_allowed_ = ManyCores();
  bool beside_ = false;
  std::size_t fed_ = 0;  // bytes of page fed so far
  // Last: it stops, idle, before the judge and the sink go.
  std::unique_ptr<JudgeThread> judge_thread_;
};

DiagnosisStream::DiagnosisStream(Encoding transport, PieceSink sink)
    : impl_(std::make_unique<Impl>(transport, std::move(sink))) {}

DiagnosisStream::~DiagnosisStream() = default;

void DiagnosisStream::Feed(std::string_view bytes) { impl_->Feed(bytes); }
void DiagnosisStream::JudgeBeside(bool on) { impl_->JudgeBeside(on); }
void DiagnosisStream::FeedWhole(std::string_view page) {
  impl_->FeedWhole(page);
}
void DiagnosisStream::Finish() { impl_->Finish(); }
const PageEncoding& DiagnosisStream::page() const { return impl_->page(); }

RegionBuilder::RegionBuilder(bool keep_text, std::function<void(Region)> done)
    : keep_text_(keep_text), done_(std::move(done)) {}

namespace {

// 0.5 for a decision on the edge, towards 1 as the evidence grows.
float Confidence(int evidence_bits) {
  return 1.0f -
         0.5f *
             std::exp2(-static_cast<float>(std::max(0, evidence_bits)) / 8.0f);
}

}  // namespace

// Gathers up to `chars` characters of UTF-8 text, from its first one beyond
// ASCII to the end of its line, without markup, over the pieces of a region.
void RegionBuilder::Sampler::Add(std::string_view text, std::size_t chars) {
  std::size_t at = 0;
  if (!started) {
    while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
    }
    started = at < text.size();
  }
  while (!done && at < text.size()) {
    if (count == chars) {
      done = true;
      break;
    }
    const std::size_t start = at;
    const char32_t cp = NextUtf8(text, at);
    if (cp == '\n') {
      done = true;
      break;
    }
    if (cp == '<') in_tag = true;
    if (in_tag) {
      in_tag = cp != '>';
      continue;
    }
    out.append(text.substr(start, at - start));
    ++count;
  }
}

void RegionBuilder::Add(const Piece& piece) {
  // ASCII reads alike in every kind: it joins the region before it, and a
  // region of nothing but ASCII takes the kind of what comes after it.
  if (open_ && !before_.started && !piece.ascii_only) {
    current_.kind = piece.kind;
  }
  const bool joins = open_ && (piece.ascii_only || piece.kind == current_.kind);
  if (!joins) {
    Close();
    open_ = true;
    before_ = after_ = Sampler{};
    current_ = Region{};
    current_.begin = piece.begin;
    current_.kind = piece.kind;
  }
  current_.end = piece.end;
  if (keep_text_) current_.text.append(piece.text);
  if (!piece.ascii_only) {
    current_.confidence =
        std::min(current_.confidence, Confidence(piece.evidence));
  }
  before_.Add(piece.shown, kSampleChars);
  after_.Add(piece.text, kSampleChars);
}

void RegionBuilder::Close() {
  if (!open_) return;
  open_ = false;
  current_.sample_before = std::move(before_.out);
  current_.sample_after = std::move(after_.out);
  done_(std::move(current_));
}

void RegionBuilder::Finish() { Close(); }

Diagnosis DiagnoseAndRepair(std::string_view page, Encoding transport) {
  Diagnosis result;
  RegionBuilder builder(false, [&](Region r) {
    if (IsUndone(r.kind)) ++result.undone_regions;
    result.regions.push_back(std::move(r));
  });
  DiagnosisStream stream(transport, [&](const Piece& piece) {
    builder.Add(piece);
    result.text.append(piece.text);
    if (IsUndone(piece.kind)) {
      for (char c : piece.text) {
        result.undone_characters +=
            (static_cast<unsigned char>(c) & 0xC0) != 0x80 &&
            static_cast<unsigned char>(c) >= 0x80;
      }
    }
  });
  stream.FeedWhole(page);
  stream.Finish();
  builder.Finish();
  result.page = stream.page();
  return result;
}

std::vector<Region> Diagnose(std::string_view page, Encoding transport) {
  std::vector<Region> regions;
  RegionBuilder builder(true,
                        [&](Region r) { regions.push_back(std::move(r)); });
  DiagnosisStream stream(transport,
                         [&](const Piece& piece) { builder.Add(piece); });
  stream.FeedWhole(page);
  stream.Finish();
  builder.Finish();
  return regions;
}

std::string RepairAutomatically(std::string_view page, Encoding transport) {
  std::string out;
  out.reserve(page.size());
  DiagnosisStream stream(transport,
                         [&](const Piece& piece) { out.append(piece.text); });
  stream.FeedWhole(page);
  stream.Finish();
  return out;
}

}  // namespace kaidoku::diagnose
