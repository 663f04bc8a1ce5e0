#include "diagnose/diagnose.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "diagnose/charsets.h"
#include "diagnose/detect.h"
#include "diagnose/lattice.h"
#include "encoding/declaration.h"
#include "encoding/decode.h"

namespace kaidoku::diagnose {
namespace {

using encoding::Encoding;

// A stretch whose bytes read in the page's own encoding as plausible text
// keeps that reading, whatever a chain makes of it: its characters beyond
// ASCII cost at most this much on average in the text model. (French "é"
// between letters costs about 7 bits; the Latin-1 letters and symbols that
// damaged Japanese turns into, side by side, cost 12 and more.)
constexpr Cost kPlausibleCost = 10 * kBit;

// Below this, a byte is no part of a character in any reading (not even the
// second byte of a Shift_JIS, GBK or Big5 pair): stretches are judged in
// islands between such bytes.
constexpr unsigned char kAlwaysAlone = 0x40;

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

bool IsAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  });
}

// Gets the lattice's stretches, holds a run of one chain until it is known
// whether it reads as Japanese anywhere, keeps the page's own reading where
// the bytes are plausible as they stand, and hands on pieces with their
// text.
class Judge {
 public:
  Judge(const PagePlan& plan, const PieceSink& sink) : plan_(plan), sink_(sink) {}

  void Add(const Stretch& s) {
    if (s.path == Path::kOwn) {
      Settle();
      Hand(s.begin, s.bytes, Path::kOwn, false, kSureBits);
      return;
    }
    if (!run_.empty() && run_path_ != s.path) Settle();
    if (run_.empty()) {
      run_begin_ = s.begin;
      run_path_ = s.path;
    }
    run_.append(s.bytes);
    if (run_.size() > Lattice::kMaxUndecided) Settle();
  }

  void Finish() { Settle(); }

 private:
  static constexpr int kSureBits = 64;

  // The run is over: undone where it reads as Japanese, island by island
  // where its bytes are not plausible text as they stand.
  void Settle() {
    if (run_.empty()) return;
    const std::string_view run = run_;
    // A run that reads as no Japanese at all stays as it is, unless its
    // bytes as they stand are no text either (a C1 control, a U+FFFD): then
    // any clean reading is better than them.
    const Reading whole = ReadStretch(plan_, run_path_, run, nullptr);
    const Reading shown = ReadStretch(plan_, Path::kOwn, run, nullptr);
    const bool japanese =
        run_path_ == Path::kRawFallback ||
        (whole.ok && (whole.japanese > 0 || shown.never_in_text > 0));
    if (!japanese) {
      Hand(run_begin_, run, Path::kOwn, false, 0);
    } else {
      std::size_t at = 0;
      while (at < run.size()) {
        std::size_t end = at;
        if (static_cast<unsigned char>(run[at]) < kAlwaysAlone) {
          while (end < run.size() &&
                 static_cast<unsigned char>(run[end]) < kAlwaysAlone) {
            ++end;
          }
          // ASCII reads alike in every reading: it is the page's own.
          Hand(run_begin_ + at, run.substr(at, end - at), Path::kOwn, false,
               kSureBits);
        } else {
          while (end < run.size() &&
                 static_cast<unsigned char>(run[end]) >= kAlwaysAlone) {
            ++end;
          }
          Island(run_begin_ + at, run.substr(at, end - at));
        }
        at = end;
      }
    }
    run_.clear();
  }

  void Island(std::size_t begin, std::string_view bytes) {
    if (IsAscii(bytes)) {
      Hand(begin, bytes, Path::kOwn, false, kSureBits);
      return;
    }
    const Reading own = ReadStretch(plan_, Path::kOwn, bytes, nullptr);
    const Reading undone = ReadStretch(plan_, run_path_, bytes, nullptr);
    const bool plausible =
        own.never_in_text == 0 &&
        own.cost <= kPlausibleCost * static_cast<Cost>(own.non_ascii) +
                        AsciiCost(bytes);
    if (plausible || !undone.ok) {
      Hand(begin, bytes, Path::kOwn, false, 0);
      return;
    }
    Hand(begin, bytes, run_path_, undone.through_1252,
         static_cast<int>((own.cost - undone.cost) / kBit));
  }

  // What the ASCII characters of `bytes` cost in the text model on their own,
  // so that the bar for plausible text is about the rest.
  static Cost AsciiCost(std::string_view bytes) {
    Cost cost = 0;
    CharClass previous = kSpace;
    for (char ch : bytes) {
      const auto c = static_cast<unsigned char>(ch);
      const CharClass k = ClassOf(c);
      if (c < 0x80) cost += TextCost(c, k, previous);
      previous = k;
    }
    return cost;
  }

  void Hand(std::size_t begin, std::string_view bytes, Path path,
            bool through_1252, int evidence_bits) {
    if (bytes.empty()) return;
    text_.clear();
    ReadStretch(plan_, path, bytes, &text_);
    shown_.clear();
    if (path != Path::kOwn) ReadStretch(plan_, Path::kOwn, bytes, &shown_);
    Piece piece;
    piece.begin = begin;
    piece.end = begin + bytes.size();
    piece.kind = KindOf(plan_, path, through_1252);
    piece.evidence = evidence_bits;
    piece.ascii_only = IsAscii(bytes);
    piece.bytes = bytes;
    piece.text = text_;
    piece.shown = path == Path::kOwn ? std::string_view(text_) : shown_;
    sink_(piece);
  }

  const PagePlan& plan_;
  const PieceSink& sink_;
  std::string run_;
  std::size_t run_begin_ = 0;
  Path run_path_ = Path::kOwn;
  std::string text_, shown_;
};

// Whether `bytes` are UTF-8 throughout, but perhaps for a character the end
// cuts off.
bool LooksUtf8(std::string_view bytes, bool at_end) {
  const std::size_t valid = ValidUtf8Prefix(bytes);
  if (valid == bytes.size()) return true;
  return !at_end && bytes.size() - valid < 4;
}

// Feeds the detector every stretch of `bytes` that is not UTF-8; false when
// there is none.
bool FeedInvalid(std::string_view bytes, LegacyDetector& detector) {
  bool fed = false;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t valid = ValidUtf8Prefix(bytes.substr(at));
    at += valid;
    if (at >= bytes.size()) break;
    // The stretch: from the first byte UTF-8 cannot read to the next ASCII
    // byte after it.
    std::size_t end = at + 1;
    while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x80) {
      ++end;
    }
    detector.Feed(bytes.substr(at, end - at));
    fed = true;
    at = end;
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

  void Feed(std::string_view bytes) {
    if (lattice_) {
      lattice_->Feed(bytes);
      return;
    }
    if (decoder_) {
      Decode(bytes, false);
      return;
    }
    held_.append(bytes);
    if (held_.size() >= HoldFor()) Start(false);
  }

  void Finish() {
    if (!lattice_ && !decoder_) Start(true);
    if (lattice_) {
      lattice_->Finish();
      judge_->Finish();
    } else {
      Decode({}, true);
    }
  }

  const PageEncoding& page() const { return page_; }

 private:
  // How much of the page's start to hold before reading it: enough for a
  // byte order mark and the declaration, and for a page that might be UTF-8
  // with other bytes in it, enough to tell which.
  std::size_t HoldFor() const {
    if (held_.size() >= 3 && encoding::SniffBom(held_).size > 0) return 0;
    if (transport_ != Encoding::kUnknown && transport_ != Encoding::kUtf8) {
      return 0;
    }
    return DiagnosisStream::kDetectBytes;
  }

  void Start(bool at_end) {
    std::string_view start = held_;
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
    LegacyDetector detector;
    const bool legacy_seen = FeedInvalid(start.substr(skip), detector);
    if (own == Encoding::kUnknown) {
      page_.source = Source::kDetected;
      own = LooksUtf8(start, at_end) ? Encoding::kUtf8
                                     : detector.Guess().encoding;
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
          legacy_seen ? detector.Guess().encoding : Encoding::kUnknown;
      plan_ = PlanFor(own, fallback);
      judge_ = std::make_unique<Judge>(plan_, sink_);
      lattice_ = std::make_unique<Lattice>(
          plan_, skip, [this](const Stretch& s) { judge_->Add(s); });
      lattice_->Feed(start.substr(skip));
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
};

DiagnosisStream::DiagnosisStream(Encoding transport, PieceSink sink)
    : impl_(std::make_unique<Impl>(transport, std::move(sink))) {}

DiagnosisStream::~DiagnosisStream() = default;

void DiagnosisStream::Feed(std::string_view bytes) { impl_->Feed(bytes); }
void DiagnosisStream::Finish() { impl_->Finish(); }
const PageEncoding& DiagnosisStream::page() const { return impl_->page(); }

RegionBuilder::RegionBuilder(bool keep_text, std::function<void(Region)> done)
    : keep_text_(keep_text), done_(std::move(done)) {}

namespace {

// 0.5 for a decision on the edge, towards 1 as the evidence grows.
float Confidence(int evidence_bits) {
  return 1.0f - 0.5f * std::exp2(-static_cast<float>(std::max(0, evidence_bits)) / 8.0f);
}

// Up to `chars` characters of UTF-8 `text` from its first one beyond
// ASCII, to the end of its line, without markup.
std::string Sample(std::string_view text, std::size_t chars) {
  std::size_t at = 0;
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) {
    ++at;
  }
  std::string out;
  bool in_tag = false;
  for (std::size_t n = 0; n < chars && at < text.size();) {
    const std::size_t start = at;
    const char32_t cp = NextUtf8(text, at);
    if (cp == '\n') break;
    if (cp == '<') in_tag = true;
    if (in_tag) {
      in_tag = cp != '>';
      continue;
    }
    out.append(text.substr(start, at - start));
    ++n;
  }
  return out;
}

}  // namespace

void RegionBuilder::Add(const Piece& piece) {
  const bool joins = open_ && (piece.ascii_only || piece.kind == current_.kind);
  if (!joins) {
    Close();
    open_ = true;
    sampled_ = false;
    current_ = Region{};
    current_.begin = piece.begin;
    current_.kind = piece.kind;
  }
  current_.end = piece.end;
  if (keep_text_) current_.text.append(piece.text);
  if (!piece.ascii_only) {
    current_.confidence =
        std::min(current_.confidence, Confidence(piece.evidence));
    if (!sampled_) {
      sampled_ = true;
      current_.sample_before = Sample(piece.shown, kSampleChars);
      current_.sample_after = Sample(piece.text, kSampleChars);
    }
  }
}

void RegionBuilder::Close() {
  if (!open_) return;
  open_ = false;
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
        result.undone_characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 &&
                                    static_cast<unsigned char>(c) >= 0x80;
      }
    }
  });
  stream.Feed(page);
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
  stream.Feed(page);
  stream.Finish();
  builder.Finish();
  return regions;
}

std::string RepairAutomatically(std::string_view page, Encoding transport) {
  std::string out;
  DiagnosisStream stream(transport,
                         [&](const Piece& piece) { out.append(piece.text); });
  stream.Feed(page);
  stream.Finish();
  return out;
}

}  // namespace kaidoku::diagnose
