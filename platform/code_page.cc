// The system ANSI code page from the locale name, as Windows assigns ANSI code
// pages to its locales.
#include "platform/code_page.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace kaidoku {
namespace {

struct LanguageCodePage {
  std::string_view language;
  int code_page;
};

// Languages whose Windows locales have an ANSI code page other than 1252,
// sorted by language. Chinese depends on the territory and is handled apart.
constexpr LanguageCodePage kLanguages[] = {
    {"ar", 1256}, {"az", 1254}, {"ba", 1251},  {"be", 1251}, {"bg", 1251},
    {"bs", 1250}, {"ce", 1251}, {"ckb", 1256}, {"cs", 1250}, {"cv", 1251},
    {"el", 1253}, {"et", 1257}, {"fa", 1256},  {"he", 1255}, {"hr", 1250},
    {"hu", 1250}, {"iw", 1255}, {"ja", 932},   {"kk", 1251}, {"ko", 949},
    {"ky", 1251}, {"lt", 1257}, {"lv", 1257},  {"mk", 1251}, {"mn", 1251},
    {"os", 1251}, {"pl", 1250}, {"ro", 1250},  {"ru", 1251}, {"sah", 1251},
    {"sk", 1250}, {"sl", 1250}, {"sq", 1250},  {"sr", 1251}, {"tg", 1251},
    {"th", 874},  {"tk", 1250}, {"tr", 1254},  {"tt", 1251}, {"ug", 1256},
    {"uk", 1251}, {"ur", 1256}, {"uz", 1254},  {"vi", 1258},
};

struct LocaleParts {
  std::string language;   // lower case
  std::string territory;  // upper case
  std::string modifier;   // lower case
};

std::string Lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string Raised(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// lang[_TERRITORY][.codeset][@modifier]; the codeset plays no part.
LocaleParts SplitLocaleName(std::string_view name) {
  LocaleParts parts;
  if (const auto at = name.find('@'); at != std::string_view::npos) {
    parts.modifier = Lowered(name.substr(at + 1));
    name = name.substr(0, at);
  }
  name = name.substr(0, name.find('.'));
  const auto underscore = name.find('_');
  parts.language = Lowered(name.substr(0, underscore));
  if (underscore != std::string_view::npos) {
    parts.territory = Raised(name.substr(underscore + 1));
  }
  return parts;
}

int ChineseCodePage(std::string_view territory) {
  // Traditional script in Taiwan, Hong Kong and Macao; simplified elsewhere,
  // as for the neutral "zh".
  if (territory == "TW" || territory == "HK" || territory == "MO") return 950;
  return 936;
}

int LanguageCodePageOf(const LocaleParts& parts) {
  const auto* end = std::end(kLanguages);
  const auto* found = std::lower_bound(
      std::begin(kLanguages), end, parts.language,
      [](const LanguageCodePage& entry, const std::string& language) {
        return entry.language < language;
      });
  if (found == end || found->language != parts.language) return 1252;
  return found->code_page;
}

}  // namespace

int AnsiCodePageForLocale(std::string_view locale_name) {
  const LocaleParts parts = SplitLocaleName(locale_name);
  if (parts.language == "zh") return ChineseCodePage(parts.territory);
  const int code_page = LanguageCodePageOf(parts);
  // Languages written in both scripts: glibc names the other script in the
  // modifier (sr_RS@latin, uz_UZ@cyrillic), and Montenegrin Serbian is Latin.
  if (code_page == 1251 &&
      (parts.modifier == "latin" ||
       (parts.language == "sr" && parts.territory == "ME"))) {
    return 1250;
  }
  if (parts.modifier == "cyrillic" &&
      (code_page == 1250 || code_page == 1254)) {
    return 1251;
  }
  return code_page;
}

std::string_view CtypeLocaleName(const char* lc_all, const char* lc_ctype,
                                 const char* lang) {
  for (const char* value : {lc_all, lc_ctype, lang}) {
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

namespace {

int AnsiCodePageFromEnvironment() {
  return AnsiCodePageForLocale(CtypeLocaleName(
      std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")));
}

// Read while the program starts, before main can change the environment.
[[maybe_unused]] const int start_up_code_page = GetACP();

}  // namespace

int GetACP() {
  static const int code_page = AnsiCodePageFromEnvironment();
  return code_page;
}

}  // namespace kaidoku
