#include "encoding/declaration.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace kaidoku::encoding {
namespace {

constexpr std::string_view kUtf8 = "UTF-8";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// The blanks of HTML: tab, line feed, form feed, carriage return, space.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool IsAsciiLetter(char c) { return Lower(c) >= 'a' && Lower(c) <= 'z'; }

struct Span {
  std::size_t at, size;
};

// --- the tag reader ----------------------------------------------------------
//
// The attributes of a tag, read as the HTML tokenizer and the encoding
// prescan read them: names, '=', values quoted or bare, and the '>' that
// closes the tag outside quotes. One byte at a time, so that the rewriter can
// run it over text that comes in pieces.

enum TagState : std::uint8_t {
  kBeforeName,  // blanks and '/' between attributes
  kName,
  kAfterName,  // blanks after a name: a '=' may still follow
  kBeforeValue,
  kDoubleQuoted,
  kSingleQuoted,
  kUnquoted,
  kClosed,
};

TagState Step(TagState state, char c) {
  switch (state) {
    case kAfterName:
      if (IsBlank(c)) return kAfterName;
      if (c == '=') return kBeforeValue;
      [[fallthrough]];  // the next attribute, or the end
    case kBeforeName:
      if (IsBlank(c) || c == '/') return kBeforeName;
      if (c == '>') return kClosed;
      return kName;  // a first '=' belongs to the name
    case kName:
      if (IsBlank(c)) return kAfterName;
      if (c == '/') return kBeforeName;
      if (c == '=') return kBeforeValue;
      if (c == '>') return kClosed;
      return kName;
    case kBeforeValue:
      if (IsBlank(c)) return kBeforeValue;
      if (c == '"') return kDoubleQuoted;
      if (c == '\'') return kSingleQuoted;
      if (c == '>') return kClosed;
      return kUnquoted;
    case kDoubleQuoted:
      return c == '"' ? kBeforeName : kDoubleQuoted;
    case kSingleQuoted:
      return c == '\'' ? kBeforeName : kSingleQuoted;
    case kUnquoted:
      if (IsBlank(c)) return kBeforeName;
      if (c == '>') return kClosed;
      return kUnquoted;
    case kClosed:
      break;
  }
  return kClosed;
}

struct Attribute {
  std::string_view name;
  Span value;  // in the text read, quotes excluded
};

// Reads attributes from the start of `text` (just past a tag's name) and
// hands each to `on_attribute`; returns the offset just past the '>' that
// closes the tag, or npos when the text ends first.
template <typename OnAttribute>
std::size_t ReadAttributes(std::string_view text, OnAttribute on_attribute) {
  TagState state = kBeforeName;
  std::size_t name_at = 0, name_end = 0, value_at = 0;
  bool pending = false;  // a name whose value is not read yet
  const auto emit = [&](std::size_t at, std::size_t end) {
    on_attribute(Attribute{text.substr(name_at, name_end - name_at),
                           Span{at, end - at}});
    pending = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const TagState next = Step(state, text[i]);
    if (state == kName && next != kName) {
      name_end = i;
      pending = true;
    }
    if (pending && (state == kName || state == kAfterName) &&
        (next == kName || next == kBeforeName || next == kClosed)) {
      emit(i, i);  // a name without a value
    }
    if (next == kName && state != kName) name_at = i;
    if (state == kBeforeValue && next != kBeforeValue) {
      if (next == kDoubleQuoted || next == kSingleQuoted) value_at = i + 1;
      if (next == kUnquoted) value_at = i;
      if (next == kClosed) emit(i, i);
    }
    if ((state == kDoubleQuoted || state == kSingleQuoted) &&
        next == kBeforeName) {
      emit(value_at, i);
    }
    if (state == kUnquoted && next != kUnquoted) emit(value_at, i);
    state = next;
    if (state == kClosed) return i + 1;
  }
  return std::string_view::npos;
}

// The charset's value inside a content attribute ("text/html;
// charset=Shift_JIS"), found as browsers find it: the word "charset", blanks,
// '=', blanks, then a value quoted or up to a blank or ';'.
std::optional<Span> CharsetInContent(std::string_view content) {
  std::size_t from = 0;
  for (;;) {
    std::size_t i = from;
    while (i + 7 <= content.size() &&
           !EqualsIgnoringCase(content.substr(i, 7), "charset")) {
      ++i;
    }
    if (i + 7 > content.size()) return std::nullopt;
    i += 7;
    while (i < content.size() && IsBlank(content[i])) ++i;
    if (i == content.size() || content[i] != '=') {
      from = i;
      continue;
    }
    ++i;
    while (i < content.size() && IsBlank(content[i])) ++i;
    if (i < content.size() && (content[i] == '"' || content[i] == '\'')) {
      const char quote = content[i];
      const std::size_t close = content.find(quote, i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      return Span{i + 1, close - i - 1};
    }
    std::size_t stop = i;
    while (stop < content.size() && !IsBlank(content[stop]) &&
           content[stop] != ';') {
      ++stop;
    }
    if (stop == i) return std::nullopt;
    return Span{i, stop - i};
  }
}

constexpr std::size_t kMetaNameSize = 5;  // "<meta"

// The declared charset of a whole <meta ...> tag, as a span of the tag: the
// first charset attribute's value, else, when the first http-equiv is
// "Content-Type", the charset inside the first content attribute. (A browser
// takes a charset attribute before a content attribute wherever they
// stand, and the first of a repeated attribute.)
std::optional<Span> MetaCharset(std::string_view tag) {
  const std::string_view attributes = tag.substr(kMetaNameSize);
  std::optional<Span> charset, content;
  bool pragma = false, seen_equiv = false;
  ReadAttributes(attributes, [&](const Attribute& a) {
    const Span value{kMetaNameSize + a.value.at, a.value.size};
    if (EqualsIgnoringCase(a.name, "charset")) {
      if (!charset) charset = value;
    } else if (EqualsIgnoringCase(a.name, "content")) {
      if (!content) content = value;
    } else if (EqualsIgnoringCase(a.name, "http-equiv") && !seen_equiv) {
      seen_equiv = true;
      pragma =
          EqualsIgnoringCase(tag.substr(value.at, value.size), "content-type");
    }
  });
  if (charset) return charset;
  if (!pragma || !content) return std::nullopt;
  const auto inner = CharsetInContent(tag.substr(content->at, content->size));
  if (!inner) return std::nullopt;
  return Span{content->at + inner->at, inner->size};
}

// The encoding value of an XML declaration `declaration` (from "<?xml" to
// its '>'): "encoding", blanks, '=', blanks, and a quoted value without
// blanks or controls.
std::optional<Span> XmlEncoding(std::string_view declaration) {
  constexpr std::string_view kName = "encoding";
  std::size_t i = kMetaNameSize;
  while (i + kName.size() <= declaration.size() &&
         !EqualsIgnoringCase(declaration.substr(i, kName.size()), kName)) {
    ++i;
  }
  if (i + kName.size() > declaration.size()) return std::nullopt;
  i += kName.size();
  while (i < declaration.size() && IsBlank(declaration[i])) ++i;
  if (i == declaration.size() || declaration[i] != '=') return std::nullopt;
  ++i;
  while (i < declaration.size() && IsBlank(declaration[i])) ++i;
  if (i == declaration.size() ||
      (declaration[i] != '"' && declaration[i] != '\'')) {
    return std::nullopt;
  }
  const std::size_t close = declaration.find(declaration[i], i + 1);
  if (close == std::string_view::npos) return std::nullopt;
  for (std::size_t k = i + 1; k < close; ++k) {
    if (static_cast<unsigned char>(declaration[k]) <= 0x20) return std::nullopt;
  }
  return Span{i + 1, close - i - 1};
}

// Whether `text` starts an XML declaration: "<?xml" and a blank. Empty
// while the text is too short to tell.
std::optional<bool> IsXmlDeclaration(std::string_view text) {
  constexpr std::string_view kOpen = "<?xml";
  const std::size_t n = std::min(text.size(), kOpen.size());
  if (text.substr(0, n) != kOpen.substr(0, n)) return false;
  if (text.size() <= kOpen.size()) return std::nullopt;
  return IsBlank(text[kOpen.size()]);
}

// The XML declaration that `text` starts with, up to and with its '>', when
// it ends within `limit` bytes; empty otherwise.
std::optional<std::string_view> XmlDeclaration(std::string_view text,
                                               std::size_t limit) {
  if (IsXmlDeclaration(text) != true) return std::nullopt;
  const std::size_t close = text.substr(0, limit).find('>');
  if (close == std::string_view::npos) return std::nullopt;
  return text.substr(0, close + 1);
}

// `text` with the value at `value` set to UTF-8, unless it is empty or
// says UTF-8 already (in any spelling: a correct UTF-8 page comes out as it
// went in).
void AppendDeclaredUtf8(std::string_view text, std::optional<Span> value,
                        std::string& out) {
  if (!value || value->size == 0 ||
      EqualsIgnoringCase(text.substr(value->at, value->size), kUtf8) ||
      EqualsIgnoringCase(text.substr(value->at, value->size), "utf8")) {
    out.append(text);
    return;
  }
  out.append(text.substr(0, value->at));
  out.append(kUtf8);
  out.append(text.substr(value->at + value->size));
}

Encoding AsBrowsersTakeIt(Encoding declared) {
  switch (declared) {
    case Encoding::kUtf16Le:
    case Encoding::kUtf16Be:
      return Encoding::kUtf8;
    case Encoding::kXUserDefined:
      return Encoding::kWindows1252;
    default:
      return declared;
  }
}

// --- the runs of the rewriter ------------------------------------------------
//
// A run starts at each '<': states 0-4 have matched that many letters of
// "meta" after it, then the tag reader's states follow.

constexpr int kMatchedMeta = 4;
constexpr int kFirstTagState = 5;
constexpr int kClosedRun = kFirstTagState + kClosed;
constexpr int kDeadRun = kClosedRun + 1;  // not a <meta> tag

int RunStep(int state, char c) {
  if (state < kMatchedMeta) {
    return Lower(c) == "meta"[state] ? state + 1 : kDeadRun;
  }
  if (state == kMatchedMeta) {
    if (IsBlank(c) || c == '/') return kFirstTagState + kBeforeName;
    return c == '>' ? kClosedRun : kDeadRun;
  }
  return kFirstTagState +
         Step(static_cast<TagState>(state - kFirstTagState), c);
}

}  // namespace

Bom SniffBom(std::string_view page) {
  if (page.starts_with(kUtf8Bom)) return {Encoding::kUtf8, 3};
  if (page.starts_with("\xFE\xFF")) return {Encoding::kUtf16Be, 2};
  if (page.starts_with("\xFF\xFE")) return {Encoding::kUtf16Le, 2};
  return {};
}

Encoding PrescanDeclaration(std::string_view page_start) {
  const std::string_view text = page_start.substr(0, kPrescanBytes);
  {
    std::string_view start = text;
    if (start.starts_with(kUtf8Bom)) start.remove_prefix(kUtf8Bom.size());
    if (const auto declaration = XmlDeclaration(start, start.size())) {
      if (const auto value = XmlEncoding(*declaration)) {
        const Encoding e =
            EncodingForLabel(declaration->substr(value->at, value->size));
        if (e != Encoding::kUnknown) return AsBrowsersTakeIt(e);
      }
    }
  }
  std::size_t at = 0;
  const auto closes = [&](std::size_t from) {
    return ReadAttributes(text.substr(from), [](const Attribute&) {});
  };
  while (at < text.size()) {
    const std::string_view rest = text.substr(at);
    if (rest[0] != '<') {
      ++at;
      continue;
    }
    std::size_t next = std::string_view::npos;  // just past the thing read
    if (rest.starts_with("<!--")) {
      // "<!-->" closes itself: the "--" before the '>' may be the opening's.
      const std::size_t end = rest.find("-->", 2);
      if (end != std::string_view::npos) next = at + end + 3;
    } else if (StartsWithIgnoringCase(rest, "<meta") &&
               rest.size() > kMetaNameSize &&
               (IsBlank(rest[kMetaNameSize]) || rest[kMetaNameSize] == '/')) {
      const std::size_t size = closes(at + kMetaNameSize);
      if (size != std::string_view::npos) {
        const std::string_view tag = rest.substr(0, kMetaNameSize + size);
        if (const auto value = MetaCharset(tag)) {
          const Encoding e =
              EncodingForLabel(tag.substr(value->at, value->size));
          if (e != Encoding::kUnknown) return AsBrowsersTakeIt(e);
        }
        next = at + tag.size();
      }
    } else if ((rest.size() > 1 && IsAsciiLetter(rest[1])) ||
               (rest.size() > 2 && rest[1] == '/' && IsAsciiLetter(rest[2]))) {
      // Any other tag: its name, then its attributes, skipped.
      std::size_t name_end = at + 1;
      while (name_end < text.size() && !IsBlank(text[name_end]) &&
             text[name_end] != '>') {
        ++name_end;
      }
      if (name_end < text.size()) {
        const std::size_t size = closes(name_end);
        if (size != std::string_view::npos) next = name_end + size;
      }
    } else if (rest.starts_with("<!") || rest.starts_with("</") ||
               rest.starts_with("<?")) {
      const std::size_t end = rest.find('>', 1);
      if (end != std::string_view::npos) next = at + end + 1;
    } else {
      next = at + 1;
    }
    // What runs past the bytes looked at ends the prescan.
    if (next == std::string_view::npos) return Encoding::kUnknown;
    at = next;
  }
  return Encoding::kUnknown;
}

Encoding EncodingOfContentType(std::string_view content_type) {
  // Parameters after the type, each "name=value" or name="value", separated
  // by ';'; the first charset counts.
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    ++at;
    while (at < content_type.size() && IsBlank(content_type[at])) ++at;
    std::size_t name_end = at;
    while (name_end < content_type.size() && content_type[name_end] != '=' &&
           content_type[name_end] != ';') {
      ++name_end;
    }
    const std::string_view name = content_type.substr(at, name_end - at);
    if (name_end == content_type.size() || content_type[name_end] == ';') {
      at = name_end == content_type.size() ? std::string_view::npos : name_end;
      continue;
    }
    std::size_t value_at = name_end + 1;
    std::string value;
    std::size_t end = value_at;
    if (value_at < content_type.size() && content_type[value_at] == '"') {
      for (end = value_at + 1; end < content_type.size(); ++end) {
        const char c = content_type[end];
        if (c == '"') break;
        if (c == '\\' && end + 1 < content_type.size()) ++end;
        value.push_back(content_type[end]);
      }
    } else {
      while (end < content_type.size() && content_type[end] != ';') ++end;
      value.assign(content_type.substr(value_at, end - value_at));
    }
    if (EqualsIgnoringCase(name, "charset")) return EncodingForLabel(value);
    at = content_type.find(';', end);
  }
  return Encoding::kUnknown;
}

// --- DeclarationRewriter -----------------------------------------------------

std::uint64_t DeclarationRewriter::Find(std::uint64_t fate) {
  std::uint64_t root = fate;
  while (FateOf(root).parent != root) {
    root = FateOf(root).parent;
  }
  while (fate != root) {
    const std::uint64_t parent = FateOf(fate).parent;
    FateOf(fate).parent = root;
    fate = parent;
  }
  return root;
}

// The newer root becomes the root of both, so that the oldest fates can be
// dropped while newer ones still point onwards.
std::uint64_t DeclarationRewriter::Union(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t ra = Find(a), rb = Find(b);
  if (ra == rb) return ra;
  FateOf(std::min(ra, rb)).parent = std::max(ra, rb);
  return std::max(ra, rb);
}

void DeclarationRewriter::StepByte(char c, std::string& out) {
  const std::uint64_t at = position_++;
  held_.push_back(c);
  // Each run steps; runs that land in the same state go on as one.
  std::array<std::uint8_t, kRunStates> slot;  // run index + 1 per state
  slot.fill(0);
  int live = 0;
  for (int i = 0; i < live_runs_; ++i) {
    const Run run = runs_[i];
    const int to = RunStep(run.state, c);
    if (to == kClosedRun) {
      FateOf(run.fate).closed_at = at;
      settled_fate_ = true;
    } else if (to == kDeadRun) {
      FateOf(run.fate).dead = true;
      settled_fate_ = true;
    } else if (slot[to] == 0) {
      runs_[live] = Run{static_cast<std::uint8_t>(to), run.fate};
      slot[to] = static_cast<std::uint8_t>(++live);
    } else {
      Run& same = runs_[slot[to] - 1];
      same.fate = Union(same.fate, run.fate);
    }
  }
  live_runs_ = live;
  if (c == '<') {
    const std::uint64_t fate = fate_base_ + (fates_.size() - fates_skip_);
    fates_.push_back(Fate{fate});
    starts_.push_back(Start{at, fate});
    runs_[live_runs_++] = Run{0, fate};  // nothing else runs into state 0
  }
  // The oldest open tag is written out once its fate is known or it has
  // run past the limit; nothing else can change until then.
  if (settled_fate_ || (Open() && position_ - Oldest().at >= kMaxHeldTag)) {
    settled_fate_ = false;
    Settle(false, out);
  }
}

// Writes out every open tag whose fate is known, oldest first: a <meta> tag
// that closed within kMaxHeldTag bytes rewritten, anything else as it is.
void DeclarationRewriter::Settle(bool at_end, std::string& out) {
  const auto write_held_until = [&](std::uint64_t end) {
    out.append(held_, held_skip_, end - held_at_);
    held_skip_ += end - held_at_;
    held_at_ = end;
  };
  while (Open()) {
    const Start head = Oldest();
    const Fate& fate = FateOf(Find(head.fate));
    bool rewrite = false;
    if (fate.dead) {
      // not a <meta> tag
    } else if (fate.closed_at != kOpen) {
      rewrite = fate.closed_at - head.at + 1 <= kMaxHeldTag;
    } else if (!at_end && position_ - head.at < kMaxHeldTag) {
      break;  // may close yet
    }
    ++starts_skip_;
    if (rewrite) {
      const std::uint64_t end = fate.closed_at + 1;
      const std::string_view tag =
          std::string_view(held_).substr(held_skip_, end - held_at_);
      AppendDeclaredUtf8(tag, MetaCharset(tag), out);
      held_skip_ += end - held_at_;
      held_at_ = end;
      // The '<'s inside the tag start nothing.
      while (Open() && Oldest().at < end) ++starts_skip_;
    }
    write_held_until(Open() ? Oldest().at : position_);
  }
  if (!Open()) {
    // No open tag: whatever still runs started inside text already written.
    held_.clear();
    held_skip_ = 0;
    held_at_ = position_;
    live_runs_ = 0;
    starts_.clear();
    starts_skip_ = 0;
    fate_base_ += fates_.size() - fates_skip_;
    fates_.clear();
    fates_skip_ = 0;
    return;
  }
  if (held_skip_ > kMaxHeldTag && 2 * held_skip_ > held_.size()) {
    held_.erase(0, held_skip_);
    held_skip_ = 0;
  }
  DropSettledFates();
}

// Fates older than the oldest open tag's belong to tags already written:
// their runs stop, and they are dropped, so memory stays bounded.
void DeclarationRewriter::DropSettledFates() {
  const std::uint64_t oldest = Oldest().fate;
  int live = 0;
  for (int i = 0; i < live_runs_; ++i) {
    if (runs_[i].fate >= oldest) runs_[live++] = runs_[i];
  }
  live_runs_ = live;
  fates_skip_ += oldest - fate_base_;
  fate_base_ = oldest;
  if (fates_skip_ > 1024 && 2 * fates_skip_ > fates_.size()) {
    fates_.erase(fates_.begin(),
                 fates_.begin() + static_cast<std::ptrdiff_t>(fates_skip_));
    fates_skip_ = 0;
  }
  if (starts_skip_ > 1024 && 2 * starts_skip_ > starts_.size()) {
    starts_.erase(starts_.begin(),
                  starts_.begin() + static_cast<std::ptrdiff_t>(starts_skip_));
    starts_skip_ = 0;
  }
}

void DeclarationRewriter::FeedTags(std::string_view piece, std::string& out) {
  std::size_t i = 0;
  while (i < piece.size()) {
    if (!Open()) {
      // Nothing open: straight to the next '<'.
      const void* found = std::memchr(piece.data() + i, '<', piece.size() - i);
      const std::size_t lt =
          found == nullptr ? piece.size()
                           : static_cast<const char*>(found) - piece.data();
      // A '<' whose next byte neither goes on to "meta" nor opens a tag
      // itself ("<br>", "</p>") starts nothing: both are text.
      if (lt + 1 < piece.size() && piece[lt + 1] != '<' &&
          Lower(piece[lt + 1]) != 'm') {
        out.append(piece.substr(i, lt + 2 - i));
        position_ += lt + 2 - i;
        held_at_ = position_;
        i = lt + 2;
        continue;
      }
      out.append(piece.substr(i, lt - i));
      position_ += lt - i;
      held_at_ = position_;
      i = lt;
      if (i == piece.size()) break;
    }
    StepByte(piece[i++], out);
  }
}

void DeclarationRewriter::FeedXml(std::string_view piece, std::string& out) {
  const std::size_t scanned = xml_held_.size();
  xml_held_.append(piece);
  std::string_view text = xml_held_;
  std::size_t bom = 0;
  if (text.size() < kUtf8Bom.size() && kUtf8Bom.starts_with(text)) return;
  if (text.starts_with(kUtf8Bom)) bom = kUtf8Bom.size();
  const std::string_view rest = text.substr(bom);
  const std::optional<bool> xml = IsXmlDeclaration(rest);
  if (!xml.has_value()) return;  // too short to tell
  std::size_t written = 0;
  if (*xml) {
    const std::size_t from = std::max(scanned, bom) - bom;
    const std::size_t close = rest.find('>', from);
    if (close == std::string_view::npos && rest.size() < kMaxHeldTag) return;
    if (close != std::string_view::npos && close < kMaxHeldTag) {
      const std::string_view declaration = rest.substr(0, close + 1);
      out.append(text.substr(0, bom));
      AppendDeclaredUtf8(declaration, XmlEncoding(declaration), out);
      written = bom + declaration.size();
    }
  }
  xml_settled_ = true;
  const std::string held = std::move(xml_held_);
  xml_held_.clear();
  FeedTags(std::string_view(held).substr(written), out);
}

void DeclarationRewriter::Feed(std::string_view piece, std::string& out) {
  if (xml_settled_) {
    FeedTags(piece, out);
  } else {
    FeedXml(piece, out);
  }
}

void DeclarationRewriter::Finish(std::string& out) {
  if (!xml_settled_) {
    const std::string held = std::move(xml_held_);
    xml_held_.clear();
    FeedTags(held, out);
  }
  Settle(true, out);
  // Ready for another text.
  xml_settled_ = false;
  position_ = 0;
  held_at_ = 0;
}

std::string DeclareUtf8(std::string_view text) {
  DeclarationRewriter rewriter;
  std::string out;
  rewriter.Feed(text, out);
  rewriter.Finish(out);
  return out;
}

}  // namespace kaidoku::encoding
