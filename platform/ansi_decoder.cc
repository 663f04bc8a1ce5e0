// Reading ANSI code pages into UTF-8 through tables that are derived from the
// C library's iconv converters the first time a code page is used.
//
// iconv is far slower than a table look-up for this work and stops at the
// first invalid sequence, where Windows goes on; so iconv is asked once for
// every byte and every lead/trail pair, and the answers, with Windows'
// readings where iconv has none or another, become the tables. Code page
// 932's pairs come from the encoding library's table instead (generated from
// the same iconv converter at build time), so that the program reads
// Shift_JIS pairs from one table.
#include <iconv.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoding/decode.h"
#include "platform/code_page.h"

namespace kaidoku {

// A character as its UTF-8 bytes in memory order, padded with zeros to four
// bytes, so that it is written with one four-byte store.
using PackedUtf8 = std::uint32_t;

struct AnsiTable {
  // What each byte gives on its own (unused for lead bytes).
  std::array<PackedUtf8, 256> single{};
  // 0 for a byte that stands alone; for a lead byte, 1 + its row in `pairs`.
  std::array<std::uint16_t, 256> lead_row{};
  // 256 characters per lead byte, by trail byte. The entry of the zero trail
  // is the default character: the zero is not taken as the pair's second
  // byte but read again on its own.
  std::vector<PackedUtf8> pairs;
  // For a lead byte that ends the input.
  PackedUtf8 default_char = 0;
  // Bytes 00-7F stand for themselves, so runs of them are copied as they are.
  bool ascii_is_identity = false;
};

namespace {

struct ByteReplacement {
  unsigned char byte;
  char32_t code_point;
};

struct CodePageEntry {
  int number;
  // Tried in order; the first that the C library opens is used.
  std::array<const char*, 2> iconv_names;
  // Inclusive ranges of lead bytes; {0, 0} for none.
  std::array<std::array<unsigned char, 2>, 2> lead_ranges;
  char32_t default_char;
  // Windows' reading of single bytes that iconv rejects, where
  // kWindowsReadings doesn't give it. A byte listed in neither and rejected by
  // iconv reads as the code point of the same value, as in Windows'
  // single-byte code pages (1252's 0x81 is U+0081).
  std::array<ByteReplacement, 5> byte_replacements;
};

constexpr unsigned char kNone = 0;

// Windows' default character for an undefined or cut-off double-byte
// sequence is U+30FB (katakana middle dot) in 932 and '?' in the others. The
// private-use readings of 932's single bytes are those of Windows' table.
// 936's euro sign is for the GBK converter, which lacks it.
constexpr CodePageEntry kCodePages[] = {
    {874, {"CP874", "WINDOWS-874"}, {}, U'?', {}},
    {932,
     {"CP932", "WINDOWS-31J"},
     {{{0x81, 0x9F}, {0xE0, 0xFC}}},
     U'\u30FB',
     {{{0x80, U'\u0080'},
       {0xA0, U'\uF8F0'},
       {0xFD, U'\uF8F1'},
       {0xFE, U'\uF8F2'},
       {0xFF, U'\uF8F3'}}}},
    {936,
     {"CP936", "GBK"},
     {{{0x81, 0xFE}, {kNone, kNone}}},
     U'?',
     {{{0x80, U'\u20AC'}}}},
    {949, {"CP949", "UHC"}, {{{0x81, 0xFE}, {kNone, kNone}}}, U'?', {}},
    {950, {"CP950", "BIG5"}, {{{0x81, 0xFE}, {kNone, kNone}}}, U'?', {}},
    {1250, {"CP1250", "WINDOWS-1250"}, {}, U'?', {}},
    {1251, {"CP1251", "WINDOWS-1251"}, {}, U'?', {}},
    {1252, {"CP1252", "WINDOWS-1252"}, {}, U'?', {}},
    {1253, {"CP1253", "WINDOWS-1253"}, {}, U'?', {}},
    {1254, {"CP1254", "WINDOWS-1254"}, {}, U'?', {}},
    {1255, {"CP1255", "WINDOWS-1255"}, {}, U'?', {}},
    {1256, {"CP1256", "WINDOWS-1256"}, {}, U'?', {}},
    {1257, {"CP1257", "WINDOWS-1257"}, {}, U'?', {}},
    {1258, {"CP1258", "WINDOWS-1258"}, {}, U'?', {}},
};
constexpr std::size_t kCodePageCount = std::size(kCodePages);

// Windows' readings that glibc's converters lack or give otherwise: the
// private-use characters of the user-defined areas and of some single bytes,
// and 1255's 0xCA. Derived from Microsoft's best-fit tables by
// scripts/derive-windows-readings; they overwrite what iconv gave.
struct WindowsReadingRun {
  int code_page;
  // A byte, or a pair as lead << 8 | trail; a run stays in one lead's row.
  std::uint16_t first, last;
  char32_t code_point;  // of `first`; the others follow in order
};

constexpr WindowsReadingRun kWindowsReadings[] = {
#include "platform/windows_readings.inc"
};

constexpr unsigned char kUtf8Lengths[16] = {1, 1, 1, 1, 1, 1, 1, 1,
                                            1, 1, 1, 1, 2, 2, 3, 4};

constexpr unsigned Utf8Length(unsigned char first_byte) {
  return kUtf8Lengths[first_byte >> 4];
}

inline unsigned char FirstByte(PackedUtf8 packed) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<unsigned char>(packed & 0xFF);
  } else {
    return static_cast<unsigned char>(packed >> 24);
  }
}

// Writes four bytes and advances past the character's own: `out` must have
// room for four.
inline char* Put(char* out, PackedUtf8 packed) {
  std::memcpy(out, &packed, sizeof packed);
  return out + Utf8Length(FirstByte(packed));
}

PackedUtf8 Pack(std::string_view utf8) {
  char bytes[4] = {};
  std::memcpy(bytes, utf8.data(), std::min(utf8.size(), sizeof bytes));
  PackedUtf8 packed;
  std::memcpy(&packed, bytes, sizeof packed);
  return packed;
}

PackedUtf8 Pack(char32_t code_point) {
  char bytes[4] = {};
  if (code_point < 0x80) {
    bytes[0] = static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (code_point >> 6));
    bytes[1] = static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    // Every replacement here lies in the Basic Multilingual Plane.
    bytes[0] = static_cast<char>(0xE0 | (code_point >> 12));
    bytes[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return Pack(std::string_view(bytes, sizeof bytes));
}

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using Iconv = std::unique_ptr<void, IconvCloser>;

Iconv OpenToUtf8(const CodePageEntry& traits) {
  for (const char* name : traits.iconv_names) {
    const iconv_t cd = iconv_open("UTF-8", name);
    if (cd != reinterpret_cast<iconv_t>(-1)) return Iconv(cd);
  }
  throw std::runtime_error(std::string("no iconv converter for code page ") +
                           traits.iconv_names[0]);
}

// The UTF-8 of `bytes` when iconv reads them, whole, as exactly one
// character; empty otherwise.
std::string OneCharacter(iconv_t cd, std::string_view bytes) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  char in[2];
  std::memcpy(in, bytes.data(), bytes.size());
  char out[16];
  char* in_at = in;
  std::size_t in_left = bytes.size();
  char* out_at = out;
  std::size_t out_left = sizeof out;
  if (iconv(cd, &in_at, &in_left, &out_at, &out_left) ==
          static_cast<std::size_t>(-1) ||
      in_left != 0) {
    return {};  // rejected or incomplete: the caller puts Windows' reading
  }
  // Converters that combine characters (1255, 1258) hold the last one back
  // until they are flushed.
  if (iconv(cd, nullptr, nullptr, &out_at, &out_left) ==
      static_cast<std::size_t>(-1)) {
    return {};
  }
  std::string utf8(out, out_at);
  if (utf8.empty() ||
      Utf8Length(static_cast<unsigned char>(utf8[0])) != utf8.size()) {
    return {};
  }
  return utf8;
}

constexpr bool IsLead(const CodePageEntry& traits, unsigned byte) {
  for (const auto& [first, last] : traits.lead_ranges) {
    if (first != kNone && byte >= first && byte <= last) return true;
  }
  return false;
}

// Every run names a supported code page, a pair only after one of its lead
// bytes (and not with the zero trail, whose slot is the default character),
// a single byte only where it isn't a lead, each code point in the Basic
// Multilingual Plane: PutWindowsReadings finds a slot for each.
consteval bool WindowsReadingsFit() {
  for (const WindowsReadingRun& run : kWindowsReadings) {
    const CodePageEntry* traits = nullptr;
    for (const CodePageEntry& t : kCodePages) {
      if (t.number == run.code_page) traits = &t;
    }
    // Pack writes no more than three bytes.
    if (traits == nullptr || run.first > run.last ||
        (run.first >> 8) != (run.last >> 8) ||
        run.code_point + (run.last - run.first) > 0xFFFF) {
      return false;
    }
    for (unsigned at = run.first; at <= run.last; ++at) {
      const bool fits = at > 0xFF ? IsLead(*traits, at >> 8) && (at & 0xFF) != 0
                                  : !IsLead(*traits, at);
      if (!fits) return false;
    }
  }
  return true;
}
static_assert(WindowsReadingsFit());

PackedUtf8 SingleByteReading(const CodePageEntry& traits, iconv_t cd,
                             unsigned char byte) {
  const char c = static_cast<char>(byte);
  if (const std::string utf8 = OneCharacter(cd, std::string_view(&c, 1));
      !utf8.empty()) {
    return Pack(utf8);
  }
  for (const ByteReplacement& r : traits.byte_replacements) {
    if (r.code_point != 0 && r.byte == byte) return Pack(r.code_point);
  }
  return Pack(static_cast<char32_t>(byte));
}

void FillPairRow(const AnsiTable& table, iconv_t cd, int code_page,
                 unsigned char lead, PackedUtf8* row) {
  row[0] = table.default_char;
  if (code_page == 932) {
    for (unsigned trail = 1; trail < 256; ++trail) {
      const char16_t c = encoding::ShiftJisPairAsWindows(lead, trail);
      row[trail] = c == 0 ? table.default_char : Pack(char32_t{c});
    }
    return;
  }
  for (unsigned trail = 1; trail < 256; ++trail) {
    const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    const std::string utf8 = OneCharacter(cd, std::string_view(pair, 2));
    row[trail] = utf8.empty() ? table.default_char : Pack(utf8);
  }
}

void PutWindowsReadings(int code_page, AnsiTable& table) {
  for (const WindowsReadingRun& run : kWindowsReadings) {
    if (run.code_page != code_page) continue;
    for (unsigned at = run.first; at <= run.last; ++at) {
      const PackedUtf8 packed = Pack(run.code_point + (at - run.first));
      if (at <= 0xFF) {
        table.single[at] = packed;
      } else {
        const unsigned row = table.lead_row[at >> 8] - 1u;
        table.pairs[row * 256 + (at & 0xFF)] = packed;
      }
    }
  }
}

std::unique_ptr<const AnsiTable> BuildTable(const CodePageEntry& traits) {
  const Iconv converter = OpenToUtf8(traits);
  const auto cd = static_cast<iconv_t>(converter.get());
  auto table = std::make_unique<AnsiTable>();
  table->default_char = Pack(traits.default_char);
  unsigned rows = 0;
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (IsLead(traits, byte)) {
      table->lead_row[byte] = static_cast<std::uint16_t>(++rows);
    } else {
      table->single[byte] =
          SingleByteReading(traits, cd, static_cast<unsigned char>(byte));
    }
  }
  table->pairs.resize(std::size_t{rows} * 256);
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (const unsigned row = table->lead_row[byte]; row != 0) {
      FillPairRow(*table, cd, traits.number, static_cast<unsigned char>(byte),
                  &table->pairs[(row - 1) * 256]);
    }
  }
  PutWindowsReadings(traits.number, *table);
  table->ascii_is_identity = true;
  for (unsigned byte = 0; byte < 0x80; ++byte) {
    if (table->lead_row[byte] != 0 ||
        table->single[byte] != Pack(char32_t{byte})) {
      table->ascii_is_identity = false;
    }
  }
  return table;
}

const AnsiTable& TableFor(int code_page) {
  std::size_t index = 0;
  while (index < kCodePageCount && kCodePages[index].number != code_page) {
    ++index;
  }
  if (index == kCodePageCount) {
    throw std::invalid_argument("unsupported code page " +
                                std::to_string(code_page));
  }
  static std::mutex mutex;
  static std::array<std::unique_ptr<const AnsiTable>, kCodePageCount> tables;
  const std::lock_guard lock(mutex);
  if (!tables[index]) tables[index] = BuildTable(kCodePages[index]);
  return *tables[index];
}

inline bool EightAsciiBytes(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080u) == 0;
}

// Reads [p, end) into `out`, which has room for three bytes per input byte and
// one more. Stops early only before a lead byte that is the last byte, and
// returns where it stopped.
const unsigned char* DecodeRun(const AnsiTable& table, const unsigned char* p,
                               const unsigned char* end, char*& out) {
  const bool ascii_is_identity = table.ascii_is_identity;
  char* o = out;
  while (p < end) {
    const unsigned byte = *p;
    if (const unsigned row = table.lead_row[byte]; row != 0) {
      if (end - p < 2) break;
      const unsigned trail = p[1];
      // A zero is no trail byte: the default character, then the zero read
      // on its own. Kept a branch apart so that the next position doesn't
      // wait for the trail byte to load.
      if (trail == 0) [[unlikely]] {
        o = Put(o, table.default_char);
        ++p;
        continue;
      }
      o = Put(o, table.pairs[(row - 1) * 256 + trail]);
      p += 2;
    } else if (byte < 0x80 && ascii_is_identity && end - p >= 8 &&
               EightAsciiBytes(p)) {
      std::memcpy(o, p, 8);
      o += 8;
      p += 8;
    } else {
      o = Put(o, table.single[byte]);
      ++p;
    }
  }
  out = o;
  return p;
}

// Room for the output of `size` input bytes and the four-byte store of the
// last character.
std::size_t OutputBound(std::size_t size) { return 3 * size + 1; }

constexpr std::ptrdiff_t kBlockSize = 16 << 10;

}  // namespace

bool IsSupportedCodePage(int code_page) {
  for (const CodePageEntry& traits : kCodePages) {
    if (traits.number == code_page) return true;
  }
  return false;
}

AnsiDecoder::AnsiDecoder(int code_page) : table_(&TableFor(code_page)) {}

void AnsiDecoder::Feed(std::string_view bytes, std::string& utf8) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto end = p + bytes.size();
  if (p == end) return;
  // The output is made block by block: room for the worst case of a whole
  // 1 MiB page would be three times its size, most of it never written.
  std::size_t size = utf8.size();
  if (pending_lead_ >= 0) {
    utf8.resize(size + sizeof(PackedUtf8));
    // Same as in DecodeRun: a zero trail gives the default character and is
    // then read on its own.
    const unsigned trail = *p;
    const std::size_t row = table_->lead_row[pending_lead_] - 1u;
    char* out = Put(utf8.data() + size, table_->pairs[row * 256 + trail]);
    size = static_cast<std::size_t>(out - utf8.data());
    if (trail != 0) ++p;
    pending_lead_ = -1;
  }
  while (p != end) {
    const auto block_end = end - p > kBlockSize ? p + kBlockSize : end;
    utf8.resize(size + OutputBound(static_cast<std::size_t>(block_end - p)));
    char* out = utf8.data() + size;
    p = DecodeRun(*table_, p, block_end, out);
    size = static_cast<std::size_t>(out - utf8.data());
    if (p != block_end) {
      if (block_end == end) {
        pending_lead_ = *p;  // waits for the next piece
        break;
      }
      // A pair across the block boundary: the next block begins with it.
    }
  }
  utf8.resize(size);
}

std::string AnsiDecoder::Feed(std::string_view bytes) {
  std::string utf8;
  Feed(bytes, utf8);
  return utf8;
}

void AnsiDecoder::Finish(std::string& utf8) {
  if (pending_lead_ < 0) return;
  const std::size_t start = utf8.size();
  utf8.resize(start + sizeof(PackedUtf8));
  char* out = Put(utf8.data() + start, table_->default_char);
  utf8.resize(static_cast<std::size_t>(out - utf8.data()));
  pending_lead_ = -1;
}

std::string AnsiDecoder::Finish() {
  std::string utf8;
  Finish(utf8);
  return utf8;
}

std::string AnsiToUtf8(std::string_view bytes, int code_page) {
  AnsiDecoder decoder(code_page);
  std::string utf8;
  // Japanese text grows by about half; one reservation covers most pages.
  utf8.reserve(bytes.size() + bytes.size() / 2 + 64);
  decoder.Feed(bytes, utf8);
  decoder.Finish(utf8);
  return utf8;
}

}  // namespace kaidoku
