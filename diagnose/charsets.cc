#include "diagnose/charsets.h"

#include <cstdint>

#include "diagnose/japanese_score.h"
#include "encoding/decode.h"

namespace kaidoku::diagnose {
namespace {

// Writes the UTF-8 of a BMP code point at `w`, returning the end.
inline char* PutUtf8(char* w, char32_t cp) {
  if (cp < 0x80) {
    *w++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *w++ = static_cast<char>(0xC0 | (cp >> 6));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *w++ = static_cast<char>(0xE0 | (cp >> 12));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return w;
}

// Appends what `write` puts at the pointer it is given, with room for
// `room` bytes and without zero-filling them first; `write` returns the end
// of what it wrote, and whether the input was valid.
template <typename Write>
bool AppendUpTo(std::string& out, std::size_t room, Write write) {
  bool ok = true;
  const std::size_t base = out.size();
  out.resize_and_overwrite(base + room, [&](char* data, std::size_t) {
    char* end = data + base;
    ok = write(end);
    return static_cast<std::size_t>(end - data);
  });
  return ok;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t ValidUtf8Prefix(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    // Eight ASCII bytes at a time: most of a page is markup.
    while (at + 8 <= text.size()) {
      std::uint64_t word;
      __builtin_memcpy(&word, text.data() + at, 8);
      if (word & 0x8080808080808080u) break;
      at += 8;
    }
    if (at == text.size()) break;
    const std::size_t start = at;
    if (NextUtf8(text, at) == kInvalid) return start;
  }
  return text.size();
}

// The encoding library's strict readers, whose kInvalid is ours.
static_assert(encoding::kInvalid == kInvalid);

namespace {

// Appends what `next` reads of every character of `bytes`; false at the
// first it leaves undefined.
template <typename Next>
bool DecodeStrictly(std::string_view bytes, std::string& utf8,
                    JapaneseScorer* scorer, Next next) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // Three bytes of UTF-8 at most per byte read.
  return AppendUpTo(utf8, 3 * n, [&](char*& w) {
    for (std::size_t i = 0; i < n;) {
      const char32_t cp = next(p, n, i);
      if (cp == kInvalid) return false;
      w = PutUtf8(w, cp);
      if (scorer != nullptr) scorer->Add(cp);
    }
    return true;
  });
}

}  // namespace

bool DecodeCp932(std::string_view bytes, std::string& utf8,
                 JapaneseScorer* scorer) {
  return DecodeStrictly(
      bytes, utf8, scorer,
      [](const unsigned char* p, std::size_t n, std::size_t& at) {
        return encoding::NextShiftJis(p, n, at);
      });
}

bool DecodeEucJp(std::string_view bytes, std::string& utf8,
                 JapaneseScorer* scorer) {
  return DecodeStrictly(
      bytes, utf8, scorer,
      [](const unsigned char* p, std::size_t n, std::size_t& at) {
        return encoding::NextEucJp(p, n, at);
      });
}

int SingleByteOf1252(char32_t cp) {
  if (cp < 0x100) return static_cast<int>(cp);
  switch (cp) {
    case 0x20AC:
      return 0x80;
    case 0x201A:
      return 0x82;
    case 0x0192:
      return 0x83;
    case 0x201E:
      return 0x84;
    case 0x2026:
      return 0x85;
    case 0x2020:
      return 0x86;
    case 0x2021:
      return 0x87;
    case 0x02C6:
      return 0x88;
    case 0x2030:
      return 0x89;
    case 0x0160:
      return 0x8A;
    case 0x2039:
      return 0x8B;
    case 0x0152:
      return 0x8C;
    case 0x017D:
      return 0x8E;
    case 0x2018:
      return 0x91;
    case 0x2019:
      return 0x92;
    case 0x201C:
      return 0x93;
    case 0x201D:
      return 0x94;
    case 0x2022:
      return 0x95;
    case 0x2013:
      return 0x96;
    case 0x2014:
      return 0x97;
    case 0x02DC:
      return 0x98;
    case 0x2122:
      return 0x99;
    case 0x0161:
      return 0x9A;
    case 0x203A:
      return 0x9B;
    case 0x0153:
      return 0x9C;
    case 0x017E:
      return 0x9E;
    case 0x0178:
      return 0x9F;
    default:
      return -1;
  }
}

bool OnlyFrom1252(char32_t cp) { return cp >= 0x100 && SingleByteOf(cp) >= 0; }

bool FoldSingleByte(std::string_view utf8, std::string& bytes,
                    bool& through_1252, JapaneseScorer* scorer) {
  through_1252 = false;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  return AppendUpTo(bytes, n, [&](char*& w) {
    for (std::size_t at = 0; at < n;) {
      char32_t cp;
      // Latin-1 characters, nearly all of what comes here, directly.
      if ((p[at] == 0xC2 || p[at] == 0xC3) && at + 1 < n &&
          (p[at + 1] & 0xC0) == 0x80) {
        cp = (p[at] & 0x1F) << 6 | (p[at + 1] & 0x3F);
        at += 2;
      } else {
        cp = NextUtf8(utf8, at);
      }
      const int b = cp == kInvalid ? -1 : SingleByteOf(cp);
      if (b < 0) return false;
      through_1252 |= cp >= 0x100;
      *w++ = static_cast<char>(b);
      if (scorer != nullptr) scorer->Add(cp);
    }
    return true;
  });
}

unsigned Cp932Of(char32_t cp) { return encoding::ShiftJisBytesOf(cp); }

bool EncodeCp932(std::string_view utf8, std::string& bytes) {
  for (std::size_t at = 0; at < utf8.size();) {
    const char32_t cp = NextUtf8(utf8, at);
    if (cp == 0) {
      bytes.push_back('\0');
      continue;
    }
    const unsigned code = cp == kInvalid ? 0 : Cp932Of(cp);
    if (code == 0) return false;
    if (code > 0xFF) bytes.push_back(static_cast<char>(code >> 8));
    bytes.push_back(static_cast<char>(code & 0xFF));
  }
  return true;
}

}  // namespace kaidoku::diagnose
