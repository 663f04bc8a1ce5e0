#include "repair/charset_declaration.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace kaidoku {
namespace {

constexpr std::string_view kUtf8 = "UTF-8";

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

// The blanks of HTML: tab, line feed, form feed, carriage return, space.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

struct Attribute {
  std::string_view name;
  std::size_t value_at = 0;  // offset of the value in the tag, quotes excluded
  std::size_t value_size = 0;
};

struct MetaTag {
  std::size_t size = 0;  // up to and with the closing '>'
  std::vector<Attribute> attributes;
};

// Reads the tag that `text` starts with ("<meta" and a blank or '/') as the
// HTML tokenizer reads it: attribute names, '=', values quoted or bare, and
// the '>' that closes it outside quotes. Empty when the text ends first.
std::optional<MetaTag> ReadMetaTag(std::string_view text) {
  MetaTag tag;
  std::size_t i = 5;  // past "<meta"
  const std::size_t n = text.size();
  auto skip_blanks = [&] {
    while (i < n && IsBlank(text[i])) ++i;
  };
  for (;;) {
    while (i < n && (IsBlank(text[i]) || text[i] == '/')) ++i;
    if (i == n) return std::nullopt;
    if (text[i] == '>') break;
    const std::size_t name_at = i++;  // a first '=' belongs to the name
    while (i < n && !IsBlank(text[i]) && text[i] != '/' && text[i] != '=' &&
           text[i] != '>') {
      ++i;
    }
    Attribute attribute{text.substr(name_at, i - name_at)};
    skip_blanks();
    if (i < n && text[i] == '=') {
      ++i;
      skip_blanks();
      if (i == n) return std::nullopt;
      if (text[i] == '"' || text[i] == '\'') {
        const std::size_t close = text.find(text[i], i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        attribute.value_at = i + 1;
        attribute.value_size = close - i - 1;
        i = close + 1;
      } else {
        attribute.value_at = i;
        while (i < n && !IsBlank(text[i]) && text[i] != '>') ++i;
        attribute.value_size = i - attribute.value_at;
      }
    }
    tag.attributes.push_back(attribute);
  }
  tag.size = i + 1;
  return tag;
}

const Attribute* Find(const std::vector<Attribute>& attributes,
                      std::string_view name) {
  // The first of a repeated attribute counts, as in the tokenizer.
  for (const Attribute& a : attributes) {
    if (EqualsIgnoringCase(a.name, name)) return &a;
  }
  return nullptr;
}

struct Span {
  std::size_t at, size;
};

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

// The tag with its declared charset set to UTF-8.
void AppendRewrittenTag(std::string_view tag,
                        const std::vector<Attribute>& attributes,
                        std::string& out) {
  std::optional<Span> value;
  if (const Attribute* charset = Find(attributes, "charset")) {
    value = Span{charset->value_at, charset->value_size};
  } else if (const Attribute* equiv = Find(attributes, "http-equiv");
             equiv != nullptr &&
             EqualsIgnoringCase(tag.substr(equiv->value_at, equiv->value_size),
                                "content-type")) {
    if (const Attribute* content = Find(attributes, "content")) {
      if (auto inner = CharsetInContent(
              tag.substr(content->value_at, content->value_size))) {
        value = Span{content->value_at + inner->at, inner->size};
      }
    }
  }
  // A tag that declares UTF-8 already, in any spelling, keeps its bytes: a
  // correct UTF-8 page comes out as it went in.
  if (!value || value->size == 0 ||
      EqualsIgnoringCase(tag.substr(value->at, value->size), kUtf8) ||
      EqualsIgnoringCase(tag.substr(value->at, value->size), "utf8")) {
    out.append(tag);
    return;
  }
  out.append(tag.substr(0, value->at));
  out.append(kUtf8);
  out.append(tag.substr(value->at + value->size));
}

enum class Start { kNotMeta, kMeta, kUndecided };

// Whether the text at '<' opens a meta tag: "<meta" in any case, then a
// blank, '/' or '>'.
Start MetaStart(std::string_view text) {
  constexpr std::string_view kOpen = "<meta";
  const std::size_t n = std::min(text.size(), kOpen.size() + 1);
  for (std::size_t i = 1; i < n && i < kOpen.size(); ++i) {
    if (Lower(text[i]) != kOpen[i]) return Start::kNotMeta;
  }
  if (text.size() <= kOpen.size()) return Start::kUndecided;
  const char next = text[kOpen.size()];
  return IsBlank(next) || next == '/' || next == '>' ? Start::kMeta
                                                     : Start::kNotMeta;
}

}  // namespace

void CharsetDeclarationStream::Run(std::string_view text, bool at_end,
                                   std::string& out) {
  std::size_t done = 0;
  for (;;) {
    const void* found =
        std::memchr(text.data() + done, '<', text.size() - done);
    if (found == nullptr) break;
    const std::size_t at = static_cast<const char*>(found) - text.data();
    out.append(text.substr(done, at - done));
    const std::string_view rest = text.substr(at);
    const Start start = MetaStart(rest);
    // Only the first kMaxHeldTag bytes are looked at, wherever the pieces
    // were cut, so that the output does not depend on the cuts.
    const std::string_view window = rest.substr(0, kMaxHeldTag);
    std::optional<MetaTag> tag;
    if (start == Start::kMeta) tag = ReadMetaTag(window);
    if (start == Start::kNotMeta ||
        (!tag && (at_end || window.size() == kMaxHeldTag))) {
      out.push_back('<');
      done = at + 1;
    } else if (!tag) {
      held_.assign(rest);  // may be the start of a meta tag: wait for more
      return;
    } else {
      AppendRewrittenTag(rest.substr(0, tag->size), tag->attributes, out);
      done = at + tag->size;
    }
  }
  out.append(text.substr(done));
  held_.clear();
}

void CharsetDeclarationStream::Feed(std::string_view piece, std::string& out) {
  if (held_.empty()) {
    Run(piece, false, out);
    return;
  }
  std::string text = std::move(held_);
  text.append(piece);
  Run(text, false, out);
}

void CharsetDeclarationStream::Finish(std::string& out) {
  std::string text = std::move(held_);
  held_.clear();
  Run(text, true, out);
}

std::string DeclareUtf8Charset(std::string_view text) {
  CharsetDeclarationStream stream;
  std::string out;
  stream.Feed(text, out);
  stream.Finish(out);
  return out;
}

}  // namespace kaidoku
