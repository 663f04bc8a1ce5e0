#include "encoding/decode.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace kaidoku::encoding {
namespace {

using detail::kCutOff;

constexpr int kSingleByteFirst = static_cast<int>(Encoding::kIbm866);

// Writes the UTF-8 of `c` at `w`, U+FFFD for kInvalid; returns the end.
inline char* Put(char* w, char32_t c) {
  if (c < 0x80) {
    *w++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *w++ = static_cast<char>(0xC0 | (c >> 6));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (c >> 12));
    *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c <= 0x10FFFF) {
    *w++ = static_cast<char>(0xF0 | (c >> 18));
    *w++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *w++ = '\xEF';
    *w++ = '\xBF';
    *w++ = '\xBD';
  }
  return w;
}

// Appends what `write` puts at the pointer it is given, with room for
// `room` bytes, without zero-filling them first.
template <typename Write>
void AppendUpTo(std::string& out, std::size_t room, Write write) {
  const std::size_t base = out.size();
  out.resize_and_overwrite(base + room, [&](char* data, std::size_t) {
    char* end = data + base;
    write(end);
    return static_cast<std::size_t>(end - data);
  });
}

// At most three bytes of UTF-8 per byte read (a single byte that reads as
// U+FFFD or a BMP character; a Big5 pair that reads as two characters takes
// four for two), and one character's worth for what was held.
std::size_t OutputBound(std::size_t bytes) { return 3 * bytes + 8; }

inline bool EightAscii(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080u) == 0;
}

// The readers, as objects a template takes: operator() reads one character
// as decode_inline.h's readers do, kCutOff for a cut-off sequence when
// kReportCut.
struct Utf8Reader {
  static constexpr bool kAscii = true;
  template <bool kReportCut>
  char32_t Read(const unsigned char* p, std::size_t n, std::size_t& at) const {
    return detail::ReadUtf8<kReportCut>(p, n, at);
  }
};
struct ShiftJisReader {
  static constexpr bool kAscii = true;
  template <bool kReportCut>
  char32_t Read(const unsigned char* p, std::size_t n, std::size_t& at) const {
    return detail::ReadShiftJis<kReportCut>(p, n, at);
  }
};
struct EucJpReader {
  static constexpr bool kAscii = true;
  template <bool kReportCut>
  char32_t Read(const unsigned char* p, std::size_t n, std::size_t& at) const {
    return detail::ReadEucJp<kReportCut>(p, n, at);
  }
};
struct Gb18030Reader {
  static constexpr bool kAscii = true;
  template <bool kReportCut>
  char32_t Read(const unsigned char* p, std::size_t n, std::size_t& at) const {
    return detail::ReadGb18030<kReportCut>(p, n, at);
  }
};
struct Big5Reader {
  static constexpr bool kAscii = true;
  template <bool kReportCut>
  char32_t Read(const unsigned char* p, std::size_t n, std::size_t& at) const {
    return detail::ReadBig5<kReportCut>(p, n, at);
  }
};
struct EucKrReader {
  static constexpr bool kAscii = true;
  template <bool kReportCut>
  char32_t Read(const unsigned char* p, std::size_t n, std::size_t& at) const {
    return detail::ReadEucKr<kReportCut>(p, n, at);
  }
};
struct SingleByteReader {
  static constexpr bool kAscii = true;
  const char16_t* high;
  template <bool>
  char32_t Read(const unsigned char* p, std::size_t, std::size_t& at) const {
    return NextSingleByte(high, p, at);
  }
};
// UTF-16: code units of two bytes; a lead surrogate not followed by a trail
// is an error of its two bytes alone, and the unit after it is read again.
template <bool kBigEndian>
struct Utf16Reader {
  static constexpr bool kAscii = false;
  static unsigned Unit(const unsigned char* p) {
    return kBigEndian ? p[0] << 8 | p[1] : p[1] << 8 | p[0];
  }
  template <bool kReportCut>
  char32_t Read(const unsigned char* p, std::size_t n, std::size_t& at) const {
    if (at + 1 >= n) return detail::CutOff<kReportCut>(n, at);
    const unsigned unit = Unit(p + at);
    if (unit < 0xD800 || unit > 0xDFFF) {
      at += 2;
      return unit;
    }
    if (unit >= 0xDC00) {
      at += 2;
      return kInvalid;
    }
    if (at + 3 >= n) return detail::CutOff<kReportCut>(n, at);
    const unsigned trail = Unit(p + at + 2);
    if (trail < 0xDC00 || trail > 0xDFFF) {
      at += 2;
      return kInvalid;
    }
    at += 4;
    return 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00);
  }
};

// The four Big5 pairs that read as a letter and a combining mark: the
// reader gives the letter, this the mark (0 for every other pair).
inline char32_t Big5Mark(const unsigned char* pair) {
  if (pair[0] != 0x88) return 0;
  switch (pair[1]) {
    case 0x62:
    case 0xA3:
      return 0x0304;
    case 0x64:
    case 0xA5:
      return 0x030C;
    default:
      return 0;
  }
}

// Reads the characters that start in [0, n) of `p`; returns where a
// sequence that the end cuts off starts (n when none does). With `final`,
// nothing is cut off: the end makes an error of what is left.
template <typename Reader, bool kFinal>
std::size_t ReadRun(const Reader& reader, const unsigned char* p, std::size_t n,
                    std::size_t until, char*& w) {
  std::size_t at = 0;
  while (at < until) {
    if constexpr (Reader::kAscii) {
      if (at + 8 <= n && EightAscii(p + at)) {
        std::memcpy(w, p + at, 8);
        w += 8;
        at += 8;
        continue;
      }
    }
    const std::size_t start = at;
    const char32_t c = reader.template Read<!kFinal>(p, n, at);
    if (c == kCutOff) return start;
    w = Put(w, c);
    if constexpr (std::is_same_v<Reader, Big5Reader>) {
      if (at - start == 2 && (c == 0xCA || c == 0xEA)) {
        if (const char32_t mark = Big5Mark(p + start)) w = Put(w, mark);
      }
    }
  }
  return at;
}

// Reads `n` bytes after the `held_size` bytes of `held`, leaving in `held`
// the start of a sequence the end cuts off (none when `final`).
template <typename Reader>
void Run(const Reader& reader, unsigned char* held, std::uint8_t& held_size,
         const unsigned char* p, std::size_t n, bool final, std::string& out) {
  AppendUpTo(out, OutputBound(held_size + n), [&](char*& w) {
    if (held_size > 0) {
      // The held bytes and enough of the piece for any sequence that starts
      // among them (four bytes at most).
      unsigned char joined[8];
      const std::size_t h = held_size;
      const std::size_t take = std::min<std::size_t>(n, 4);
      std::memcpy(joined, held, h);
      if (take > 0) std::memcpy(joined + h, p, take);
      const std::size_t m = h + take;
      const std::size_t at =
          final ? ReadRun<Reader, true>(reader, joined, m, h, w)
                : ReadRun<Reader, false>(reader, joined, m, h, w);
      if (at < h) {
        // Cut off again: the piece was too short to finish it.
        held_size = static_cast<std::uint8_t>(m - at);
        std::memmove(held, joined + at, held_size);
        return;
      }
      held_size = 0;
      p += at - h;
      n -= at - h;
    }
    const std::size_t at = final ? ReadRun<Reader, true>(reader, p, n, n, w)
                                 : ReadRun<Reader, false>(reader, p, n, n, w);
    held_size = static_cast<std::uint8_t>(n - at);
    if (held_size > 0) std::memcpy(held, p + at, held_size);
  });
}

template <typename Body>
void WithReader(Encoding encoding, Body body) {
  switch (encoding) {
    case Encoding::kUtf8:
      return body(Utf8Reader{});
    case Encoding::kUtf16Le:
      return body(Utf16Reader<false>{});
    case Encoding::kUtf16Be:
      return body(Utf16Reader<true>{});
    case Encoding::kShiftJis:
      return body(ShiftJisReader{});
    case Encoding::kEucJp:
      return body(EucJpReader{});
    case Encoding::kGbk:
    case Encoding::kGb18030:
      return body(Gb18030Reader{});
    case Encoding::kBig5:
      return body(Big5Reader{});
    case Encoding::kEucKr:
      return body(EucKrReader{});
    default:
      return body(SingleByteReader{HighHalf(encoding)});
  }
}

std::string_view OwnBom(Encoding encoding) {
  switch (encoding) {
    case Encoding::kUtf8:
      return "\xEF\xBB\xBF";
    case Encoding::kUtf16Le:
      return "\xFF\xFE";
    case Encoding::kUtf16Be:
      return "\xFE\xFF";
    default:
      return {};
  }
}

bool ReadsAsOneError(Encoding encoding) {
  return encoding == Encoding::kReplacement || encoding == Encoding::kUnknown;
}

// --- ISO-2022-JP ---------------------------------------------------------

// The modes of the ISO-2022-JP decoder, packed into Decoder::state_.
enum Mode : std::uint8_t {
  kAscii,
  kRoman,
  kKatakana,
  kLeadByte,
  kTrailByte,
  kEscapeStart,
  kEscape,
};

struct Iso2022Jp {
  std::uint8_t mode = kAscii;
  std::uint8_t output_mode = kAscii;  // where an escape that fails returns
  std::uint8_t lead = 0;
  bool output = false;  // an escape sequence just ended: a second is an error

  static Iso2022Jp Unpack(std::uint32_t s) {
    return {static_cast<std::uint8_t>(s & 0xFF),
            static_cast<std::uint8_t>(s >> 8 & 0xFF),
            static_cast<std::uint8_t>(s >> 16 & 0xFF), (s >> 24 & 1) != 0};
  }
  std::uint32_t Pack() const {
    return mode | output_mode << 8 | lead << 16 | std::uint32_t{output} << 24;
  }
};

constexpr int kEndOfInput = -1;

// One byte (or the end of the input) through the decoder, as browsers read
// ISO-2022-JP: escape sequences switch between ASCII, JIS X 0201 Roman and
// katakana and JIS X 0208; bytes an escape sequence turns out not to take
// are read again in the mode before it.
char* Iso2022JpStep(Iso2022Jp& s, int byte, char* w) {
  const auto error = [&] { return Put(w, kInvalid); };
  switch (s.mode) {
    case kAscii:
    case kRoman:
    case kKatakana:
    case kLeadByte:
      if (byte == 0x1B) {
        s.mode = kEscapeStart;
        return w;
      }
      if (byte == kEndOfInput) return w;
      s.output = false;
      if (s.mode == kKatakana) {
        return byte >= 0x21 && byte <= 0x5F ? Put(w, 0xFF61 - 0x21 + byte)
                                            : error();
      }
      if (s.mode == kLeadByte) {
        if (byte < 0x21 || byte > 0x7E) return error();
        s.lead = static_cast<std::uint8_t>(byte);
        s.mode = kTrailByte;
        return w;
      }
      if (byte > 0x7F || byte == 0x0E || byte == 0x0F) return error();
      if (s.mode == kRoman && byte == 0x5C) return Put(w, 0xA5);
      if (s.mode == kRoman && byte == 0x7E) return Put(w, 0x203E);
      return Put(w, static_cast<char32_t>(byte));
    case kTrailByte:
      if (byte == 0x1B) {
        s.mode = kEscapeStart;
        return error();
      }
      s.mode = kLeadByte;
      if (byte >= 0x21 && byte <= 0x7E) {
        const char16_t c = tables::kJis0208[(s.lead - 0x21) * 94 + byte - 0x21];
        return c != 0 ? Put(w, c) : error();
      }
      return error();
    case kEscapeStart:
      if (byte == 0x24 || byte == 0x28) {
        s.lead = static_cast<std::uint8_t>(byte);
        s.mode = kEscape;
        return w;
      }
      s.output = false;
      s.mode = s.output_mode;
      w = error();
      return Iso2022JpStep(s, byte, w);
    case kEscape: {
      const int lead = s.lead;
      s.lead = 0;
      int mode = -1;
      if (lead == 0x28 && byte == 0x42) mode = kAscii;
      if (lead == 0x28 && byte == 0x4A) mode = kRoman;
      if (lead == 0x28 && byte == 0x49) mode = kKatakana;
      if (lead == 0x24 && (byte == 0x40 || byte == 0x42)) mode = kLeadByte;
      if (mode >= 0) {
        s.mode = s.output_mode = static_cast<std::uint8_t>(mode);
        const bool second = s.output;
        s.output = true;
        return second ? error() : w;
      }
      s.output = false;
      s.mode = s.output_mode;
      w = error();
      w = Iso2022JpStep(s, lead, w);
      return Iso2022JpStep(s, byte, w);
    }
  }
  return w;
}

}  // namespace

char32_t NextChar(Encoding encoding, std::string_view bytes, std::size_t& at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  switch (encoding) {
    case Encoding::kUtf8:
      return NextUtf8(p, n, at);
    case Encoding::kShiftJis:
      return NextShiftJis(p, n, at);
    case Encoding::kEucJp:
      return NextEucJp(p, n, at);
    case Encoding::kGbk:
    case Encoding::kGb18030:
      return NextGb18030(p, n, at);
    case Encoding::kBig5:
      return NextBig5(p, n, at);
    case Encoding::kEucKr:
      return NextEucKr(p, n, at);
    default:
      if (const char16_t* high = HighHalf(encoding)) {
        return NextSingleByte(high, p, at);
      }
      ++at;
      return kInvalid;
  }
}

const char16_t* HighHalf(Encoding encoding) {
  if (!IsSingleByte(encoding) && encoding != Encoding::kXUserDefined) {
    return nullptr;
  }
  static_assert(static_cast<int>(Encoding::kXUserDefined) - kSingleByteFirst ==
                std::size(tables::kSingleByteHighHalves) - 1);
  return tables::kSingleByteHighHalves[static_cast<int>(encoding) -
                                       kSingleByteFirst];
}

char16_t ShiftJisPair(unsigned lead, unsigned trail) {
  const bool is_lead =
      (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
  if (!is_lead || trail < 0x40 || trail > 0xFC) return 0;
  const unsigned row = lead < 0xA0 ? lead - 0x81 : lead - 0xC1;
  return tables::kShiftJisPairs[row * 189 + trail - 0x40];
}

char16_t ShiftJisPairAsWindows(unsigned lead, unsigned trail) {
  if (lead == 0x81) {
    switch (trail) {
      case 0x60:
        return 0xFF5E;
      case 0x61:
        return 0x2225;
      case 0x7C:
        return 0xFF0D;
      case 0x91:
        return 0xFFE0;
      case 0x92:
        return 0xFFE1;
      case 0xCA:
        return 0xFFE2;
      default:
        break;
    }
  }
  return ShiftJisPair(lead, trail);
}

unsigned ShiftJisBytesOf(char32_t code_point) {
  return code_point < 0x10000 ? tables::kShiftJisBytes[code_point] : 0;
}

Decoder::Decoder(Encoding encoding) : encoding_(encoding) {}

void Decoder::Feed(std::string_view bytes, std::string& utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  if (encoding_ == Encoding::kIso2022Jp) {
    FeedIso2022Jp(p, n, utf8);
    return;
  }
  if (ReadsAsOneError(encoding_)) {
    if (n > 0 && state_ == 0) {
      state_ = 1;
      utf8 += "\xEF\xBF\xBD";
    }
    return;
  }
  if (!started_) {
    // Gather the first bytes until they are the mark or cannot be.
    const std::string_view bom = OwnBom(encoding_);
    while (held_size_ < bom.size() && n > 0 &&
           static_cast<char>(*p) == bom[held_size_]) {
      held_[held_size_++] = *p++;
      --n;
    }
    if (held_size_ == bom.size()) {
      held_size_ = 0;
      started_ = true;
    } else if (n == 0) {
      return;  // still the mark's start, or nothing yet
    } else {
      started_ = true;  // the held bytes are text
    }
  }
  WithReader(encoding_, [&](const auto& reader) {
    Run(reader, held_, held_size_, p, n, false, utf8);
  });
}

void Decoder::Finish(std::string& utf8) {
  if (encoding_ == Encoding::kIso2022Jp) {
    Iso2022Jp s = Iso2022Jp::Unpack(state_);
    AppendUpTo(utf8, 16,
               [&](char*& w) { w = Iso2022JpStep(s, kEndOfInput, w); });
  } else if (!ReadsAsOneError(encoding_) && held_size_ > 0) {
    WithReader(encoding_, [&](const auto& reader) {
      Run(reader, held_, held_size_, nullptr, 0, true, utf8);
    });
  }
  held_size_ = 0;
  state_ = 0;
  started_ = false;
}

void Decoder::FeedIso2022Jp(const unsigned char* p, std::size_t n,
                            std::string& utf8) {
  Iso2022Jp s = Iso2022Jp::Unpack(state_);
  AppendUpTo(utf8, OutputBound(n), [&](char*& w) {
    for (std::size_t at = 0; at < n;) {
      // Plain ASCII directly: most of a page is markup.
      if (s.mode == kAscii) {
        const std::size_t start = at;
        while (at < n && p[at] < 0x80 && p[at] != 0x1B && p[at] != 0x0E &&
               p[at] != 0x0F) {
          ++at;
        }
        if (at > start) {
          std::memcpy(w, p + start, at - start);
          w += at - start;
          s.output = false;
          continue;
        }
      }
      w = Iso2022JpStep(s, p[at++], w);
    }
  });
  state_ = s.Pack();
}

std::string Decode(Encoding encoding, std::string_view bytes) {
  Decoder decoder(encoding);
  std::string utf8;
  decoder.Feed(bytes, utf8);
  decoder.Finish(utf8);
  return utf8;
}

}  // namespace kaidoku::encoding
