#include "diagnose/detect.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>

#include "diagnose/charsets.h"
#include "diagnose/language_model.h"
#include "encoding/decode.h"

namespace kaidoku::diagnose {
namespace {

namespace lm = language_model;
using encoding::Encoding;

// The encodings a browser guesses, each with the languages it is read in and a
// prior cost in bits: about -log2 of its share among legacy pages, so that
// where the characters say little (one accented letter), the common encoding
// wins. In order of preference between readings that come out the same.
struct Candidate {
  Encoding encoding;
  int prior_bits;
  std::array<std::string_view, 6> languages;
};
constexpr Candidate kCandidates[] = {
    {Encoding::kWindows1252, 1, {"western", "fr", "de", "es", "it", "pt"}},
    {Encoding::kShiftJis, 3, {"ja"}},
    {Encoding::kGbk, 3, {"zh_CN"}},
    {Encoding::kEucJp, 4, {"ja"}},
    {Encoding::kBig5, 4, {"zh_TW"}},
    {Encoding::kEucKr, 4, {"ko"}},
    {Encoding::kWindows1251, 4, {"ru", "uk", "sr"}},
    {Encoding::kWindows1250, 5, {"cs", "pl", "hu", "sl", "hr", "ro"}},
    {Encoding::kIso8859_2, 5, {"cs", "pl", "hu", "sl", "hr", "ro"}},
    {Encoding::kWindows1254, 5, {"tr"}},
    {Encoding::kKoi8R, 6, {"ru", "uk", "sr"}},
    {Encoding::kWindows1253, 6, {"el"}},
    {Encoding::kIso8859_7, 6, {"el"}},
    {Encoding::kWindows1256, 6, {"ar", "fa"}},
    {Encoding::kIso8859_15, 6, {"western", "fr", "de", "es", "it", "pt"}},
    {Encoding::kKoi8U, 7, {"ru", "uk", "sr"}},
    {Encoding::kWindows1255, 7, {"he"}},
    {Encoding::kWindows874, 7, {"th"}},
    {Encoding::kIbm866, 8, {"ru", "uk", "sr"}},
    {Encoding::kWindows1257, 8, {"lt", "lv"}},
    {Encoding::kWindows1258, 8, {"vi"}},
    {Encoding::kIso8859_5, 9, {"ru", "uk", "sr"}},
};
constexpr std::size_t kCandidateCount = std::size(kCandidates);

// A character as a model sees it: its class and its cost within the class;
// or a character that rules the reading out.
struct Entry {
  std::uint8_t cls = 0;
  std::uint8_t within = 0;
  bool invalid = false;
  // A capital beyond ASCII: inside a word in capitals it is weighed as its
  // small letter (cls, within), elsewhere as itself.
  bool capital = false;
  std::uint8_t own_cls = 0;
  std::uint8_t own_within = 0;
};

bool IsLetter(char32_t cp) {
  return cp < 0x10000 && (generated::kLetterBits[cp / 64] >> (cp % 64) & 1);
}

// The small letter of a capital beyond ASCII, or `cp` itself.
char32_t SmallOf(char32_t cp) {
  if (!(generated::kCapitalBits[cp / 64] >> (cp % 64) & 1)) return cp;
  const auto* end = generated::kCapitals + generated::kCapitalCount;
  const auto* it =
      std::lower_bound(generated::kCapitals, end, std::uint32_t{cp} << 16);
  return it != end && (*it >> 16) == cp ? (*it & 0xFFFF) : cp;
}

Entry Lookup(const lm::Model& model, char32_t cp) {
  if (cp < 0x80) return {lm::AsciiClass(cp), 0};
  // C1 controls are no text: the encoding that reads them is the wrong one.
  if (cp < 0xA0 || cp == encoding::kInvalid) return {0, 0, true};
  if (cp == 0xA0) return {lm::kNbsp, 0};
  Entry entry;
  bool listed = false;
  for (int i = 0; i < model.alphabet_size && !listed; ++i) {
    if (model.alphabet[i] == cp) {
      entry.cls = static_cast<std::uint8_t>(lm::kAlphabetStart + i);
      listed = true;
    }
  }
  if (!listed) {
    const lm::Script script = lm::ScriptOf(cp, IsLetter(cp));
    const auto* end = model.members + model.member_count;
    const auto* it =
        std::lower_bound(model.members, end, std::uint32_t{cp} << 8);
    entry.cls = static_cast<std::uint8_t>(model.script_class(script));
    entry.within =
        it != end && (*it >> 8) == cp ? (*it & 0xFF) : model.unlisted[script];
  }
  entry.own_cls = entry.cls;
  entry.own_within = entry.within;
  if (cp < 0x10000) {
    if (const char32_t small = SmallOf(cp); small != cp) {
      const Entry folded = Lookup(model, small);
      entry.cls = folded.cls;
      entry.within = folded.within;
      entry.capital = true;
    }
  }
  return entry;
}

enum class Reader : std::uint8_t {
  kSingleByte,
  kShiftJis,
  kEucJp,
  kGb18030,
  kBig5,
  kEucKr
};

struct ProbeSetup {
  std::size_t candidate;
  const lm::Model* model;
  std::int64_t prior;  // quarter bits
  Reader reader;
  std::size_t max_length;            // of a character, in bytes
  std::vector<std::uint8_t> groups;  // of each class
  std::array<Entry, 128> high{};     // single-byte: the bytes 80-FF
  const Entry* bmp = nullptr;        // multi-byte: every BMP character
  std::uint8_t kana_class[2] = {};   // hiragana, katakana
  std::uint8_t kanji_class = 0;
  bool japanese = false;
};

Reader ReaderOf(Encoding e, std::size_t& max_length) {
  max_length = 2;
  switch (e) {
    case Encoding::kShiftJis:
      return Reader::kShiftJis;
    case Encoding::kEucJp:
      max_length = 3;
      return Reader::kEucJp;
    case Encoding::kGbk:
      max_length = 4;
      return Reader::kGb18030;
    case Encoding::kBig5:
      return Reader::kBig5;
    case Encoding::kEucKr:
      return Reader::kEucKr;
    default:
      max_length = 1;
      return Reader::kSingleByte;
  }
}

const lm::Model& ModelNamed(std::string_view name) {
  for (std::size_t i = 0; i < generated::kLanguageModelCount; ++i) {
    if (generated::kLanguageModels[i].name == name) {
      return generated::kLanguageModels[i];
    }
  }
  std::abort();  // a candidate names a model the generator did not write
}

// Every BMP character as `model` sees it, built once per model.
const Entry* BmpEntries(const lm::Model& model) {
  static std::mutex mutex;
  static std::vector<std::pair<const lm::Model*, std::unique_ptr<Entry[]>>>
      built;
  const std::lock_guard lock(mutex);
  for (const auto& [m, entries] : built) {
    if (m == &model) return entries.get();
  }
  // What Lookup gives for each character, built in a few passes over the
  // model's lists rather than a search per character.
  auto entries = std::make_unique<Entry[]>(0x10000);
  for (char32_t cp = 0; cp < 0xA1; ++cp) entries[cp] = Lookup(model, cp);
  // Each character's script, the same for every model: found once.
  static const auto scripts = [] {
    auto out = std::make_unique<std::uint8_t[]>(0x10000);
    for (char32_t cp = 0; cp < 0x10000; ++cp) {
      out[cp] = static_cast<std::uint8_t>(lm::ScriptOf(cp, IsLetter(cp)));
    }
    return out;
  }();
  std::uint8_t class_of[lm::kScriptCount];
  for (int s = 0; s < lm::kScriptCount; ++s) {
    class_of[s] = static_cast<std::uint8_t>(
        model.script_class(static_cast<lm::Script>(s)));
  }
  for (char32_t cp = 0xA1; cp < 0x10000; ++cp) {
    Entry& entry = entries[cp];
    entry.cls = class_of[scripts[cp]];
    entry.within = model.unlisted[scripts[cp]];
  }
  // (Of two entries for one character, the first holds.)
  for (std::size_t i = model.member_count; i-- > 0;) {
    const char32_t cp = model.members[i] >> 8;
    if (cp > 0xA0 && cp < 0x10000) {
      entries[cp].within = static_cast<std::uint8_t>(model.members[i] & 0xFF);
    }
  }
  // (Likewise the first of the alphabet's.)
  for (int i = model.alphabet_size - 1; i >= 0; --i) {
    const char32_t cp = model.alphabet[i];
    if (cp > 0xA0 && cp < 0x10000) {
      entries[cp].cls = static_cast<std::uint8_t>(lm::kAlphabetStart + i);
      entries[cp].within = 0;
    }
  }
  for (char32_t cp = 0xA1; cp < 0x10000; ++cp) {
    entries[cp].own_cls = entries[cp].cls;
    entries[cp].own_within = entries[cp].within;
  }
  // A capital is weighed as its small letter's own entry.
  for (std::size_t i = 0; i < generated::kCapitalCount; ++i) {
    const char32_t cp = generated::kCapitals[i] >> 16;
    const char32_t small = SmallOf(cp);
    if (cp <= 0xA0 || small == cp) continue;
    const Entry folded =
        small > 0xA0 && small < 0x10000 && SmallOf(small) == small
            ? entries[small]
            : Lookup(model, small);
    entries[cp].cls = folded.cls;
    entries[cp].within = folded.within;
    entries[cp].capital = true;
  }
  // Surrogates are never read; unpaired, they rule the reading out.
  for (char32_t cp = 0xD800; cp < 0xE000; ++cp) entries[cp].invalid = true;
  built.emplace_back(&model, std::move(entries));
  return built.back().second.get();
}

const std::vector<ProbeSetup>& Setups() {
  static const std::vector<ProbeSetup> setups = [] {
    std::vector<ProbeSetup> out;
    for (std::size_t c = 0; c < kCandidateCount; ++c) {
      const Candidate& candidate = kCandidates[c];
      int languages = 0;
      for (auto name : candidate.languages) languages += !name.empty();
      // Several languages are several chances to explain the bytes: each
      // gets its share of the encoding's prior.
      const std::int64_t prior =
          std::lround(4 * (candidate.prior_bits +
                           std::log2(static_cast<double>(languages))));
      for (auto name : candidate.languages) {
        if (name.empty()) continue;
        ProbeSetup setup;
        setup.candidate = c;
        setup.model = &ModelNamed(name);
        setup.prior = prior;
        setup.reader = ReaderOf(candidate.encoding, setup.max_length);
        const int classes = setup.model->class_count();
        setup.groups.assign(classes, lm::kGroupLetter);
        const std::uint8_t ascii_groups[] = {lm::kGroupSpace, lm::kGroupPunct,
                                             lm::kGroupDigit, lm::kGroupUpper,
                                             lm::kGroupLower, lm::kGroupSpace};
        std::copy(std::begin(ascii_groups), std::end(ascii_groups),
                  setup.groups.begin());
        for (int i = 0; i < setup.model->alphabet_size; ++i) {
          setup.groups[lm::kAlphabetStart + i] =
              setup.model->alphabet_is_letter[i] ? lm::kGroupLetter
                                                 : lm::kGroupOther;
        }
        for (int s = 0; s < lm::kScriptCount; ++s) {
          setup.groups[setup.model->script_class(static_cast<lm::Script>(s))] =
              lm::kScriptGroup[s];
        }
        setup.kana_class[0] =
            static_cast<std::uint8_t>(setup.model->script_class(lm::kHiragana));
        setup.kana_class[1] =
            static_cast<std::uint8_t>(setup.model->script_class(lm::kKatakana));
        setup.kanji_class =
            static_cast<std::uint8_t>(setup.model->script_class(lm::kHan));
        setup.japanese = encoding::IsJapanese(candidate.encoding);
        if (setup.reader == Reader::kSingleByte) {
          const char16_t* high = encoding::HighHalf(candidate.encoding);
          for (int b = 0; b < 128; ++b) {
            setup.high[b] = high[b] != 0 ? Lookup(*setup.model, high[b])
                                         : Entry{0, 0, true};
          }
        } else {
          setup.bmp = BmpEntries(*setup.model);
        }
        out.push_back(std::move(setup));
      }
    }
    return out;
  }();
  return setups;
}

char32_t Read(Reader reader, const unsigned char* p, std::size_t n,
              std::size_t& at) {
  switch (reader) {
    case Reader::kShiftJis:
      return encoding::NextShiftJis(p, n, at);
    case Reader::kEucJp:
      return encoding::NextEucJp(p, n, at);
    case Reader::kGb18030:
      return encoding::NextGb18030(p, n, at);
    case Reader::kBig5:
      return encoding::NextBig5(p, n, at);
    case Reader::kEucKr:
      return encoding::NextEucKr(p, n, at);
    case Reader::kSingleByte:
      break;
  }
  return encoding::kInvalid;
}

bool SameHighBytes(Encoding a, Encoding b, const std::uint32_t count[128]) {
  const char16_t* x = encoding::HighHalf(a);
  const char16_t* y = encoding::HighHalf(b);
  if (x == nullptr || y == nullptr) return false;
  for (int i = 0; i < 128; ++i) {
    if (count[i] > 0 && x[i] != y[i]) return false;
  }
  return true;
}

int PriorBitsOf(Encoding e) {
  for (const Candidate& c : kCandidates) {
    if (c.encoding == e) return c.prior_bits;
  }
  return INT32_MAX;
}

}  // namespace

LegacyDetector::LegacyDetector() : probes_(Setups().size()) {}

bool LegacyDetector::SeenBefore(std::string_view word) {
  constexpr std::size_t kSlots = 4096;
  if (words_.empty()) words_.assign(kSlots, 0);
  std::uint64_t hash = 14695981039346656037u;
  for (char c : word) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  }
  hash |= 1;
  std::size_t slot = hash % kSlots;
  while (words_[slot] != 0) {
    if (words_[slot] == hash) return true;
    slot = (slot + 1) % kSlots;
  }
  // Past three quarters full, every word counts.
  if (word_count_ >= kSlots / 4 * 3) return false;
  words_[slot] = hash;
  ++word_count_;
  return false;
}

void LegacyDetector::Run(std::size_t index, std::string_view stretch,
                         std::size_t end) {
  Probe& probe = probes_[index];
  const ProbeSetup& setup = Setups()[index];
  const auto* p = reinterpret_cast<const unsigned char*>(stretch.data());
  const std::size_t n = stretch.size();
  const std::uint8_t* costs = setup.model->costs;
  const int classes = setup.model->class_count();
  const auto row = [&] {
    return probe.spaced ? classes + setup.groups[probe.before] : probe.before;
  };
  std::size_t at = probe.at;
  while (at < end) {
    const unsigned b = p[at];
    if (b < 0x80) {
      if (probe.after_ascii) {
        // Pairs of ASCII characters weigh nothing: only the last non-blank
        // before the next non-ASCII byte, and a blank after it, matter.
        const std::size_t next = NextHigh(p, at, end);
        std::size_t last = next;
        while (last > at && lm::AsciiClass(p[last - 1]) == lm::kSpace) --last;
        if (last > at) probe.before = lm::AsciiClass(p[last - 1]);
        if (last < next)
          probe.spaced = true;
        else if (last > at)
          probe.spaced = false;
        at = next;
        continue;
      }
      // After a character beyond ASCII, the blanks and the first character
      // that follow it weigh.
      std::uint8_t k = lm::AsciiClass(b);
      if (k == lm::kSpace) {
        if (!probe.spaced) probe.cost += costs[row() * classes + k];
        probe.spaced = true;
        ++at;
        continue;
      }
      // A capital after a capital beyond ASCII weighs as a small letter.
      if (k == lm::kUpper && probe.capital && !probe.spaced) k = lm::kLower;
      probe.cost += costs[row() * classes + k];
      probe.before = k;
      probe.spaced = false;
      probe.capital = false;
      probe.after_ascii = true;
      ++at;
      continue;
    }
    Entry entry;
    if (setup.reader == Reader::kSingleByte) {
      entry = setup.high[b - 0x80];
      ++at;
    } else {
      const std::size_t start = at;
      const char32_t cp = Read(setup.reader, p, n, at);
      if (cp == encoding::kInvalid && at == n && n - start < setup.max_length) {
        probe.cost += 4 * LegacyDetector::kCutOffBits;
        break;
      }
      entry = cp < 0x10000 ? setup.bmp[cp] : Lookup(*setup.model, cp);
    }
    if (entry.invalid) {
      probe.alive = false;
      return;
    }
    // A capital beyond ASCII inside a word in capitals (a capital on either
    // side) weighs as its small letter, and an ASCII capital before it as a
    // small one.
    bool fold = false;
    if (entry.capital) {
      fold = (probe.before == lm::kUpper && !probe.spaced) || probe.capital;
      if (!fold && at < n) {
        const unsigned next = p[at];
        if (next < 0x80) {
          fold = lm::AsciiClass(next) == lm::kUpper;
        } else if (setup.reader == Reader::kSingleByte) {
          fold = setup.high[next - 0x80].capital;
        }
      }
      if (fold && probe.before == lm::kUpper && !probe.spaced) {
        probe.before = lm::kLower;
      }
    }
    const std::uint8_t cls = fold || !entry.capital ? entry.cls : entry.own_cls;
    const std::uint8_t within =
        fold || !entry.capital ? entry.within : entry.own_within;
    probe.cost += costs[row() * classes + cls] + within;
    probe.kana += cls == setup.kana_class[0] || cls == setup.kana_class[1];
    probe.kanji += cls == setup.kanji_class;
    probe.capital = fold;
    probe.before = cls;
    probe.spaced = false;
    probe.after_ascii = false;
  }
  probe.at = at;
}

int LegacyDetector::MarginNeeded(std::size_t index) const {
  const Probe& probe = probes_[index];
  if (!Setups()[index].japanese) return 0;
  if (probe.kana > 0) return kJapaneseMarginBits;
  return std::max(kJapaneseMarginBits, kKanaFreeBitsPerKanji * probe.kanji);
}

void LegacyDetector::Prune() {
  const auto& setups = Setups();
  std::int64_t best = INT64_MAX;
  std::size_t best_index = 0;
  // The best reading that is not Japanese, kept while the best is Japanese
  // that must win by more than kSettledBits.
  std::int64_t best_other = INT64_MAX;
  for (std::size_t i = 0; i < probes_.size(); ++i) {
    if (!probes_[i].alive) continue;
    const std::int64_t cost = probes_[i].cost + setups[i].prior;
    if (cost < best) best = cost, best_index = i;
    if (!setups[i].japanese) best_other = std::min(best_other, cost);
  }
  if (best == INT64_MAX || MarginNeeded(best_index) <= kSettledBits) {
    best_other = INT64_MIN;
  }
  std::size_t candidate = kCandidateCount;
  bool one = true;
  for (std::size_t i = 0; i < probes_.size(); ++i) {
    Probe& probe = probes_[i];
    if (!probe.alive) continue;
    if (probe.cost + setups[i].prior > best + 4 * kSettledBits &&
        probe.cost + setups[i].prior != best_other) {
      probe.alive = false;
      continue;
    }
    if (candidate != kCandidateCount && candidate != setups[i].candidate)
      one = false;
    candidate = setups[i].candidate;
  }
  settled_ = one && candidate != kCandidateCount;
}

void LegacyDetector::Feed(std::string_view stretch) {
  if (settled_) return;
  const auto in_word = [](unsigned char b) {
    return b >= 0x40 || (b >= '0' && b <= '9');
  };
  const auto* q = reinterpret_cast<const unsigned char*>(stretch.data());
  const std::size_t n = stretch.size();
  // What the probes read: the stretch, or a copy with the words seen before
  // (runs of bytes from 0x40 up and digits, which no encoding's character
  // crosses the end of) blanked, once there is one.
  std::string blanked;
  std::string_view view = stretch;
  std::size_t next_high = NextHigh(q, 0, n);
  // Long stretches are weighed a piece at a time, so that readings far behind
  // stop costing time early.
  constexpr std::size_t kPiece = 4096;
  for (std::size_t begin = 0, end = std::min(n, kPiece);;
       begin = end, end = std::min(n, end + kPiece)) {
    while (next_high < end) {
      std::size_t word = next_high;
      while (word > 0 && in_word(q[word - 1])) --word;
      std::size_t word_end = next_high;
      while (word_end < n && in_word(q[word_end])) ++word_end;
      if (SeenBefore(stretch.substr(word, word_end - word))) {
        if (blanked.empty()) {
          blanked.assign(stretch);
          view = blanked;
        }
        std::fill(blanked.begin() + word, blanked.begin() + word_end, ' ');
      }
      next_high = NextHigh(q, word_end, n);
    }
    // Repeated words count here too: past kWeighedHighBytes fed, a page
    // costs no more time however much it repeats itself.
    for (std::size_t at = NextHigh(q, begin, end); at < end;
         at = NextHigh(q, at + 1, end)) {
      ++high_bytes_;
      ++high_count_[q[at] - 0x80];
    }
    for (std::size_t i = 0; i < probes_.size(); ++i) {
      if (probes_[i].alive) Run(i, view, end);
    }
    Prune();
    if (settled_ || end == n) break;
  }
  if (high_bytes_ >= kWeighedHighBytes) settled_ = true;
  for (Probe& probe : probes_) {
    probe.before = lm::kSpace;
    probe.spaced = false;
    probe.capital = false;
    probe.after_ascii = true;
    probe.at = 0;
  }
}

std::vector<LegacyDetector::Standing> LegacyDetector::Ranking() const {
  const auto& setups = Setups();
  std::array<std::int64_t, kCandidateCount> best;
  std::array<std::string_view, kCandidateCount> language{};
  best.fill(INT64_MAX);
  for (std::size_t i = 0; i < probes_.size(); ++i) {
    const std::size_t c = setups[i].candidate;
    if (probes_[i].alive && probes_[i].cost + setups[i].prior < best[c]) {
      best[c] = probes_[i].cost + setups[i].prior;
      language[c] = setups[i].model->name;
    }
  }
  std::vector<Standing> out;
  for (std::size_t c = 0; c < kCandidateCount; ++c) {
    if (best[c] != INT64_MAX) {
      out.push_back({kCandidates[c].encoding, static_cast<int>(best[c] / 4),
                     language[c]});
    }
  }
  std::stable_sort(
      out.begin(), out.end(),
      [](const Standing& a, const Standing& b) { return a.bits < b.bits; });
  return out;
}

LegacyGuess LegacyDetector::Guess() const {
  if (high_bytes_ == 0) return {};
  const std::vector<Standing> ranking = Ranking();
  if (ranking.empty()) return {};
  const Standing* chosen = &ranking.front();
  if (encoding::IsJapanese(chosen->encoding)) {
    // The Japanese reading's best probe: has it shown kana?
    const auto& setups = Setups();
    std::int64_t best = INT64_MAX;
    int margin = kJapaneseMarginBits;
    for (std::size_t i = 0; i < probes_.size(); ++i) {
      if (probes_[i].alive &&
          kCandidates[setups[i].candidate].encoding == chosen->encoding &&
          probes_[i].cost + setups[i].prior < best) {
        best = probes_[i].cost + setups[i].prior;
        margin = MarginNeeded(i);
      }
    }
    for (const Standing& other : ranking) {
      if (!encoding::IsJapanese(other.encoding)) {
        if (other.bits - chosen->bits < margin) chosen = &other;
        break;
      }
    }
  }
  // A more common encoding that reads all but a few of the page's bytes
  // beyond ASCII as the same characters, and those few as letters too
  // (Portuguese ã, which Windows-1258 reads as Vietnamese ă, on a page of
  // á, â, é and í): what the models tell apart there is the language, not
  // the encoding, and the more common encoding holds. (Where it reads them
  // as symbols, ½ for Latin-9's œ, they tell the encoding.)
  if (const char16_t* mine = encoding::HighHalf(chosen->encoding)) {
    for (const Standing& other : ranking) {
      const char16_t* theirs = encoding::HighHalf(other.encoding);
      if (theirs == nullptr ||
          PriorBitsOf(other.encoding) >= PriorBitsOf(chosen->encoding)) {
        continue;
      }
      std::size_t differ = 0;
      bool letters = true;
      for (int i = 0; i < 128; ++i) {
        if (mine[i] != theirs[i] && high_count_[i] > 0) {
          differ += high_count_[i];
          letters = letters && IsLetter(mine[i]) && IsLetter(theirs[i]);
        }
      }
      if (letters && differ * kFewReadOtherwise <= high_bytes_) {
        chosen = &other;
        break;
      }
    }
  }
  LegacyGuess guess{chosen->encoding, kSettledBits, chosen->language};
  for (const Standing& other : ranking) {
    if (&other == chosen ||
        SameHighBytes(other.encoding, chosen->encoding, high_count_)) {
      continue;
    }
    guess.margin = std::clamp(other.bits - chosen->bits, 0, kSettledBits);
    break;
  }
  return guess;
}

}  // namespace kaidoku::diagnose
