#include "diagnose/diagnose.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "diagnose/charsets.h"
#include "diagnose/japanese_score.h"

namespace kaidoku::diagnose {
namespace {

// "Clearly more like Japanese": the undone reading must beat the present one
// by at least this many points, and by two per character it produces, so a
// lucky reading of a few Latin-1 letters as kanji never passes.
constexpr int kMinGain = 8;
constexpr int kGainPerCharacter = 2;
// A declared or already seen legacy charset settles a near tie.
constexpr int kCharsetBonus = 4;
// UTF-8 read as CP932 leaves pairs whose lead is a UTF-8 lead byte E3-E9
// and whose trail a continuation byte; correct text has few such kanji.
constexpr int kReadAsCp932MinPairs = 3;
// Folded bytes with this many UTF-8 characters of two bytes or more are read
// as UTF-8 only.
constexpr int kUtf8Settles = 4;

int Threshold(const TextScore& undone) {
  return std::max(kMinGain, kGainPerCharacter * undone.non_ascii);
}

// Near a region undone by the same chain (within kContextLines lines), a
// short stretch such as "例:" needs less: the chain is already shown.
constexpr int kContextLines = 16;
constexpr int kContextMinGain = 4;

int ThresholdInContext(const TextScore& undone) {
  return std::max(kContextMinGain, undone.non_ascii);
}

constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// Evidence where nothing else was in question (ASCII, one clean reading).
constexpr int kSure = 1000;

int Clamp(int evidence) { return std::clamp(evidence, 0, kSure); }

bool IsAscii(std::string_view bytes) {
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, 8);
    if (word & 0x8080808080808080u) return false;
  }
  for (; at < bytes.size(); ++at) {
    if (static_cast<unsigned char>(bytes[at]) >= 0x80) return false;
  }
  return true;
}

bool LooksLikeUtf8Lead(unsigned cp932) {
  const unsigned lead = cp932 >> 8, trail = cp932 & 0xFF;
  return lead >= 0xE3 && lead <= 0xE9 && trail >= 0x80 && trail <= 0xBF;
}

// The characters whose CP932 pair LooksLikeUtf8Lead, as a bit set over the
// BMP: a test made on every character of every correct line.
const std::uint64_t* SuspiciousBits() {
  static const std::vector<std::uint64_t> bits = [] {
    std::vector<std::uint64_t> b(0x10000 / 64, 0);
    for (char32_t c = 0x80; c < 0x10000; ++c) {
      if (LooksLikeUtf8Lead(Cp932Of(c))) {
        b[c / 64] |= std::uint64_t{1} << (c % 64);
      }
    }
    return b;
  }();
  return bits.data();
}

bool ReadFromUtf8Lead(char32_t cp) {
  return cp < 0x10000 && ((SuspiciousBits()[cp / 64] >> (cp % 64)) & 1);
}

// The stretches of a line between its tags: each tag, and each run of text
// between two tags, in order.
template <typename F>
void ForEachTagOrText(std::string_view line, F&& f) {
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t end;
    if (line[at] == '<') {
      end = line.find('>', at);
      end = end == std::string_view::npos ? line.size() : end + 1;
    } else {
      end = line.find('<', at);
      if (end == std::string_view::npos) end = line.size();
    }
    f(line.substr(at, end - at));
    at = end;
  }
}

}  // namespace

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kUtf8:
      return "utf-8";
    case Kind::kCp932:
      return "cp932";
    case Kind::kEucJp:
      return "euc-jp";
    case Kind::kCp932ThroughLatin1:
      return "cp932-through-latin1";
    case Kind::kCp932Through1252:
      return "cp932-through-windows-1252";
    case Kind::kEucJpThroughLatin1:
      return "euc-jp-through-latin1";
    case Kind::kEucJpThrough1252:
      return "euc-jp-through-windows-1252";
    case Kind::kUtf8ThroughLatin1:
      return "utf-8-through-latin1";
    case Kind::kUtf8Through1252:
      return "utf-8-through-windows-1252";
    case Kind::kUtf8ReadAsCp932:
      return "utf-8-read-as-cp932";
    case Kind::kUtf8ReadAsCp932Lossy:
      return "utf-8-read-as-cp932-lossy";
    case Kind::kUndecodable:
      return "undecodable";
  }
  return "?";
}

bool IsUndone(Kind kind) {
  return kind != Kind::kUtf8 && kind != Kind::kUtf8ReadAsCp932Lossy &&
         kind != Kind::kUndecodable;
}

Charset CharsetFromName(std::string_view name) {
  std::string lower;
  for (char c : name) {
    lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  }
  if (lower == "utf-8" || lower == "utf8") return Charset::kUtf8;
  if (lower == "shift_jis" || lower == "shift-jis" || lower == "sjis" ||
      lower == "x-sjis" || lower == "windows-31j" || lower == "cp932" ||
      lower == "ms_kanji" || lower == "csshiftjis") {
    return Charset::kCp932;
  }
  if (lower == "euc-jp" || lower == "eucjp" || lower == "x-euc-jp" ||
      lower == "cseucpkdfmtjapanese") {
    return Charset::kEucJp;
  }
  return Charset::kUnknown;
}

Charset SniffMetaCharset(std::string_view head) {
  std::string lower(head);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  for (std::size_t meta = lower.find("<meta"); meta != std::string::npos;
       meta = lower.find("<meta", meta + 5)) {
    const std::size_t close = lower.find('>', meta);
    const std::string_view tag = std::string_view(lower).substr(
        meta, close == std::string::npos ? std::string::npos : close - meta);
    std::size_t at = tag.find("charset");
    if (at == std::string_view::npos) continue;
    at += 7;
    while (at < tag.size() && (tag[at] == ' ' || tag[at] == '=' ||
                               tag[at] == '"' || tag[at] == '\'')) {
      ++at;
    }
    std::size_t end = at;
    while (end < tag.size() && tag[end] != '"' && tag[end] != '\'' &&
           tag[end] != ' ' && tag[end] != ';' && tag[end] != '/') {
      ++end;
    }
    return CharsetFromName(tag.substr(at, end - at));
  }
  return Charset::kUnknown;
}

// Decides line by line and hands the pieces on.
class DiagnosisStream::Lines {
 public:
  Lines(Charset declared, const PieceSink& sink)
      : legacy_(declared), sink_(sink) {}

  // A charset declared after the start (by the page's own <meta>).
  void Declare(Charset charset) {
    if (charset == Charset::kCp932 || charset == Charset::kEucJp) {
      legacy_ = charset;
    }
  }

  // The page has ended: nothing more can give context.
  void Finish() { Release(std::nullopt); }

  void Run(std::string_view chunk, std::size_t offset) {
    chunk_ = chunk;
    offset_ = offset;
    std::size_t at = 0;
    while (at < chunk.size()) {
      const char* newline = static_cast<const char*>(
          std::memchr(chunk.data() + at, '\n', chunk.size() - at));
      const std::size_t line_end =
          newline ? static_cast<std::size_t>(newline - chunk.data()) + 1
                  : chunk.size();
      // A line also ends before an <HR> tag (any case).
      while (at < line_end) {
        const std::size_t end = NextHr(chunk, at + 1, line_end);
        Line(chunk.substr(at, end - at));
        at = end;
      }
    }
  }

 private:
  struct Waiting;

  // The position of the first "<hr" (any case) in [from, limit), or limit.
  static std::size_t NextHr(std::string_view chunk, std::size_t from,
                            std::size_t limit) {
    const char* data = chunk.data();
    for (std::size_t tag = from; tag + 3 <= limit; ++tag) {
      const char* hit =
          static_cast<const char*>(std::memchr(data + tag, '<', limit - tag));
      if (hit == nullptr) break;
      tag = static_cast<std::size_t>(hit - data);
      if (tag + 3 <= limit && (hit[1] | 0x20) == 'h' &&
          (hit[2] | 0x20) == 'r') {
        return tag;
      }
    }
    return limit;
  }

  void Emit(std::string_view bytes, Kind kind, int evidence,
            std::string_view text) {
    if (IsUndone(kind)) {
      if (!waiting_.empty()) Release(kind);
      context_kind_ = kind;
      lines_since_context_ = 0;
    }
    Piece piece;
    piece.begin =
        offset_ + static_cast<std::size_t>(bytes.data() - chunk_.data());
    piece.end = piece.begin + bytes.size();
    piece.kind = kind;
    piece.evidence = Clamp(evidence);
    piece.ascii_only = kind == Kind::kUtf8 && IsAscii(bytes);
    piece.bytes = bytes;
    piece.text = text;
    if (waiting_.empty()) {
      sink_(piece);
    } else {
      Wait(piece);
    }
  }

  // A stretch whose undone form would pass only near a region undone by
  // the same chain, with none before it: it waits, kept as it is, with the
  // pieces after it, until such a region follows within kContextLines lines
  // (and it is undone) or none does.
  void WaitForContext(std::string_view bytes, Kind kind, int evidence,
                      std::string_view text) {
    Piece piece;
    piece.begin =
        offset_ + static_cast<std::size_t>(bytes.data() - chunk_.data());
    piece.end = piece.begin + bytes.size();
    piece.kind = Kind::kUtf8;
    piece.evidence = 0;
    piece.ascii_only = false;
    piece.bytes = bytes;
    piece.text = bytes;
    if (waiting_.empty()) lines_waited_ = 0;
    Waiting& w = Hold(piece);
    w.undone_kind = kind;
    w.undone_evidence = evidence;
    w.undone_text.assign(text);
    waiting_bytes_ += w.undone_text.size();
    ReleaseWhenFull();
  }

  void Wait(const Piece& piece) {
    Hold(piece);
    ReleaseWhenFull();
  }

  Waiting& Hold(const Piece& piece) {
    Waiting& w = waiting_.emplace_back();
    w.piece = piece;
    w.bytes.assign(piece.bytes);
    w.text.assign(piece.text);
    waiting_bytes_ += w.bytes.size() + w.text.size();
    return w;
  }

  // Memory for waiting is bounded: past kMaxWaiting the stretch gives up.
  void ReleaseWhenFull() {
    if (waiting_bytes_ > kMaxWaiting) Release(std::nullopt);
  }

  // Hands the waiting pieces on, undoing those that wait for `context`.
  void Release(std::optional<Kind> context) {
    for (Waiting& w : waiting_) {
      Piece piece = w.piece;
      piece.bytes = w.bytes;
      piece.text = w.text;
      if (w.undone_kind && w.undone_kind == context) {
        piece.kind = *w.undone_kind;
        piece.evidence = Clamp(w.undone_evidence);
        piece.text = w.undone_text;
      }
      sink_(piece);
    }
    waiting_.clear();
    waiting_bytes_ = 0;
  }

  void Keep(std::string_view bytes, Kind kind = Kind::kUtf8,
            int evidence = kSure) {
    Emit(bytes, kind, evidence, bytes);
  }

  void Line(std::string_view line) {
    ++lines_since_context_;
    if (!waiting_.empty() && ++lines_waited_ > kContextLines) {
      Release(std::nullopt);
    }
    if (IsAscii(line)) {
      Keep(line);
    } else if (Survey(line)) {
      if (suspicious_ > 0 && ReadAsCp932(line)) return;
      Runs(line);
    } else if (!Legacy(line)) {
      ForEachTagOrText(line, [&](std::string_view part) {
        if (Survey(part)) {
          Runs(part);
        } else if (!Legacy(part)) {
          Keep(part, Kind::kUndecodable, 0);
        }
      });
    }
  }

  // One pass over `text`: false when it is not UTF-8; else its runs of
  // characters that Latin-1 or Windows-1252 give (ASCII included) and of
  // others, in `runs_`, and how many characters look like UTF-8 read as
  // CP932.
  bool Survey(std::string_view text) {
    runs_.clear();
    suspicious_ = non_ascii_ = 0;
    // Grown, never shrunk or cleared: every byte read is written first.
    if (survey_folded_.size() < text.size()) {
      survey_folded_.resize(std::max(text.size(), 2 * survey_folded_.size()));
    }
    const CharInfo* const infos = CharInfos();
    const std::uint64_t* const suspicious_bits = SuspiciousBits();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // The run being surveyed, in locals the loop keeps in registers. Its
    // folded bytes start where it does and are never longer than it.
    std::size_t run_begin = 0;
    char* fold_at = survey_folded_.data();
    int before_score = 0, before_high = 0, suspicious = 0, other_high = 0;
    bool through_1252 = false, run_foldable = true;
    auto close = [&](std::size_t end) {
      const auto folded_size = static_cast<std::size_t>(
          fold_at - (survey_folded_.data() + run_begin));
      runs_.push_back({run_begin,
                       end,
                       run_foldable && before_high > 0,
                       folded_size,
                       {before_score, before_high},
                       through_1252});
      run_begin = end;
      fold_at = survey_folded_.data() + end;
      before_score = before_high = 0;
      through_1252 = false;
    };
    std::size_t at = 0;
    while (at < n) {
      if (run_foldable) {
        // ASCII and Latin-1 characters keep a foldable run going: ASCII folds
        // to itself, eight bytes at a time where it can, C2 xx and C3 xx to
        // the byte xx and xx + 40.
        for (;;) {
          std::uint64_t word;
          if (at + 8 <= n &&
              (std::memcpy(&word, p + at, 8), (word & kHighBits) == 0)) {
            std::memcpy(fold_at, &word, 8);
            fold_at += 8;
            at += 8;
          } else if (at < n && p[at] < 0x80) {
            *fold_at++ = static_cast<char>(p[at++]);
          } else if (at + 1 < n && (p[at] & 0xFE) == 0xC2 &&
                     (p[at + 1] & 0xC0) == 0x80) {
            const auto byte =
                static_cast<unsigned char>(p[at + 1] + ((p[at] & 1) << 6));
            *fold_at++ = static_cast<char>(byte);
            before_score += infos[byte].weight;
            ++before_high;
            at += 2;
          } else {
            break;
          }
        }
      } else {
        // Kana and kanji (U+3000-U+CFFF), the bulk of correct text, keep a
        // run of characters no single-byte code page gives going.
        while (at + 2 < n && p[at] >= 0xE3 && p[at] <= 0xEC &&
               (p[at + 1] & 0xC0) == 0x80 && (p[at + 2] & 0xC0) == 0x80) {
          const char32_t cp = (p[at] & 0x0F) << 12 | (p[at + 1] & 0x3F) << 6 |
                              (p[at + 2] & 0x3F);
          ++other_high;
          suspicious += (suspicious_bits[cp / 64] >> (cp % 64)) & 1;
          at += 3;
        }
      }
      if (at == n) break;
      const std::size_t here = at;
      const unsigned lead = p[at];
      char32_t cp;
      int byte;
      if ((lead == 0xC2 || lead == 0xC3) && at + 1 < n &&
          (p[at + 1] & 0xC0) == 0x80) {
        // Latin-1 characters, the bulk of damaged text, directly.
        cp = (lead & 0x1F) << 6 | (p[at + 1] & 0x3F);
        byte = static_cast<int>(cp);
        at += 2;
      } else if (lead >= 0xE3 && lead <= 0xEC && at + 2 < n &&
                 (p[at + 1] & 0xC0) == 0x80 && (p[at + 2] & 0xC0) == 0x80) {
        // Kana and kanji (U+3000-U+CFFF), the bulk of correct text: never
        // from a single-byte code page.
        cp = (lead & 0x0F) << 12 | (p[at + 1] & 0x3F) << 6 | (p[at + 2] & 0x3F);
        byte = -1;
        at += 3;
      } else {
        cp = NextUtf8(text, at);
        if (cp == kInvalid) return false;
        byte = SingleByteOf(cp);
      }
      const bool foldable = byte >= 0;
      if (foldable != run_foldable) {
        close(here);
        run_foldable = foldable;
      }
      if (foldable) {
        *fold_at++ = static_cast<char>(byte);
        if (cp >= 0x80) {
          ++before_high;
          before_score += infos[cp].weight;
          through_1252 |= cp >= 0x100;
        }
      } else {
        ++other_high;
        suspicious += ReadFromUtf8Lead(cp);
      }
    }
    close(n);
    suspicious_ = suspicious;
    non_ascii_ = other_high;
    return true;
  }

  void Runs(std::string_view text) {
    for (const RunSpan& r : runs_) {
      const std::string_view run = text.substr(r.begin, r.end - r.begin);
      if (!r.may_be_folded) {
        Keep(run);
      } else {
        const Folded folded{
            std::string_view(survey_folded_).substr(r.begin, r.folded_size),
            r.before, r.through_1252};
        if (!Judge(run, folded)) SplitAtTags(run);
      }
    }
  }

  // Raw bytes that are not UTF-8: correct CP932 or EUC-JP, whichever reads
  // without invalid sequences and more like Japanese. False when neither
  // reads cleanly.
  bool Legacy(std::string_view bytes) {
    sjis_.clear();
    euc_.clear();
    JapaneseScorer sjis_score, euc_score;
    const bool sjis_ok = DecodeCp932(bytes, sjis_, &sjis_score);
    const bool euc_ok = DecodeEucJp(bytes, euc_, &euc_score);
    if (!sjis_ok && !euc_ok) return false;
    if (sjis_ok != euc_ok) {
      Emit(bytes, sjis_ok ? Kind::kCp932 : Kind::kEucJp, kSure,
           sjis_ok ? sjis_ : euc_);
      legacy_ = sjis_ok ? Charset::kCp932 : Charset::kEucJp;
      return true;
    }
    int sjis = sjis_score.result().score;
    int euc = euc_score.result().score;
    if (legacy_ == Charset::kCp932) sjis += kCharsetBonus;
    if (legacy_ == Charset::kEucJp) euc += kCharsetBonus;
    const bool pick_sjis = sjis >= euc;
    Emit(bytes, pick_sjis ? Kind::kCp932 : Kind::kEucJp, std::abs(sjis - euc),
         pick_sjis ? sjis_ : euc_);
    legacy_ = pick_sjis ? Charset::kCp932 : Charset::kEucJp;
    return true;
  }

  // UTF-8 that was read as CP932: undone when its CP932 bytes are UTF-8 that
  // reads clearly better; flagged and left when it shows the signs but bytes
  // were lost on the way.
  bool ReadAsCp932(std::string_view line) {
    if (UndoReadAsCp932(line)) return true;
    if (!LooksReadAsCp932(suspicious_, non_ascii_)) return false;
    // Bytes were lost somewhere in the line; the stretches between its tags
    // that lost none are undone, the others left and flagged.
    ForEachTagOrText(line, [&](std::string_view part) {
      int suspicious = 0;
      for (std::size_t at = 0; at < part.size();) {
        suspicious += ReadFromUtf8Lead(NextUtf8(part, at));
      }
      if (suspicious == 0 || !UndoReadAsCp932(part)) {
        Keep(part, suspicious > 0 ? Kind::kUtf8ReadAsCp932Lossy : Kind::kUtf8,
             suspicious > 0 ? suspicious : kSure);
      }
    });
    return true;
  }

  static bool LooksReadAsCp932(int suspicious, int non_ascii) {
    return suspicious >= kReadAsCp932MinPairs && suspicious * 3 >= non_ascii;
  }

  // Emits `text` undone and returns true when its CP932 bytes are UTF-8 that
  // reads clearly better.
  bool UndoReadAsCp932(std::string_view text) {
    undone_.clear();
    if (!EncodeCp932(text, undone_) || !IsValidUtf8(undone_)) return false;
    const TextScore before = ScoreJapanese(text);
    const TextScore after = ScoreJapanese(undone_);
    const int gain = after.score - before.score;
    if (after.score <= 0 || gain < Threshold(after)) return false;
    Emit(text, Kind::kUtf8ReadAsCp932, gain - Threshold(after), undone_);
    return true;
  }

  // A run that does not undo as a whole: a post between tags may be damaged
  // where its neighbours are not.
  void SplitAtTags(std::string_view run) {
    bool split = false;
    ForEachTagOrText(run, [&](std::string_view part) {
      split |= part.size() != run.size();
    });
    if (!split) {
      Keep(run, Kind::kUtf8, fold_margin_);
      return;
    }
    ForEachTagOrText(run, [&](std::string_view part) {
      if (IsAscii(part) || !Fold(part)) {
        Keep(part, Kind::kUtf8, IsAscii(part) ? kSure : fold_margin_);
      }
    });
  }

  // A run's bytes with the single-byte step undone, and how the run reads
  // now (Latin-1 and Windows-1252 characters pair with nothing in the model,
  // so their weights are the whole of its score).
  struct Folded {
    std::string_view bytes;
    TextScore before;
    bool through_1252;
  };

  bool Fold(std::string_view run) {
    folded_.clear();
    Folded folded{{}, {}, false};
    JapaneseScorer now;
    fold_margin_ = kSure;
    if (!FoldSingleByte(run, folded_, folded.through_1252, &now)) return false;
    folded.bytes = folded_;
    folded.before = now.result();
    return Judge(run, folded);
  }

  // Reads the folded bytes in CP932, EUC-JP or UTF-8, takes the reading that
  // is clean and reads best, and emits it and returns true when it clearly
  // beats the run as it stands.
  bool Judge(std::string_view run, const Folded& folded) {
    fold_margin_ = kSure;
    Kind best_kind = Kind::kUtf8;
    TextScore best;
    std::string_view best_text;
    bool found = false;
    auto consider = [&](bool ok, const TextScore& score, std::string_view text,
                        Kind latin1, Kind w1252) {
      if (!ok) return;
      if (!found || score.score > best.score) {
        found = true;
        best = score;
        best_text = text;
        best_kind = folded.through_1252 ? w1252 : latin1;
      }
    };
    TextScore utf8;
    int multibyte = 0;
    const bool utf8_ok = ScoreIfUtf8(folded.bytes, utf8, multibyte);
    consider(utf8_ok, utf8, folded.bytes, Kind::kUtf8ThroughLatin1,
             Kind::kUtf8Through1252);
    // Legacy bytes that happen to form several UTF-8 sequences in a row do
    // not occur in Japanese text: the other readings are left unread.
    if (!utf8_ok || multibyte < kUtf8Settles) {
      sjis_.clear();
      euc_.clear();
      JapaneseScorer sjis, euc;
      // Decoded first: the views below must see the finished strings.
      const bool sjis_ok = DecodeCp932(folded.bytes, sjis_, &sjis);
      const bool euc_ok = DecodeEucJp(folded.bytes, euc_, &euc);
      consider(sjis_ok, sjis.result(), sjis_, Kind::kCp932ThroughLatin1,
               Kind::kCp932Through1252);
      consider(euc_ok, euc.result(), euc_, Kind::kEucJpThroughLatin1,
               Kind::kEucJpThrough1252);
    }
    if (!found) return false;
    const int gain = best.score - folded.before.score;
    const bool in_context =
        best_kind == context_kind_ && lines_since_context_ <= kContextLines;
    const int threshold =
        in_context ? ThresholdInContext(best) : Threshold(best);
    if (best.score <= 0 || gain < threshold) {
      fold_margin_ = threshold - gain;
      if (!in_context && best.score > 0 && gain >= ThresholdInContext(best)) {
        WaitForContext(run, best_kind, gain - ThresholdInContext(best),
                       best_text);
        return true;
      }
      return false;
    }
    Emit(run, best_kind, gain - threshold, best_text);
    return true;
  }

  // A run of a surveyed line, with its folded bytes at the same offset in
  // survey_folded_ when its characters are all foldable.
  struct RunSpan {
    std::size_t begin, end;
    bool may_be_folded;  // foldable, and not ASCII only
    std::size_t folded_size = 0;
    TextScore before;
    bool through_1252 = false;
  };

  Charset legacy_;
  const PieceSink& sink_;
  std::vector<RunSpan> runs_;
  int suspicious_ = 0, non_ascii_ = 0;
  // The chain of the last region undone, and how many lines ago.
  Kind context_kind_ = Kind::kUtf8;
  int lines_since_context_ = kContextLines + 1;

  // Pieces held back behind one that waits for context (WaitForContext),
  // with copies of their bytes: the page they point into may be gone.
  struct Waiting {
    Piece piece;
    std::string bytes, text;
    std::optional<Kind> undone_kind;  // set on a piece that waits
    int undone_evidence = 0;
    std::string undone_text;
  };
  static constexpr std::size_t kMaxWaiting = std::size_t{1} << 18;
  std::vector<Waiting> waiting_;
  std::size_t waiting_bytes_ = 0;
  int lines_waited_ = 0;
  std::string_view chunk_;
  std::size_t offset_ = 0;
  int fold_margin_ = kSure;
  std::string sjis_, euc_, folded_, undone_, survey_folded_;
};

DiagnosisStream::DiagnosisStream(Charset declared, PieceSink sink)
    : declared_(declared), sink_(std::move(sink)) {
  lines_ = std::make_unique<Lines>(declared, sink_);
}

DiagnosisStream::~DiagnosisStream() = default;

// Where the held data may be cut: after the last '\n', where no encoding
// here carries a character across; a line longer than kMaxHeld is cut before
// a '<' (never part of a multi-byte character either), or else anywhere.
std::size_t DiagnosisStream::SafeEnd(std::string_view data, bool at_end) const {
  if (at_end) return data.size();
  const void* nl = memrchr(data.data(), '\n', data.size());
  if (nl != nullptr) {
    return static_cast<std::size_t>(static_cast<const char*>(nl) -
                                    data.data()) +
           1;
  }
  if (data.size() < kMaxHeld) return 0;
  const void* lt = memrchr(data.data(), '<', data.size());
  if (lt != nullptr && lt != data.data()) {
    return static_cast<std::size_t>(static_cast<const char*>(lt) - data.data());
  }
  return data.size();
}

void DiagnosisStream::Run(std::string_view data) {
  lines_->Run(data, offset_);
  offset_ += data.size();
}

// The start of the page is held until kSniffBytes have come, so that the
// <meta> is found however the page is cut into pieces.
void DiagnosisStream::Sniff() {
  sniffed_ = true;
  if (declared_ == Charset::kUnknown) {
    lines_->Declare(
        SniffMetaCharset(std::string_view(held_).substr(0, kSniffBytes)));
  }
}

void DiagnosisStream::Feed(std::string_view bytes) {
  if (held_.empty() && sniffed_) {
    const std::size_t end = SafeEnd(bytes, false);
    Run(bytes.substr(0, end));
    held_.assign(bytes.substr(end));
    return;
  }
  held_.append(bytes);
  if (!sniffed_) {
    if (held_.size() < kSniffBytes) return;
    Sniff();
  }
  const std::size_t end = SafeEnd(held_, false);
  if (end == 0) return;
  Run(std::string_view(held_).substr(0, end));
  held_.erase(0, end);
}

void DiagnosisStream::Finish() {
  if (!sniffed_) Sniff();
  Run(held_);
  held_.clear();
  lines_->Finish();
}

RegionBuilder::RegionBuilder(bool keep_text, std::function<void(Region)> done)
    : keep_text_(keep_text), done_(std::move(done)) {}

namespace {

// 0.5 for a decision on the edge, towards 1 as the evidence grows.
float Confidence(int evidence) {
  return 1.0f - 4.0f / static_cast<float>(evidence + 8);
}

void AppendEscaped(std::string& out, char32_t value, bool byte) {
  static const char digits[] = "0123456789ABCDEF";
  out += byte ? "\\x" : "\\u00";
  out += digits[(value >> 4) & 15];
  out += digits[value & 15];
}

// Up to `chars` characters from the first non-ASCII one, to the end of its
// line. Bytes that are not UTF-8 show as \xHH, and C1 controls as \u00HH.
std::string Sample(std::string_view bytes, bool utf8, std::size_t chars) {
  std::size_t at = 0;
  while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) {
    ++at;
  }
  std::string out;
  for (std::size_t n = 0; n < chars && at < bytes.size(); ++n) {
    const std::size_t start = at;
    const char32_t cp = utf8 ? NextUtf8(bytes, at) : kInvalid;
    if (!utf8) ++at;
    if (cp == '\n' || (!utf8 && bytes[start] == '\n')) break;
    if (!utf8 && static_cast<unsigned char>(bytes[start]) < 0x80) {
      out += bytes[start];
    } else if (cp == kInvalid) {
      AppendEscaped(out, static_cast<unsigned char>(bytes[start]), true);
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      AppendEscaped(out, cp, false);
    } else {
      out.append(bytes.substr(start, at - start));
    }
  }
  return out;
}

bool BytesAreUtf8(Kind kind) {
  return kind != Kind::kCp932 && kind != Kind::kEucJp &&
         kind != Kind::kUndecodable;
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
      current_.sample_before =
          Sample(piece.bytes, BytesAreUtf8(piece.kind), kSampleChars);
      current_.sample_after = Sample(piece.text, true, kSampleChars);
    }
  }
}

void RegionBuilder::Close() {
  if (!open_) return;
  open_ = false;
  done_(std::move(current_));
}

void RegionBuilder::Finish() { Close(); }

std::vector<Region> Diagnose(std::string_view page, Charset declared) {
  std::vector<Region> regions;
  RegionBuilder builder(true,
                        [&](Region r) { regions.push_back(std::move(r)); });
  DiagnosisStream stream(declared,
                         [&](const Piece& piece) { builder.Add(piece); });
  stream.Feed(page);
  stream.Finish();
  builder.Finish();
  return regions;
}

std::string RepairAutomatically(std::string_view page, Charset declared) {
  std::string out;
  DiagnosisStream stream(declared,
                         [&](const Piece& piece) { out.append(piece.text); });
  stream.Feed(page);
  stream.Finish();
  return out;
}

}  // namespace kaidoku::diagnose
