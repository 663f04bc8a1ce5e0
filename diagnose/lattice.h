// The readings a page's bytes are weighed in, and the pass that picks the
// cheapest sequence of them (a Viterbi pass over byte positions): each
// reading moves on by its own characters, and a change of reading is allowed
// wherever two readings both end a character.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnose/models.h"
#include "encoding/encoding.h"

namespace kaidoku::diagnose {

enum class Path : std::uint8_t {
  kOwn,           // the page's own encoding
  kFoldShiftJis,  // Shift_JIS bytes written as Latin-1 (or Windows-1252)
  kFoldEucJp,     // characters in UTF-8, folded back to their bytes
  kFoldUtf8,
  kRawShiftJis,  // raw bytes that a UTF-8 page's own reading fails on
  kRawEucJp,
  kRawFallback,  // ... in the legacy encoding the page's bytes show
  kRawUtf8,      // UTF-8 in a page of a legacy encoding
  kReadAsCp932,  // UTF-8 read as CP932 and written as UTF-8
  kPathCount,
};

inline constexpr unsigned kPathCount = static_cast<unsigned>(Path::kPathCount);

// Which paths a page can take, and in what.
struct PagePlan {
  encoding::Encoding own = encoding::Encoding::kUtf8;
  // For kRawFallback: the legacy encoding of the bytes a UTF-8 page cannot
  // read (kUnknown: none).
  encoding::Encoding fallback = encoding::Encoding::kUnknown;
  std::uint32_t paths = 0;  // bit per Path
  bool Has(Path p) const { return (paths >> static_cast<unsigned>(p)) & 1; }
};

// The plan for a page in `own`, with `fallback` for what a UTF-8 page's own
// reading fails on.
PagePlan PlanFor(encoding::Encoding own, encoding::Encoding fallback);

// Whether `path` reads text that was in a Japanese encoding (weighed by the
// Japanese model) or text of any language (weighed by the text model).
bool ReadsJapanese(Path path);

// A stretch of the page decided: its bytes [begin, end) read by `path`.
struct Stretch {
  std::size_t begin = 0, end = 0;
  Path path = Path::kOwn;
  bool through_1252 = false;  // a fold met a character only Windows-1252 has
  std::string_view bytes;     // valid until more is fed (see Lattice)
};

// What reading `bytes` by `path` gives: the text appended to `utf8` (when
// given), its cost, and whether it read without one invalid sequence (it
// always does for kOwn, whose errors read as U+FFFD).
struct Reading {
  Cost cost = 0;
  std::size_t non_ascii = 0;       // characters beyond ASCII
  std::size_t never_in_text = 0;   // C1 controls, U+FFFD, private use
  std::size_t japanese = 0;        // kana, kanji, CJK punctuation
  std::size_t kana = 0;            // ... kana alone
  std::size_t frequent_pairs = 0;  // neighbours Japanese writes often
  // How plainly a chain's reading shows itself: its Japanese characters
  // from a legacy encoding, and three for each character of UTF-8 of three
  // bytes (one for two bytes) that UTF-8 gave back.
  std::size_t shown = 0;
  // One or two kanji or halfwidth kana right between two Latin letters.
  bool between_letters = false;
  bool through_1252 = false;
  bool ok = true;
};
// The text of `bytes` in the page's own reading, appended to `utf8`: what
// ReadStretch gives for Path::kOwn, without weighing it.
void ReadOwn(const PagePlan& plan, std::string_view bytes, std::string& utf8);

// `previous` is the character before the bytes.
Reading ReadStretch(const PagePlan& plan, Path path, std::string_view bytes,
                    std::string* utf8, char32_t previous = ' ');

// The pass over one page. Bytes come in pieces of any size; stretches go out
// in page order and cover it, the same however the page was cut.
class Lattice {
 public:
  // Changing to any reading but the page's own costs this much; changing
  // back costs kLeave.
  static constexpr Cost kEnter = 20 * kBit;
  static constexpr Cost kLeave = 4 * kBit;
  // A reading further behind the best than this is not followed (it may be
  // entered again later, from the best, at kEnter).
  static constexpr Cost kBeam = kEnter + 32 * kBit;
  // How much page a decision may wait for before the best reading so far is
  // taken.
  static constexpr std::size_t kMaxUndecided = std::size_t{1} << 18;

  // The page's bytes from `offset` on are read (those before it, a byte
  // order mark, are none of the lattice's). The bytes of a stretch handed to
  // `emit` stay valid until more is fed (read in place: as long as the
  // bytes fed), not only while it is handed on.
  Lattice(const PagePlan& plan, std::size_t offset,
          std::function<void(const Stretch&)> emit);
  ~Lattice();

  void Feed(std::string_view bytes);
  // The same, taking over `bytes` instead of copying them where nothing is
  // held yet.
  void Feed(std::string&& bytes);
  // The same, reading `bytes` where they stand, without a copy, where
  // nothing is held yet: they stay valid and unchanged until Finish returns
  // or more is fed (which takes them over first).
  void FeedInPlace(std::string_view bytes);
  void Finish();
  // The page's bytes up to `end` (a character's start) are known to be
  // UTF-8 throughout: they are not looked through again for bytes that are
  // not.
  void KnownUtf8Until(std::size_t end) {
    invalid_scan_ = std::max(invalid_scan_, end);
    known_utf8_ = std::max(known_utf8_, end);
  }
  // Whether runs of Shift_JIS damage that no other reading takes from the
  // fold are crossed a run at a time (the default) or a character at a
  // time, as the rest is: the two decide alike on Japanese text.
  void CrossFoldRuns(bool on) { cross_fold_runs_ = on; }

 private:
  struct Node {
    std::size_t pos;
    Cost cost;
    char32_t last;      // the last character read, for the next one's cost
    std::int32_t back;  // the node this one's unit follows; -1 for the root
    Path path;
    bool through_1252;
  };
  struct Candidate {
    Cost cost;
    char32_t last;
    std::int32_t back;
    bool through_1252;
  };
  static constexpr Cost kNone = INT32_MAX / 2;
  // The longest unit: a character of UTF-8 through Windows-1252 takes up to
  // 12 bytes; UTF-8 read as CP932 is cut at kMaxReadAsCp932.
  static constexpr std::size_t kMaxUnit = 64;
  static constexpr std::size_t kRing = 128;
  // Raw paths of a UTF-8 page are tried this near a byte it cannot read.
  static constexpr std::size_t kRawNear = 64;
  static constexpr std::size_t kLookahead = kMaxUnit + kRawNear;

  void Run(bool at_end);
  void Process(std::size_t p, bool at_end);
  void Jump(std::size_t p, std::size_t q, const Cost (&entry)[kPathCount],
            const std::int32_t (&from)[kPathCount]);
  bool RawAllowed(std::size_t at);
  void ScanInvalid(std::size_t until);
  static const std::uint64_t* InertBits();
  std::size_t InertEnd(std::size_t p, bool at_end);
  std::size_t InertEndInUtf8(std::size_t at, std::size_t stop,
                             bool& found) const;
  std::size_t Utf8Through(std::size_t from, std::size_t limit);
  std::size_t FoldRunEnd(std::size_t p, bool at_end, Cost& cost,
                         char32_t& last);
  char32_t LastCharBefore(std::size_t q) const;
  bool RawNearBehind(std::size_t at) const;
  Candidate* Slot(std::size_t pos) {
    return &ring_[(pos % kRing) * kPathCount];
  }
  void Put(std::size_t pos, Path path, const Candidate& candidate) {
    Slot(pos)[static_cast<unsigned>(path)] = candidate;
    slot_best_[pos % kRing] = std::min(slot_best_[pos % kRing], candidate.cost);
  }
  void ClearSlot(std::size_t pos);
  // Hands on what every reading still in play agrees on; with `force`, the
  // best reading's path up to `frontier` whatever the others say.
  void Commit(std::size_t frontier, bool force);
  void Emit(std::int32_t to);
  // Lets go of the bytes before keep_from_, where that is worth a move.
  void LetGo();

  PagePlan plan_;
  std::function<void(const Stretch&)> emit_;
  std::string buffer_;     // the page from base_ on, as received
  std::string_view held_;  // the page from base_ on: buffer_, or the
                           // caller's bytes read in place
  bool in_place_ = false;
  std::size_t base_ = 0;       // page offset of buffer_[0]
  std::size_t keep_from_ = 0;  // what comes before is decided and handed on
  std::size_t end_ = 0;        // page offset past the last byte received
  std::size_t pos_ = 0;        // the next position to look at
  std::vector<Node> nodes_;    // nodes_[0] is the root: decided up to there
  std::vector<Candidate> ring_;
  Cost slot_best_[kRing];  // the cheapest candidate a position holds
  // The paths the plan has, in order.
  unsigned paths_[kPathCount] = {};
  unsigned path_count_ = 0;
  std::size_t furthest_ = 0;  // the furthest position a candidate holds
  std::size_t next_check_ = 0;
  std::size_t next_commit_size_ = 4096;  // nodes held before trying again
  // Where a UTF-8 page has bytes it cannot read: scanned up to
  // invalid_scan_; the last such byte before the furthest position asked
  // about, and those found after it.
  static constexpr std::size_t kScanAhead = 4096;
  std::size_t invalid_scan_ = 0;
  std::size_t known_utf8_ = 0;  // the page is UTF-8 throughout up to here
  // A stretch of the page found to be UTF-8 throughout as InertEnd went
  // (beyond known_utf8_, in a page read in pieces); `utf8_broken_`: its end
  // is a byte UTF-8 cannot read. It grows by steps that double.
  std::size_t utf8_from_ = 0, utf8_to_ = 0, utf8_step_ = 0;
  bool utf8_broken_ = false;
  bool cross_fold_runs_ = true;
  std::size_t last_invalid_ = static_cast<std::size_t>(-1);
  std::deque<std::size_t> invalid_ahead_;
  // The stretch being gathered for emit_.
  Stretch open_;
  bool has_open_ = false;
};

}  // namespace kaidoku::diagnose
