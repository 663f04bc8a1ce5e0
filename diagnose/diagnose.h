// Diagnosis of a page's mojibake: the page read as a browser reads it (its
// byte order mark, the server's charset, its <meta> or <?xml?> declaration,
// or, with none, the encoding its bytes show), and every stretch whose bytes
// are Japanese text damaged on its way undone, wherever it sits: a whole
// page, a section, a post, a phrase inside a line, one symbol.
//
// The page is weighed as a sequence of readings: each stretch is read in the
// page's own encoding or through one of the chains that damage Japanese text,
// with a cost for each character (how unlikely it is in correct text, or in
// Japanese) and a cost for each change of reading; the cheapest sequence
// wins (a Viterbi pass). A stretch is undone only where its undone form has
// no invalid sequence, reads as Japanese, and its bytes are not plausible
// text as they stand; everything else keeps the page's own reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/encoding.h"

namespace kaidoku::diagnose {

// How a stretch's bytes came to be what they are.
enum class Chain : std::uint8_t {
  kAsIs,           // text in the page's own encoding: nothing to undo
  kRaw,            // text in another encoding than the page's (raw Shift_JIS
                   // in a UTF-8 page, UTF-8 in a Shift_JIS page)
  kThroughLatin1,  // bytes written as the Latin-1 characters of their codes
  kThrough1252,    // the same through Windows-1252
  kReadAsCp932,    // UTF-8 read as CP932 and written out as UTF-8
};

// A stretch's reading: the chain, and the encoding of the bytes at its end
// (the page's own for kAsIs; for the others, the encoding the text was in
// before the damage).
struct Kind {
  encoding::Encoding encoding = encoding::Encoding::kUtf8;
  Chain chain = Chain::kAsIs;
  bool operator==(const Kind&) const = default;
};

// A short name for reports: "utf-8", "cp932", "windows-1252",
// "cp932-through-latin1", "utf-8-through-windows-1252",
// "utf-8-read-as-cp932", ...
std::string KindName(Kind kind);
// Whether the stretch's text differs from what its page's own reading shows.
inline bool IsUndone(Kind kind) { return kind.chain != Chain::kAsIs; }

// How the page's own encoding was found.
enum class Source : std::uint8_t {
  kBom,        // a byte order mark
  kTransport,  // the server's Content-Type
  kDeclared,   // a <meta> tag or an XML declaration
  kDetected,   // none of them: the encoding the bytes show
};

struct PageEncoding {
  encoding::Encoding encoding = encoding::Encoding::kUtf8;
  Source source = Source::kDetected;
};

// A stretch of the page as the diagnosis hands it on, in page order: pieces
// cover the page without gaps. `bytes` and `text` are valid until the next
// piece.
struct Piece {
  std::size_t begin = 0, end = 0;  // byte offsets in the page
  Kind kind;
  // How far the decision was from the other one, in bits.
  int evidence = 0;
  bool ascii_only = false;  // bytes all below 0x80: they read alike anywhere
  std::string_view bytes;
  std::string_view text;   // UTF-8
  std::string_view shown;  // what the page's own reading shows: UTF-8
};

using PieceSink = std::function<void(const Piece&)>;

// Diagnoses a page handed over in pieces of any size; the text and the
// regions its pieces make are the same however the page was cut (a run of
// text read as it stands may come in fewer, longer pieces). Memory stays
// bounded: the start of a page that declares nothing is held (up to
// kDetectBytes) to tell its encoding, and a decision waits for at most
// kMaxUndecided bytes of page.
class DiagnosisStream {
 public:
  static constexpr std::size_t kDetectBytes = std::size_t{1} << 20;
  static constexpr std::size_t kMaxUndecided = std::size_t{1} << 18;

  // `transport`: the encoding the server's Content-Type names, kUnknown for
  // none (a file, standard input).
  DiagnosisStream(encoding::Encoding transport, PieceSink sink);
  ~DiagnosisStream();
  DiagnosisStream(const DiagnosisStream&) = delete;
  DiagnosisStream& operator=(const DiagnosisStream&) = delete;

  void Feed(std::string_view bytes);
  // The whole page at once, read where it stands instead of copied: it
  // stays valid and unchanged until Finish returns. (What is fed after it
  // is read as more of the page, in the encoding its start was read in.)
  void FeedWhole(std::string_view page);
  void Finish();

  // The page's own encoding; settled once the first piece is handed on.
  const PageEncoding& page() const;

  // Whether the damage found in what one call reads (64 KiB or more, with
  // what was held, once the page comes to 256 KiB) may be judged on a thread
  // beside the one that reads the page: on by default where the machine has
  // more than one core. The sink may then be called
  // on that thread, always before the call that fed the page returns; the
  // pieces are the same either way.
  void JudgeBeside(bool on);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

struct Region {
  std::size_t begin = 0, end = 0;
  Kind kind;
  float confidence = 1.0f;  // 0.5 (a decision on the edge) to 1
  std::string text;         // UTF-8 the region stands for
  // The first characters of its first non-ASCII piece as the page showed
  // them and as undone, without markup, for reports (UTF-8 text).
  std::string sample_before, sample_after;
};

// Joins pieces into regions: neighbours of one kind become one region, and
// ASCII joins the region before it (it reads alike in every kind), or at the
// start of the page the one after it.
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
  // The first characters of the region as shown and as undone.
  struct Sampler {
    std::string out;
    std::size_t count = 0;
    bool started = false, in_tag = false, done = false;
    void Add(std::string_view text, std::size_t chars);
  };

  bool open_ = false;
  Sampler before_, after_;
  Region current_;
};

// The whole page at once: its regions, its text, and what they come to, from
// one pass.
struct Diagnosis {
  PageEncoding page;
  std::vector<Region> regions;        // without their text
  std::string text;                   // UTF-8, every region undone
  std::size_t undone_regions = 0;     // regions whose text differs
  std::size_t undone_characters = 0;  // characters those regions hold
};
Diagnosis DiagnoseAndRepair(
    std::string_view page,
    encoding::Encoding transport = encoding::Encoding::kUnknown);

std::vector<Region> Diagnose(
    std::string_view page,
    encoding::Encoding transport = encoding::Encoding::kUnknown);

// The page's text: every region undone by its own chain.
std::string RepairAutomatically(
    std::string_view page,
    encoding::Encoding transport = encoding::Encoding::kUnknown);

}  // namespace kaidoku::diagnose
