#include "diagnose/lattice.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "diagnose/charsets.h"
#include "encoding/decode.h"

namespace kaidoku::diagnose {
namespace {

using encoding::Encoding;

constexpr unsigned Bit(Path p) { return 1u << static_cast<unsigned>(p); }

// A character of UTF-8 read as CP932 may end only some characters later
// (its bytes split across CP932 pairs); past this many bytes of page the
// reading is given up.
constexpr std::size_t kMaxReadAsCp932 = 48;
constexpr std::size_t kMaxUnitChars = kMaxReadAsCp932;

// One step of a path: the characters it reads from `length` bytes.
struct Unit {
  std::size_t length = 0;
  std::size_t count = 0;
  char32_t chars[kMaxUnitChars];
  bool through_1252 = false;
  void Add(char32_t c) { chars[count++] = c; }
};

[[gnu::always_inline]] inline char32_t Utf8At(const unsigned char* p,
                                              std::size_t n, std::size_t& at) {
  return encoding::NextUtf8(p, n, at);
}

// The byte that the character of UTF-8 at `at` stands for when it was
// written through Latin-1 or Windows-1252; -1 when it stands for none.
// Moves `at` past the character.
[[gnu::always_inline]] inline int FoldAt(const unsigned char* p, std::size_t n,
                                         std::size_t& at, bool& through_1252) {
  const unsigned b = p[at];
  if (b < 0x80) {
    ++at;
    return static_cast<int>(b);
  }
  if ((b == 0xC2 || b == 0xC3) && at + 1 < n && (p[at + 1] & 0xC0) == 0x80) {
    const int folded = ((b & 1) << 6) | (p[at + 1] & 0x3F) | 0x80;
    at += 2;
    return folded;
  }
  const char32_t c = Utf8At(p, n, at);
  if (c == encoding::kInvalid) return -1;
  const int folded = SingleByteOf(c);
  through_1252 |= folded >= 0 && c >= 0x100;
  return folded;
}

bool FoldShiftJisUnit(const unsigned char* p, std::size_t n, std::size_t at,
                      Unit& unit) {
  std::size_t i = at;
  const int b1 = FoldAt(p, n, i, unit.through_1252);
  if (b1 < 0) return false;
  char32_t c;
  if (b1 <= 0x80) {
    c = static_cast<char32_t>(b1);  // ASCII, and 80 as Windows reads it
  } else if (b1 >= 0xA1 && b1 <= 0xDF) {
    c = 0xFF61 + static_cast<char32_t>(b1 - 0xA1);
  } else {
    if (i >= n) return false;
    const int b2 = FoldAt(p, n, i, unit.through_1252);
    if (b2 < 0) return false;
    c = encoding::ShiftJisPair(static_cast<unsigned>(b1),
                               static_cast<unsigned>(b2));
    if (c == 0) return false;
  }
  unit.Add(c);
  unit.length = i - at;
  return true;
}

bool FoldEucJpUnit(const unsigned char* p, std::size_t n, std::size_t at,
                   Unit& unit) {
  std::size_t i = at;
  unsigned char folded[3];
  const int b1 = FoldAt(p, n, i, unit.through_1252);
  if (b1 < 0) return false;
  folded[0] = static_cast<unsigned char>(b1);
  std::size_t need = b1 < 0x80 ? 1 : b1 == 0x8F ? 3 : 2;
  for (std::size_t k = 1; k < need; ++k) {
    if (i >= n) return false;
    const int b = FoldAt(p, n, i, unit.through_1252);
    if (b < 0x80) return false;
    folded[k] = static_cast<unsigned char>(b);
  }
  std::size_t read = 0;
  const char32_t c = encoding::NextEucJp(folded, need, read);
  if (c == encoding::kInvalid || read != need) return false;
  unit.Add(c);
  unit.length = i - at;
  return true;
}

std::size_t Utf8Length(unsigned lead) {
  return lead < 0x80   ? 1
         : lead < 0xC2 ? 0
         : lead < 0xE0 ? 2
         : lead < 0xF0 ? 3
         : lead < 0xF5 ? 4
                       : 0;
}

bool FoldUtf8Unit(const unsigned char* p, std::size_t n, std::size_t at,
                  Unit& unit) {
  std::size_t i = at;
  unsigned char folded[4];
  const int b1 = FoldAt(p, n, i, unit.through_1252);
  if (b1 < 0) return false;
  const std::size_t need = Utf8Length(static_cast<unsigned>(b1));
  if (need == 0) return false;
  folded[0] = static_cast<unsigned char>(b1);
  for (std::size_t k = 1; k < need; ++k) {
    if (i >= n) return false;
    const int b = FoldAt(p, n, i, unit.through_1252);
    if ((b & 0xC0) != 0x80) return false;
    folded[k] = static_cast<unsigned char>(b);
  }
  std::size_t read = 0;
  const char32_t c = encoding::NextUtf8(folded, need, read);
  if (c == encoding::kInvalid || read != need) return false;
  unit.Add(c);
  unit.length = i - at;
  return true;
}

// The CP932 bytes Windows reads as `c`: besides the table's, 80 as U+0080
// and the bytes it leaves undefined (A0, FD-FF) as the private-use
// characters it reads them as.
unsigned Cp932BytesOf(char32_t c) {
  if (c == 0x80) return 0x80;
  if (c == 0xF8F0) return 0xA0;
  if (c >= 0xF8F1 && c <= 0xF8F3) return 0xFD + (c - 0xF8F1);
  return encoding::ShiftJisBytesOf(c);
}

// UTF-8 read as CP932: the characters' CP932 bytes, gathered until they are
// whole characters of UTF-8 again.
bool ReadAsCp932Unit(const unsigned char* p, std::size_t n, std::size_t at,
                     Unit& unit) {
  unsigned char bytes[8];
  std::size_t size = 0, i = at;
  while (i < n && i - at < kMaxReadAsCp932) {
    if (p[i] < 0x80) {
      if (size != 0) return false;  // inside a character
      unit.Add(p[i]);
      unit.length = 1;
      return true;
    }
    const char32_t c = Utf8At(p, n, i);
    // ・ is what Windows writes for a pair it has no character for: a byte
    // was lost there, and what the bytes around it give is not the text.
    if (c == encoding::kInvalid || c == 0x30FB) return false;
    const unsigned code = Cp932BytesOf(c);
    if (code < 0x80) return false;  // none, or an ASCII look-alike
    if (code > 0xFF) bytes[size++] = static_cast<unsigned char>(code >> 8);
    bytes[size++] = static_cast<unsigned char>(code & 0xFF);
    // Read off the whole characters; keep the start of a cut one.
    std::size_t done = 0;
    while (done < size) {
      const std::size_t need = Utf8Length(bytes[done]);
      if (need == 0) return false;
      if (done + need > size) {
        for (std::size_t k = done + 1; k < size; ++k) {
          if ((bytes[k] & 0xC0) != 0x80) return false;
        }
        break;
      }
      std::size_t read = done;
      const char32_t u = encoding::NextUtf8(bytes, done + need, read);
      if (u == encoding::kInvalid || read != done + need) return false;

      if (unit.count == kMaxUnitChars) return false;
      unit.Add(u);
      done += need;
    }
    std::memmove(bytes, bytes + done, size - done);
    size -= done;
    if (size == 0) {
      unit.length = i - at;
      return true;
    }
  }
  return false;
}

// One of encoding::Next*, as a type of its own, so that code written for
// any reader is made for each and calls it inline.
template <char32_t (*Next)(const unsigned char*, std::size_t, std::size_t&)>
struct Reader {
  char32_t operator()(const unsigned char* p, std::size_t n,
                      std::size_t& at) const {
    return Next(p, n, at);
  }
};

// Calls `f` with the reader of `own`'s characters (as encoding::NextChar
// reads them), chosen once for a whole run of text instead of per character.
template <typename F>
void WithOwnReader(Encoding own, F&& f) {
  switch (own) {
    case Encoding::kUtf8:
      return f(Reader<encoding::NextUtf8>{});
    case Encoding::kShiftJis:
      return f(Reader<encoding::NextShiftJis>{});
    case Encoding::kEucJp:
      return f(Reader<encoding::NextEucJp>{});
    case Encoding::kGbk:
    case Encoding::kGb18030:
      return f(Reader<encoding::NextGb18030>{});
    case Encoding::kBig5:
      return f(Reader<encoding::NextBig5>{});
    case Encoding::kEucKr:
      return f(Reader<encoding::NextEucKr>{});
    default:
      return f([own](const unsigned char* p, std::size_t n, std::size_t& at) {
        return encoding::NextChar(
            own, std::string_view(reinterpret_cast<const char*>(p), n), at);
      });
  }
}

bool OwnUnit(const PagePlan& plan, const unsigned char* p, std::size_t n,
             std::size_t at, Unit& unit) {
  std::size_t i = at;
  char32_t c =
      plan.own == Encoding::kUtf8
          ? Utf8At(p, n, i)
          : encoding::NextChar(
                plan.own, std::string_view(reinterpret_cast<const char*>(p), n),
                i);
  if (c == encoding::kInvalid) c = 0xFFFD;
  unit.Add(c);
  unit.length = i - at;
  return true;
}

bool RawUnit(Encoding encoding, const unsigned char* p, std::size_t n,
             std::size_t at, Unit& unit) {
  std::size_t i = at;
  const char32_t c =
      encoding == Encoding::kUtf8       ? Utf8At(p, n, i)
      : encoding == Encoding::kShiftJis ? encoding::NextShiftJis(p, n, i)
      : encoding == Encoding::kEucJp
          ? encoding::NextEucJp(p, n, i)
          : encoding::NextChar(
                encoding, std::string_view(reinterpret_cast<const char*>(p), n),
                i);
  if (c == encoding::kInvalid) return false;
  unit.Add(c);
  unit.length = i - at;
  return true;
}

bool DecodeUnit(const PagePlan& plan, Path path, const unsigned char* p,
                std::size_t n, std::size_t at, Unit& unit) {
  switch (path) {
    case Path::kOwn:
      return OwnUnit(plan, p, n, at, unit);
    case Path::kFoldShiftJis:
      return FoldShiftJisUnit(p, n, at, unit);
    case Path::kFoldEucJp:
      return FoldEucJpUnit(p, n, at, unit);
    case Path::kFoldUtf8:
      return FoldUtf8Unit(p, n, at, unit);
    case Path::kRawShiftJis:
      return RawUnit(Encoding::kShiftJis, p, n, at, unit);
    case Path::kRawEucJp:
      return RawUnit(Encoding::kEucJp, p, n, at, unit);
    case Path::kRawFallback:
      return RawUnit(plan.fallback, p, n, at, unit);
    case Path::kRawUtf8:
      return RawUnit(Encoding::kUtf8, p, n, at, unit);
    case Path::kReadAsCp932:
      return ReadAsCp932Unit(p, n, at, unit);
    case Path::kPathCount:
      break;
  }
  return false;
}

Cost CharCost(bool japanese, char32_t c, char32_t previous) {
  const CharClass k = ClassOf(c), before = ClassOf(previous);
  return japanese ? JapaneseCost(c, k, previous, before)
                  : TextCost(c, k, previous, before);
}

Cost UnitCost(Path path, const Unit& unit, char32_t previous) {
  const bool japanese = ReadsJapanese(path);
  Cost cost = 0;
  for (std::size_t k = 0; k < unit.count; ++k) {
    cost += CharCost(japanese, unit.chars[k], previous);
    previous = unit.chars[k];
  }
  return cost;
}

bool IsRaw(Path path) {
  return path == Path::kRawShiftJis || path == Path::kRawEucJp ||
         path == Path::kRawFallback;
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// What the bytes at a position begin, as the paths that fold or re-encode
// UTF-8 see it: the character, and the byte it folds to.
struct Start {
  char32_t c = encoding::kInvalid;  // UTF-8; kInvalid for none
  int folded = -1;                  // the byte it stands for, or -1
  unsigned cp932_lead = 0;          // its first CP932 byte, 0 for none
};

Start StartAt(const unsigned char* p, std::size_t n, std::size_t at) {
  Start start;
  std::size_t i = at;
  start.c = Utf8At(p, n, i);
  if (start.c == encoding::kInvalid) return start;
  start.folded = SingleByteOf(start.c);
  const unsigned code = Cp932BytesOf(start.c);
  start.cp932_lead = code > 0xFF ? code >> 8 : code;
  return start;
}

// Whether `path` may read a unit from a position with `start`: what each
// needs of its first byte. Only a shortcut: a unit it refuses would not
// decode.
bool CanStart(Path path, const Start& s) {
  const int b = s.folded;
  switch (path) {
    case Path::kFoldShiftJis:
      return b >= 0 && b != 0xA0 && b < 0xFD;
    case Path::kFoldEucJp:
      return b >= 0 && (b < 0x80 || b == 0x8E || b == 0x8F || b >= 0xA1) &&
             b != 0xFF;
    case Path::kFoldUtf8:
      return b >= 0 && (b < 0x80 || (b >= 0xC2 && b <= 0xF4));
    case Path::kReadAsCp932:
      return s.c < 0x80 || (s.cp932_lead >= 0xC2 && s.cp932_lead <= 0xF4);
    default:
      return true;
  }
}

}  // namespace

PagePlan PlanFor(Encoding own, Encoding fallback) {
  PagePlan plan;
  plan.own = own;
  plan.paths = Bit(Path::kOwn) | Bit(Path::kFoldShiftJis) |
               Bit(Path::kFoldEucJp) | Bit(Path::kFoldUtf8);
  if (own == Encoding::kUtf8) {
    plan.paths |= Bit(Path::kRawShiftJis) | Bit(Path::kRawEucJp) |
                  Bit(Path::kReadAsCp932);
    if (fallback != Encoding::kUnknown && fallback != Encoding::kShiftJis &&
        fallback != Encoding::kEucJp && fallback != Encoding::kUtf8) {
      plan.fallback = fallback;
      plan.paths |= Bit(Path::kRawFallback);
    }
  } else {
    plan.paths |= Bit(Path::kRawUtf8) | Bit(Path::kReadAsCp932);
  }
  return plan;
}

bool ReadsJapanese(Path path) {
  // What a legacy Japanese encoding held is Japanese; UTF-8 may have held
  // any language, as the page's own text may.
  return path == Path::kFoldShiftJis || path == Path::kFoldEucJp ||
         path == Path::kRawShiftJis || path == Path::kRawEucJp;
}

namespace {

// Text appended to a string through a buffer of its own, which costs less
// than appending each character.
class Utf8Out {
 public:
  explicit Utf8Out(std::string* out) : out_(out) {}
  ~Utf8Out() { Flush(); }
  Utf8Out(const Utf8Out&) = delete;
  Utf8Out& operator=(const Utf8Out&) = delete;

  void Put(char32_t c) {
    if (out_ == nullptr) return;
    if (used_ > sizeof buffer_ - 4) Flush();  // a character is at most four
    used_ = static_cast<std::size_t>(WriteUtf8(buffer_ + used_, c) - buffer_);
  }
  void Flush() {
    if (out_ != nullptr) out_->append(buffer_, used_);
    used_ = 0;
  }

 private:
  std::string* out_;
  char buffer_[512];
  std::size_t used_ = 0;
};

}  // namespace

void ReadOwn(const PagePlan& plan, std::string_view bytes, std::string& utf8) {
  const unsigned char* p = Bytes(bytes);
  const std::size_t n = bytes.size();
  // A byte reads as at most three of UTF-8 (U+FFFD for one that is no
  // character, a halfwidth katakana, the euro sign of 80), and a character
  // of several bytes as no more than it has.
  const std::size_t start = utf8.size();
  utf8.resize(start + 3 * n);
  char* out = utf8.data() + start;
  WithOwnReader(plan.own, [&](auto next) {
    for (std::size_t at = 0; at < n;) {
      if (p[at] < 0x80) {
        // ASCII, as every page has: eight bytes at a time where they are.
        if (at + 8 <= n) {
          std::uint64_t word;
          std::memcpy(&word, p + at, 8);
          if ((word & 0x8080808080808080u) == 0) {
            std::memcpy(out, &word, 8);
            out += 8;
            at += 8;
            continue;
          }
        }
        *out++ = static_cast<char>(p[at++]);
        continue;
      }
      const char32_t c = next(p, n, at);
      out = WriteUtf8(out, c == encoding::kInvalid ? 0xFFFD : c);
    }
  });
  utf8.resize(static_cast<std::size_t>(out - utf8.data()));
}

namespace {

// ReadStretch with the reader of its units, `decode(p, n, at, unit)`.
template <typename Decode>
Reading ReadStretchWith(const PagePlan& plan, Path path, std::string_view bytes,
                        std::string* utf8, char32_t previous, Decode decode) {
  Reading reading;
  const unsigned char* p = Bytes(bytes);
  const std::size_t n = bytes.size();
  const bool japanese = ReadsJapanese(path);
  int glued = 0;  // kanji in a row since a Latin letter
  CharClass previous_class = ClassOf(previous);
  Utf8Out out(utf8);
  for (std::size_t at = 0; at < n;) {
    Unit unit;
    if (!decode(p, n, at, unit)) {
      reading.ok = false;
      // Read on as the page's own reading would, so that the text is whole.
      unit = Unit{};
      OwnUnit(plan, p, n, at, unit);
    }
    reading.through_1252 |= unit.through_1252;
    for (std::size_t k = 0; k < unit.count; ++k) {
      const char32_t c = unit.chars[k];
      const CharClass cls = ClassOf(c);
      // CharCost, with each class and the pair looked up once.
      const bool pair = c >= 0x3000 && FrequentJapanesePair(previous, c);
      reading.cost += japanese
                          ? JapaneseCost(c, cls, previous, previous_class, pair)
                          : TextCost(c, cls, previous, previous_class);
      if (c >= 0x80) {
        ++reading.non_ascii;
        reading.never_in_text += cls == kC1 || cls == kNotText;
        // Halfwidth katakana are what capitals with accents fold to: they
        // are no sign of Japanese on their own.
        reading.japanese += cls == kKana || cls == kHan || cls == kCjkPunct;
        reading.kana += cls == kKana;
        // (A character after itself is what a repeated letter folds to.)
        reading.frequent_pairs += previous != c && pair;
        // What UTF-8 gave back shows itself by how many of its bytes had to
        // fall into place: three for a character from U+0800 up (any, not
        // only Japanese: "â†’" is →), one below.
        if (!japanese)
          reading.shown += c >= 0x800 ? 3 : 1;
        else
          reading.shown += cls == kKana || cls == kHan || cls == kCjkPunct;
        // One or two kanji or halfwidth kana right between two Latin letters
        // ("s炻orov") are a word of another language folded, never Japanese
        // (where hiragana join Latin words: "IDのPIN"). Only a legacy
        // encoding's pairs are that: the bytes of a character of UTF-8 of
        // three bytes never spell a Latin word's letters ("å¯¾" is 対).
        const bool kanji = japanese && (cls == kHan || cls == kHalfwidthKana);
        if (!kanji) {
          glued = 0;
        } else if (glued > 0) {
          ++glued;
        } else if (previous_class == kLower || previous_class == kUpper) {
          glued = 1;
        }
      }
      if (c < 0x80) {
        reading.between_letters |=
            glued > 0 && glued <= 2 &&
            (ClassOf(c) == kLower || ClassOf(c) == kUpper);
        glued = 0;
      }
      out.Put(c);
      previous = c;
      previous_class = cls;
    }
    at += unit.length;
  }
  return reading;
}

// A UTF-8 page's own reading of the ASCII and the characters below U+0100
// that `bytes` begins with (the board's damage as the page shows it is
// nothing else), as ReadStretchWith reads them: the text is the bytes
// themselves, and none of it is kana, kanji or CJK punctuation, nor glued to
// Latin letters, so only the cost and the characters beyond ASCII are
// counted. Returns how far it read; `previous` becomes the last character
// read.
std::size_t ReadLatin1Utf8(std::string_view bytes, char32_t& previous,
                           Reading& reading) {
  const unsigned char* p = Bytes(bytes);
  const std::size_t n = bytes.size();
  CharClass previous_class = ClassOf(previous);
  std::size_t at = 0;
  while (at < n) {
    char32_t c = p[at];
    std::size_t length = 1;
    if (c >= 0x80) {
      if ((c != 0xC2 && c != 0xC3) || at + 1 == n ||
          (p[at + 1] & 0xC0) != 0x80) {
        break;
      }
      c = (c & 0x1F) << 6 | (p[at + 1] & 0x3F);
      length = 2;
    }
    const CharClass cls = ClassOf(c);
    reading.cost += TextCost(c, cls, previous, previous_class);
    if (c >= 0x80) {
      ++reading.non_ascii;
      reading.never_in_text += cls == kC1 || cls == kNotText;
      ++reading.shown;
    }
    previous = c;
    previous_class = cls;
    at += length;
  }
  return at;
}

// `rest`, read after `reading`, added to it.
void Append(Reading& reading, const Reading& rest) {
  reading.cost += rest.cost;
  reading.non_ascii += rest.non_ascii;
  reading.never_in_text += rest.never_in_text;
  reading.japanese += rest.japanese;
  reading.kana += rest.kana;
  reading.frequent_pairs += rest.frequent_pairs;
  reading.shown += rest.shown;
  reading.between_letters |= rest.between_letters;
  reading.through_1252 |= rest.through_1252;
  reading.ok &= rest.ok;
}

}  // namespace

Reading ReadStretch(const PagePlan& plan, Path path, std::string_view bytes,
                    std::string* utf8, char32_t previous) {
  using P = const unsigned char*;
  // The reader of a path's units chosen once, for the folds.
  const auto with = [&](auto decode) {
    return ReadStretchWith(plan, path, bytes, utf8, previous, decode);
  };
  switch (path) {
    case Path::kOwn:
      break;
    case Path::kFoldShiftJis:
      return with([](P p, std::size_t n, std::size_t at, Unit& unit) {
        return FoldShiftJisUnit(p, n, at, unit);
      });
    case Path::kFoldEucJp:
      return with([](P p, std::size_t n, std::size_t at, Unit& unit) {
        return FoldEucJpUnit(p, n, at, unit);
      });
    case Path::kFoldUtf8:
      return with([](P p, std::size_t n, std::size_t at, Unit& unit) {
        return FoldUtf8Unit(p, n, at, unit);
      });
    default:
      return with([&](P p, std::size_t n, std::size_t at, Unit& unit) {
        return DecodeUnit(plan, path, p, n, at, unit);
      });
  }
  // The page's own reading: in a UTF-8 page, Latin-1 as far as it goes and
  // the rest with the encoding's reader, chosen once.
  Reading reading;
  std::size_t done = 0;
  if (plan.own == Encoding::kUtf8) {
    done = ReadLatin1Utf8(bytes, previous, reading);
    if (utf8 != nullptr) utf8->append(bytes.substr(0, done));
    if (done == bytes.size()) return reading;
  }
  WithOwnReader(plan.own, [&](auto next) {
    Append(reading,
           ReadStretchWith(plan, path, bytes.substr(done), utf8, previous,
                           [&](P p, std::size_t n, std::size_t at, Unit& unit) {
                             std::size_t i = at;
                             const char32_t c = next(p, n, i);
                             unit.Add(c == encoding::kInvalid ? 0xFFFD : c);
                             unit.length = i - at;
                             return true;
                           }));
  });
  return reading;
}

Lattice::Lattice(const PagePlan& plan, std::size_t offset,
                 std::function<void(const Stretch&)> emit)
    : plan_(plan),
      emit_(std::move(emit)),
      base_(offset),
      keep_from_(offset),
      end_(offset),
      pos_(offset),
      ring_(kRing * kPathCount),
      furthest_(offset),
      next_check_(offset) {
  for (Candidate& c : ring_) c.cost = kNone;
  for (Cost& c : slot_best_) c = kNone;
  for (unsigned t = 0; t < kPathCount; ++t) {
    if (plan_.Has(static_cast<Path>(t))) paths_[path_count_++] = t;
  }
  nodes_.reserve(4096);
  nodes_.push_back({offset, 0, ' ', -1, Path::kOwn, false});
  Put(offset, Path::kOwn, {0, ' ', 0, false});
}

Lattice::~Lattice() = default;

void Lattice::Feed(std::string_view bytes) {
  if (in_place_) {
    // More comes after bytes read in place: they are taken over first.
    buffer_.assign(held_);
    in_place_ = false;
  }
  LetGo();
  buffer_.append(bytes);
  held_ = buffer_;
  end_ += bytes.size();
  Run(false);
}

void Lattice::Feed(std::string&& bytes) {
  if (!buffer_.empty() || in_place_) {
    Feed(std::string_view(bytes));
    return;
  }
  end_ += bytes.size();
  buffer_ = std::move(bytes);
  held_ = buffer_;
  Run(false);
}

void Lattice::FeedInPlace(std::string_view bytes) {
  if (!held_.empty()) {
    Feed(bytes);
    return;
  }
  end_ += bytes.size();
  held_ = bytes;
  in_place_ = true;
  Run(false);
}

void Lattice::Finish() {
  Run(true);
  // The page has ended: the best reading at its end wins.
  std::int32_t best = 0;
  for (std::int32_t i = static_cast<std::int32_t>(nodes_.size()) - 1;
       i > 0 && nodes_[i].pos == end_; --i) {
    if (best == 0 || nodes_[i].cost < nodes_[best].cost) best = i;
  }
  Emit(best);
}

void Lattice::ClearSlot(std::size_t pos) {
  if (slot_best_[pos % kRing] == kNone) return;
  slot_best_[pos % kRing] = kNone;
  Candidate* slot = Slot(pos);
  for (unsigned t = 0; t < kPathCount; ++t) slot[t].cost = kNone;
}

void Lattice::Run(bool at_end) {
  // Every unit read from a position below the limit lies in the bytes held;
  // at the end, the end itself is looked at, where the readings finish.
  const std::size_t limit =
      at_end ? end_ + 1 : (end_ > kLookahead ? end_ - kLookahead : 0);
  while (pos_ < limit) {
    // Most bytes inside a character start no unit of any reading.
    if (slot_best_[pos_ % kRing] == kNone) {
      ++pos_;
      continue;
    }
    Process(pos_, at_end);
  }
}

bool Lattice::RawAllowed(std::size_t at) {
  if (plan_.own != Encoding::kUtf8) return true;
  const std::size_t until = std::min(end_, at + kRawNear);
  if (invalid_scan_ < base_) invalid_scan_ = base_;
  if (invalid_scan_ < until) {
    // Scanned ahead a good way at once, where every character that begins
    // in the scan is whole in the bytes held.
    const std::size_t safe = end_ > base_ + kMaxUnit ? end_ - kMaxUnit : base_;
    ScanInvalid(std::max(until, std::min(safe, until + kScanAhead)));
  }
  while (!invalid_ahead_.empty() && invalid_ahead_.front() < until) {
    last_invalid_ = invalid_ahead_.front();
    invalid_ahead_.pop_front();
  }
  return last_invalid_ != static_cast<std::size_t>(-1) &&
         last_invalid_ + kRawNear >= at;
}

void Lattice::ScanInvalid(std::size_t until) {
  const unsigned char* p = Bytes(held_);
  const std::size_t n = held_.size();
  while (invalid_scan_ < until) {
    // Whole characters of UTF-8 at once, then the one that is not (or that
    // `until` cuts) alone.
    std::size_t i = invalid_scan_ - base_;
    const std::size_t stop = until - base_;
    if (stop - i > 16) {
      i += ValidUtf8Prefix(held_.substr(i, stop - i));
    }
    if (i < stop) {
      const std::size_t start = i;
      if (encoding::NextUtf8(p, n, i) == encoding::kInvalid) {
        invalid_ahead_.push_back(base_ + start);
      }
    }
    invalid_scan_ = base_ + i;
  }
}

void Lattice::Process(std::size_t p, bool at_end) {
  Candidate* slot = Slot(p);
  Cost best = slot_best_[p % kRing];
  if (best == kNone) {
    ++pos_;
    return;
  }
  const unsigned char* bytes = Bytes(held_);
  const std::size_t n = held_.size();
  const bool non_ascii = p < end_ && bytes[p - base_] >= 0x80;
  std::int32_t node_of[kPathCount];
  for (unsigned t = 0; t < kPathCount; ++t) node_of[t] = -1;
  for (unsigned k = 0; k < path_count_; ++k) {
    const unsigned t = paths_[k];
    const Candidate& c = slot[t];
    if (c.cost == kNone || (non_ascii && c.cost > best + kBeam)) continue;
    node_of[t] = static_cast<std::int32_t>(nodes_.size());
    nodes_.push_back(
        {p, c.cost, c.last, c.back, static_cast<Path>(t), c.through_1252});
  }
  ClearSlot(p);

  // Decide what all readings agree on; at a position the page itself fixes,
  // give up waiting past kMaxUndecided.
  const bool check = non_ascii && p >= next_check_;
  if (check || nodes_.size() >= next_commit_size_) {
    if (check) next_check_ = p + kMaxUndecided / 4;
    Commit(p, check);
    next_commit_size_ = std::max<std::size_t>(4096, 2 * nodes_.size());
    for (unsigned t = 0; t < kPathCount; ++t) node_of[t] = -1;
    for (std::int32_t i = static_cast<std::int32_t>(nodes_.size()) - 1;
         i >= 0 && nodes_[i].pos == p; --i) {
      node_of[static_cast<unsigned>(nodes_[i].path)] = i;
    }
  }
  if (p == end_) {
    ++pos_;
    return;
  }

  // What entering each path here costs: going on, or changing from the
  // cheapest other path.
  Cost entry[kPathCount];
  std::int32_t from[kPathCount];
  std::int32_t first = -1, second = -1;  // the cheapest nodes, of two paths
  for (unsigned k = 0; k < path_count_; ++k) {
    const std::int32_t i = node_of[paths_[k]];
    if (i < 0) continue;
    if (first < 0 || nodes_[i].cost < nodes_[first].cost) {
      second = first;
      first = i;
    } else if (second < 0 || nodes_[i].cost < nodes_[second].cost) {
      second = i;
    }
  }
  if (first < 0) {
    ++pos_;
    return;
  }
  best = nodes_[first].cost;
  for (unsigned t = 0; t < kPathCount; ++t) {
    entry[t] = kNone;
    from[t] = -1;
  }
  for (unsigned k = 0; k < path_count_; ++k) {
    const unsigned t = paths_[k];
    if (node_of[t] >= 0) {
      entry[t] = nodes_[node_of[t]].cost;
      from[t] = node_of[t];
    }
    const std::int32_t other =
        first >= 0 && static_cast<unsigned>(nodes_[first].path) != t ? first
                                                                     : second;
    if (other < 0) continue;
    const Cost change =
        nodes_[other].cost +
        (t == static_cast<unsigned>(Path::kOwn) ? kLeave : kEnter);
    if (change < entry[t]) {
      entry[t] = change;
      from[t] = other;
    }
  }

  // Where the fold of Shift_JIS leads, a run of its characters that no
  // other reading can read is one step of it (see FoldRunEnd).
  if (non_ascii && furthest_ <= p && cross_fold_runs_ &&
      nodes_[first].path == Path::kFoldShiftJis) {
    const unsigned t = static_cast<unsigned>(Path::kFoldShiftJis);
    Cost cost = 0;
    char32_t last = nodes_[from[t]].last;
    const std::size_t q = FoldRunEnd(p, at_end, cost, last);
    if (q > p) {
      Put(q, Path::kFoldShiftJis, {entry[t] + cost, last, from[t], false});
      furthest_ = q;
      pos_ = q;
      return;
    }
  }

  // Where no path but the page's own can read a character, it is read on
  // alone, without weighing: nothing competes with it there.
  if (non_ascii && furthest_ <= p) {
    const std::size_t q = InertEnd(p, at_end);
    if (q > p) {
      const char32_t last = LastCharBefore(q);
      Put(q, Path::kOwn,
          {entry[static_cast<unsigned>(Path::kOwn)], last,
           from[static_cast<unsigned>(Path::kOwn)], false});
      furthest_ = q;
      pos_ = q;
      return;
    }
  }

  // ASCII reads alike in every path: with nothing else under way, a run of
  // it is one step.
  if (!non_ascii && furthest_ <= p) {
    const std::size_t limit = at_end ? end_ : end_ - kLookahead;
    std::size_t q = p + 1;
    while (q < limit && bytes[q - base_] < 0x80) ++q;
    Jump(p, q, entry, from);
    pos_ = q;
    return;
  }

  const Start start = StartAt(bytes, n, p - base_);
  int raw_allowed = -1;  // asked once, when a raw path is first tried
  for (unsigned k = 0; k < path_count_; ++k) {
    const unsigned t = paths_[k];
    if (entry[t] > best + kBeam) continue;
    const Path path = static_cast<Path>(t);
    if (!CanStart(path, start)) continue;
    if (IsRaw(path)) {
      if (raw_allowed < 0) raw_allowed = RawAllowed(p);
      if (!raw_allowed) continue;
    }
    Unit unit;
    if (!non_ascii) {
      // ASCII reads as itself in every path, a byte at a time.
      unit.Add(bytes[p - base_]);
      unit.length = 1;
    } else if (!DecodeUnit(plan_, path, bytes, n, p - base_, unit)) {
      continue;
    }
    const Cost cost = entry[t] + UnitCost(path, unit, nodes_[from[t]].last);
    const std::size_t q = p + unit.length;
    Candidate& c = Slot(q)[t];
    if (cost < c.cost) {
      c = {cost, unit.chars[unit.count - 1], from[t], unit.through_1252};
      slot_best_[q % kRing] = std::min(slot_best_[q % kRing], cost);
    }
    furthest_ = std::max(furthest_, q);
  }
  ++pos_;
}

// Every character of the BMP, a bit each: set for those of a UTF-8 page that
// start no unit of any path but the page's own: no character a fold reads
// (Latin-1, Windows-1252), and none whose CP932 bytes begin a character of
// UTF-8.
const std::uint64_t* Lattice::InertBits() {
  static const std::vector<std::uint64_t> inert = [] {
    std::vector<std::uint64_t> bits(0x10000 / 64, ~std::uint64_t{0});
    const auto clear = [&](char32_t cp) {
      bits[cp / 64] &= ~(std::uint64_t{1} << (cp % 64));
    };
    for (char32_t cp = 0; cp < 0x100; ++cp) clear(cp);
    for (char16_t cp : kWindows1252Extra) clear(cp);
    // The characters whose CP932 bytes begin with C2-F4 are among those
    // that such bytes read as.
    const auto clear_if_lead = [&](char32_t cp) {
      const unsigned code = Cp932BytesOf(cp);
      const unsigned lead = code > 0xFF ? code >> 8 : code;
      if (lead >= 0xC2 && lead <= 0xF4) clear(cp);
    };
    for (unsigned lead = 0xC2; lead <= 0xF4; ++lead) {
      if (lead <= 0xDF) {
        clear_if_lead(0xFF61 + (lead - 0xA1));
        continue;
      }
      for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
        if (const char32_t cp = encoding::ShiftJisPair(lead, trail)) {
          clear_if_lead(cp);
        }
      }
    }
    return bits;
  }();
  return inert.data();
}

// The end of the run of characters from `p` on that only the page's own
// reading reads (ASCII among them), cut where the bytes to look at end and,
// in a UTF-8 page, kRawNear before a byte UTF-8 cannot read, where raw paths
// may start.
std::size_t Lattice::InertEnd(std::size_t p, bool at_end) {
  const std::size_t limit = (at_end ? end_ : end_ - kLookahead) - base_;
  const unsigned char* bytes = Bytes(held_);
  const std::size_t n = held_.size();
  std::size_t at = p - base_;
  if (plan_.own != Encoding::kUtf8) {
    // A legacy page: every other path reads UTF-8 first.
    WithOwnReader(plan_.own, [&](auto read_own) {
      while (at < limit) {
        // ASCII first: most of a page is markup.
        at = NextHigh(bytes, at, limit);
        if (at == limit) break;
        // (80-C1 begin no character of UTF-8.)
        std::size_t next = at;
        if (bytes[at] >= 0xC2 && Utf8At(bytes, n, next) != encoding::kInvalid) {
          break;
        }
        read_own(bytes, n, at);
      }
    });
    return base_ + at;  // a character boundary, within the bytes held
  }
  if (RawNearBehind(p)) return p;
  const std::uint64_t* inert_bits = InertBits();
  const auto inert = [inert_bits](char32_t c) {
    return c >= 0x10000 || ((inert_bits[c / 64] >> (c % 64)) & 1);
  };
  const auto continuation = [bytes](std::size_t i) {
    return (bytes[i] & 0xC0) == 0x80;
  };
  const auto three_bytes = [&](std::size_t i) {
    return bytes[i] >= 0xE1 && bytes[i] <= 0xEF && bytes[i] != 0xED &&
           i + 3 <= n && continuation(i + 1) && continuation(i + 2);
  };
  // As far as the page is known to be UTF-8, a block at a time.
  const auto known_until = [&](std::size_t from) {
    return base_ + from + 32 <= known_utf8_
               ? std::min(limit, known_utf8_ - base_)
               : Utf8Through(base_ + from, base_ + limit) - base_;
  };
  for (std::size_t stop = known_until(at);;) {
    bool found = false;
    at = InertEndInUtf8(at, stop, found);
    if (found) break;
    const std::size_t further = known_until(at);
    if (further <= stop) break;
    stop = further;
  }
  while (at < limit) {
    // ASCII first: most of a page is markup.
    at = NextHigh(bytes, at, limit);
    if (at == limit) break;
    // Kana and kanji: three bytes whose lead allows any two trail bytes,
    // crossed a run at a time.
    if (three_bytes(at)) {
      bool not_inert = false;
      do {
        const char32_t c = (bytes[at] & 0x0F) << 12 |
                           (bytes[at + 1] & 0x3F) << 6 | (bytes[at + 2] & 0x3F);
        not_inert = !inert(c);
        if (not_inert) break;
        at += 3;
      } while (at < limit && three_bytes(at));
      if (not_inert) break;
      continue;
    }
    std::size_t next = at;
    const char32_t c = Utf8At(bytes, n, next);
    if (c == encoding::kInvalid) {
      // Back to the last character boundary kRawNear before it: all from
      // `p` to here is UTF-8, so any byte but a trail byte begins one.
      const std::size_t from = p - base_;
      if (at < from + kRawNear) return p;
      std::size_t cut = at - kRawNear;
      while (cut > from && continuation(cut)) --cut;
      return base_ + cut;
    }
    if (!inert(c)) break;
    at = next;
  }
  return base_ + at;  // a character boundary, within the bytes held
}

// The end of the run from `p` on of Shift_JIS characters written through
// Latin-1 whose lead byte (81-9F) shows as a C1 control, and of ASCII
// between them, adding what the fold's reading of them costs to `cost`, from
// `last`, the character before them, on (left as the run's last). Where the
// fold leads, no other reading takes such a run from it: the page's own
// reads a C1 control, which text never holds, for each character, at 20
// bits and more above the fold's kana or kanji; the fold of UTF-8 and UTF-8
// read as CP932 cannot begin at one; the fold of EUC-JP reads none of these
// leads but 8E and 8F, whose characters end the run; raw readings read a
// halfwidth ﾂ for each, but they are tried near bytes UTF-8 cannot read, and
// the run ends kRawNear before one (`ｗ` damaged right before one may be
// read raw with it); and every reading reads ASCII alike, but for what its
// model makes of its first character, which the Japanese model weighs at
// most 4 bits above the text model after such a character, where leaving
// the fold for the page's own reading and coming back costs 24. So the run is
// one step, at a small part of what weighing every reading at every character
// costs. (The lattice could still read such bytes a byte out of step, after one
// C1 control read as it stands, where the pairs in step read as unlikely as
// random ones do: Japanese text never does.) Only in a UTF-8 page; no such
// character: `p`.
std::size_t Lattice::FoldRunEnd(std::size_t p, bool at_end, Cost& cost,
                                char32_t& last) {
  if (plan_.own != Encoding::kUtf8) return p;
  const unsigned char* bytes = Bytes(held_);
  const std::size_t n = held_.size();
  // Up to kRawNear before the next byte UTF-8 cannot read, as far as that is
  // looked for: raw readings may begin from there on.
  std::size_t limit = at_end ? end_ : end_ - kLookahead;
  const std::size_t utf8 =
      p + 32 <= known_utf8_ ? known_utf8_
                            : Utf8Through(p, std::min(end_, limit + kRawNear));
  if (utf8 < end_ || !at_end) {
    limit = std::min(limit, utf8 > p + kRawNear ? utf8 - kRawNear : p);
  }
  std::size_t at = p;
  // ASCII between two such characters, taken back unless one follows.
  std::size_t ascii_from = 0;
  Cost cost_before_ascii = 0;
  char32_t last_before_ascii = 0;
  bool ascii_pending = false;
  while (at + 4 <= limit) {
    if (bytes[at - base_] < 0x80 && !ascii_pending) {
      const std::size_t end =
          base_ + NextHigh(bytes, at - base_, limit - base_);
      ascii_from = at;
      cost_before_ascii = cost;
      last_before_ascii = last;
      ascii_pending = true;
      cost += CharCost(true, bytes[at - base_], last);  // as Jump weighs it
      last = bytes[end - 1 - base_];
      at = end;
      continue;
    }
    // Both bytes folded from Latin-1 (a character only Windows-1252 has
    // ends the run), the lead from a C1 control.
    std::size_t i = at - base_;
    bool through_1252 = false;
    const int lead = FoldAt(bytes, n, i, through_1252);
    if (lead < 0x81 || lead > 0x9F || through_1252) break;
    const int trail = FoldAt(bytes, n, i, through_1252);
    if (trail < 0 || through_1252 ||
        (lead == 0x8E && trail >= 0xA1 && trail <= 0xDF) ||
        (lead == 0x8F && trail >= 0xA1)) {
      break;
    }
    const char32_t c = encoding::ShiftJisPair(static_cast<unsigned>(lead),
                                              static_cast<unsigned>(trail));
    if (c == 0) break;
    cost += CharCost(true, c, last);
    last = c;
    at = base_ + i;
    ascii_pending = false;
  }
  if (ascii_pending) {
    at = ascii_from;
    cost = cost_before_ascii;
    last = last_before_ascii;
  }
  return at;
}

// How far from `from` (a character's start) the page is known to be UTF-8
// throughout, looking further ahead, up to `limit`, as it is asked again
// near the end of what is known.
std::size_t Lattice::Utf8Through(std::size_t from, std::size_t limit) {
  if (from < utf8_from_ || from > utf8_to_) {
    utf8_from_ = utf8_to_ = from;
    utf8_step_ = 64;
    utf8_broken_ = false;
  }
  if (!utf8_broken_ && utf8_to_ < limit && utf8_to_ - from < 64) {
    const std::size_t want = std::min(limit, utf8_to_ + utf8_step_);
    utf8_step_ = std::min<std::size_t>(2 * utf8_step_, 1 << 20);
    // A character that `want` cuts is read whole: three bytes more are held
    // (but at the page's end).
    const std::size_t until = std::min(end_, want + 3);
    utf8_to_ +=
        ValidUtf8Prefix(held_.substr(utf8_to_ - base_, until - utf8_to_));
    utf8_broken_ = utf8_to_ < want;
  }
  return std::min(utf8_to_, limit);
}

// InertEnd over bytes known to be UTF-8 throughout, from `at` (a character's
// start in held_) while sixteen bytes from there lie before `stop`, a block
// at a time: ASCII is crossed, and each character's lead looked up. Returns
// the first character that is not inert (`found`), or a character's start
// where the rest is left to InertEnd.
std::size_t Lattice::InertEndInUtf8(std::size_t at, std::size_t stop,
                                    bool& found) const {
  const unsigned char* bytes = Bytes(held_);
  const std::uint64_t* inert_bits = InertBits();
  const std::size_t start = at;
  found = false;
  if constexpr (std::endian::native != std::endian::little) return at;
  while (at + 16 <= stop) {
    std::uint64_t halves[2];
    MaskHalves(Load16(bytes + at) >= static_cast<unsigned char>(0xC0), halves);
    for (std::size_t h = 0; h < 2; ++h) {
      for (std::uint64_t b = halves[h]; b != 0; b &= b - 1) {
        const std::size_t i = at + 8 * h + std::countr_zero(b) / 8;
        const unsigned first = bytes[i];
        // The word of c / 64, and c % 64; beyond the BMP, all are inert.
        unsigned word, bit;
        if (first >= 0xE0 && first < 0xF0) {
          word = (first & 0x0F) << 6 | (bytes[i + 1] & 0x3F);
          bit = bytes[i + 2] & 0x3F;
        } else if (first < 0xE0) {
          word = first & 0x1F;
          bit = bytes[i + 1] & 0x3F;
        } else {
          continue;
        }
        if (((inert_bits[word] >> bit) & 1) == 0) {
          found = true;
          return i;
        }
      }
    }
    at += 16;
  }
  // Back to the start of the character the block's end cut.
  while (at > start && at < held_.size() && (bytes[at] & 0xC0) == 0x80) --at;
  return at;
}

char32_t Lattice::LastCharBefore(std::size_t q) const {
  const unsigned char* bytes = Bytes(held_);
  std::size_t at = q - base_;
  do {
    --at;
  } while (at > 0 && (bytes[at] & 0xC0) == 0x80);
  std::size_t read = at;
  const char32_t c = plan_.own == Encoding::kUtf8
                         ? Utf8At(bytes, held_.size(), read)
                         : static_cast<char32_t>(' ');
  return c == encoding::kInvalid ? ' ' : c;
}

bool Lattice::RawNearBehind(std::size_t at) const {
  return last_invalid_ != static_cast<std::size_t>(-1) &&
         last_invalid_ + kRawNear >= at;
}

void Lattice::Jump(std::size_t p, std::size_t q,
                   const Cost (&entry)[kPathCount],
                   const std::int32_t (&from)[kPathCount]) {
  const char32_t first = static_cast<unsigned char>(held_[p - base_]);
  const char32_t last = static_cast<unsigned char>(held_[q - 1 - base_]);
  Cost best = kNone;
  for (unsigned t = 0; t < kPathCount; ++t) best = std::min(best, entry[t]);
  // Most paths go on from the same node: the cost of the first byte is
  // weighed once for each model and character before it.
  char32_t weighed_after[2] = {encoding::kInvalid, encoding::kInvalid};
  Cost weighed[2] = {0, 0};
  for (unsigned t = 0; t < kPathCount; ++t) {
    if (entry[t] > best + kBeam) continue;
    const Path path = static_cast<Path>(t);
    const bool japanese = ReadsJapanese(path);
    const char32_t previous = nodes_[from[t]].last;
    if (weighed_after[japanese] != previous) {
      weighed_after[japanese] = previous;
      weighed[japanese] = CharCost(japanese, first, previous);
    }
    Put(q, path, {entry[t] + weighed[japanese], last, from[t], false});
  }
  furthest_ = q;
}

void Lattice::Commit(std::size_t frontier, bool allow_force) {
  // The nodes the pass may still go on from: those at the frontier, and
  // those that units ahead of it follow.
  std::vector<std::int32_t> live;
  for (std::int32_t i = static_cast<std::int32_t>(nodes_.size()) - 1;
       i >= 0 && nodes_[i].pos == frontier; --i) {
    live.push_back(i);
  }
  for (std::size_t q = frontier + 1; q <= furthest_; ++q) {
    const Candidate* slot = Slot(q);
    for (unsigned t = 0; t < kPathCount; ++t) {
      if (slot[t].cost != kNone) live.push_back(slot[t].back);
    }
  }
  if (live.empty()) return;
  // Where their histories meet: step back the latest until all are one.
  std::vector<std::int32_t> walk = live;
  for (;;) {
    std::sort(walk.begin(), walk.end());
    walk.erase(std::unique(walk.begin(), walk.end()), walk.end());
    if (walk.size() == 1) break;
    walk.back() = nodes_[walk.back()].back;
  }
  std::int32_t meet = walk.front();
  if (allow_force && frontier - nodes_[meet].pos > kMaxUndecided) {
    // Too long undecided: the best reading at the frontier is taken, and
    // every other is given up.
    std::int32_t best = -1;
    for (std::int32_t i = static_cast<std::int32_t>(nodes_.size()) - 1;
         i >= 0 && nodes_[i].pos == frontier; --i) {
      if (best < 0 || nodes_[i].cost < nodes_[best].cost) best = i;
    }
    if (best >= 0) {
      for (std::size_t q = frontier + 1; q <= furthest_; ++q) ClearSlot(q);
      furthest_ = frontier;
      Emit(best);
      // Only the best node stays at the frontier.
      Node kept = nodes_[best];
      nodes_.erase(nodes_.begin() + 1, nodes_.end());
      nodes_[0] = kept;
      nodes_[0].back = -1;
      return;
    }
  }
  if (meet == 0) return;
  Emit(meet);
  // The meeting node becomes the root; what came before it goes.
  const std::int32_t shift = meet;
  nodes_.erase(nodes_.begin(), nodes_.begin() + shift);
  for (Node& node : nodes_) {
    node.back = node.back >= shift ? node.back - shift : -1;
  }
  nodes_[0].back = -1;
  for (std::size_t q = frontier; q <= furthest_; ++q) {
    Candidate* slot = Slot(q);
    for (unsigned t = 0; t < kPathCount; ++t) {
      if (slot[t].cost != kNone) slot[t].back -= shift;
    }
  }
}

void Lattice::Emit(std::int32_t to) {
  std::vector<std::int32_t> path;
  for (std::int32_t i = to; i > 0; i = nodes_[i].back) path.push_back(i);
  std::reverse(path.begin(), path.end());
  for (std::int32_t i : path) {
    const Node& node = nodes_[i];
    const std::size_t begin = nodes_[node.back].pos;
    if (begin == node.pos) continue;
    if (has_open_ && (open_.path != node.path || open_.end != begin)) {
      open_.bytes = held_.substr(open_.begin - base_, open_.end - open_.begin);
      emit_(open_);
      has_open_ = false;
    }
    if (!has_open_) {
      open_ = Stretch{begin, begin, node.path, false, {}};
      has_open_ = true;
    }
    open_.end = node.pos;
    open_.through_1252 |= node.through_1252;
  }
  // Hand on what is decided, so that no stretch holds the page.
  if (has_open_) {
    open_.bytes = held_.substr(open_.begin - base_, open_.end - open_.begin);
    emit_(open_);
    has_open_ = false;
  }
  // The bytes before the new root are no longer needed (they go when more
  // is fed: the stretches handed on hold them until then).
  keep_from_ = nodes_[to].pos;
}

void Lattice::LetGo() {
  // Once they are most of the buffer, so that the bytes kept are not moved
  // again and again.
  const std::size_t done = keep_from_ - base_;
  if (!in_place_ && done > (std::size_t{1} << 16) && done >= held_.size() / 2) {
    buffer_.erase(0, done);
    held_ = buffer_;
    base_ = keep_from_;
  }
}

}  // namespace kaidoku::diagnose
