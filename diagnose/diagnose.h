// Diagnosis of a page's mojibake: the page divided into regions that cover
// it, each with how its bytes came to be and the UTF-8 text they stand for.
//
// A region is changed only when its undone form reads without one invalid
// sequence and clearly more like Japanese than the bytes read now; markup,
// ASCII and correct text around it keep their bytes. The page is looked at a
// line at a time (a line also ends before an <HR> tag), and a line whose
// damage does not undo as a whole is looked at between its tags, so a
// damaged page, section, post or line is found alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kaidoku::diagnose {

enum class Kind : std::uint8_t {
  kUtf8,                // correct UTF-8 (ASCII included)
  kCp932,               // correct CP932 (Shift_JIS as Windows reads it)
  kEucJp,               // correct EUC-JP
  kCp932ThroughLatin1,  // CP932 bytes written as Latin-1 characters in UTF-8
  kCp932Through1252,    // the same through Windows-1252
  kEucJpThroughLatin1,  // EUC-JP bytes written as Latin-1 characters
  kEucJpThrough1252,
  kUtf8ThroughLatin1,     // UTF-8 written again through Latin-1
  kUtf8Through1252,       // ... or through Windows-1252 (æ—¥æœ¬èªž)
  kUtf8ReadAsCp932,       // UTF-8 read as CP932 (縺薙s縺ォ), undone
  kUtf8ReadAsCp932Lossy,  // the same where bytes were lost: left as it is
  kUndecodable,           // no reading without invalid sequences: left
};

// A short name for reports: "utf-8", "cp932-through-latin1", ...
std::string_view KindName(Kind kind);
// Whether the region's text differs from its bytes.
bool IsUndone(Kind kind);

// The charset the server or a <meta> tag declared; it decides between two
// readings of raw legacy bytes that are equally good.
enum class Charset : std::uint8_t { kUnknown, kUtf8, kCp932, kEucJp };
// "Shift_JIS", "windows-31j", "EUC-JP", "utf-8", ... (case-insensitive);
// kUnknown for any other.
Charset CharsetFromName(std::string_view name);
// The charset a <meta> tag in `head` (the start of a page) declares, as
// charset=NAME in either form of the tag; kUnknown when none is found.
Charset SniffMetaCharset(std::string_view head);

// A stretch of the page as the diagnosis hands it on, in page order: pieces
// cover the page without gaps. `text` is valid until the next piece.
struct Piece {
  std::size_t begin = 0, end = 0;  // byte offsets in the page
  Kind kind = Kind::kUtf8;
  // How far the decision was from the other one, in score points (0-1000).
  int evidence = 1000;
  bool ascii_only = false;  // bytes all below 0x80: they read alike anywhere
  std::string_view bytes;
  std::string_view text;  // UTF-8
};

using PieceSink = std::function<void(const Piece&)>;

// Diagnoses a page handed over in pieces of any size, in memory bounded by
// the longest line (up to kMaxHeld bytes; a longer line is cut at a tag, or
// failing that anywhere). With no declared charset, a <meta> in the first
// kSniffBytes bytes counts as the declaration.
class DiagnosisStream {
 public:
  static constexpr std::size_t kMaxHeld = std::size_t{1} << 20;
  static constexpr std::size_t kSniffBytes = 1024;

  DiagnosisStream(Charset declared, PieceSink sink);
  ~DiagnosisStream();
  DiagnosisStream(const DiagnosisStream&) = delete;
  DiagnosisStream& operator=(const DiagnosisStream&) = delete;

  void Feed(std::string_view bytes);
  void Finish();

 private:
  class Lines;
  std::size_t SafeEnd(std::string_view data, bool at_end) const;
  void Sniff();
  void Run(std::string_view data);

  Charset declared_;
  bool sniffed_ = false;
  std::unique_ptr<Lines> lines_;
  PieceSink sink_;
  std::string held_;
  std::size_t offset_ = 0;  // page offset of the first held byte
};

struct Region {
  std::size_t begin = 0, end = 0;
  Kind kind = Kind::kUtf8;
  float confidence = 1.0f;  // 0-1
  std::string text;         // UTF-8 the region stands for
  // The first bytes and text of its first non-ASCII piece, for reports.
  std::string sample_before, sample_after;
};

// Joins pieces into regions: neighbours of one kind become one region, and
// ASCII joins the region before it (it reads alike in every kind).
class RegionBuilder {
 public:
  static constexpr std::size_t kSampleChars = 16;

  // `keep_text`: collect each region's text (else `text` stays empty, and
  // memory does not grow with the region).
  RegionBuilder(bool keep_text, std::function<void(Region)> done);
  void Add(const Piece& piece);
  void Finish();

 private:
  void Close();

  bool keep_text_;
  std::function<void(Region)> done_;
  bool open_ = false;
  bool sampled_ = false;
  Region current_;
};

// The whole page at once.
std::vector<Region> Diagnose(std::string_view page,
                             Charset declared = Charset::kUnknown);

// The page's text: every region undone by its own chain.
std::string RepairAutomatically(std::string_view page,
                                Charset declared = Charset::kUnknown);

}  // namespace kaidoku::diagnose
