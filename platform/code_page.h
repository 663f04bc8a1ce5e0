// The system ANSI code page and the reading of byte strings in it.
//
// A byte string carries the ANSI code page that the system reports at
// start-up; turning it into text reads it the way Windows' MultiByteToWideChar
// does with no flags: never failing, zero bytes included, invalid sequences
// replaced as Windows replaces them. The text comes out as UTF-8, the form
// GTK and WebKit take.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kaidoku {

// The ANSI code page that Windows gives a system set to the locale
// `locale_name` (lang[_TERRITORY][.codeset][@modifier], as in LANG): 932 for
// Japanese, 1251 for Russian, 1252 for C, POSIX, "" and anything unknown.
// Only the name is read, so the locale need not be installed.
int AnsiCodePageForLocale(std::string_view locale_name);

// The locale name that decides the character type, as the C library picks it:
// the first of LC_ALL, LC_CTYPE and LANG that is set and non-empty; "" when
// none is. Null stands for an unset variable.
std::string_view CtypeLocaleName(const char* lc_all, const char* lc_ctype,
                                 const char* lang);

// The system ANSI code page, read once from the environment the program was
// started in (later changes to the environment don't move it).
int GetACP();

// Whether AnsiDecoder accepts `code_page`: 874, 932, 936, 949, 950 and
// 1250-1258.
bool IsSupportedCodePage(int code_page);

struct AnsiTable;

// Reads bytes in an ANSI code page piece by piece, giving the same UTF-8 text
// as one AnsiToUtf8 over all the pieces joined: a lead byte at the end of a
// piece waits for the first byte of the next.
class AnsiDecoder {
 public:
  // Throws std::invalid_argument for a code page that isn't supported, and
  // std::runtime_error when the C library lacks the converter it is built
  // from.
  explicit AnsiDecoder(int code_page);

  // Appends the text of `bytes` to `utf8`.
  void Feed(std::string_view bytes, std::string& utf8);
  std::string Feed(std::string_view bytes);

  // Appends what the end of the input gives (a waiting lead byte becomes the
  // code page's default character) and makes the decoder ready for new input.
  void Finish(std::string& utf8);
  std::string Finish();

 private:
  const AnsiTable* table_;
  int pending_lead_ = -1;  // the waiting lead byte, or -1
};

// The whole of `bytes`, read in `code_page`, as UTF-8 text. The counterpart of
// MultiByteToWideChar(code_page, 0, ...): a zero byte gives U+0000; in the
// double-byte code pages a lead byte takes the next byte as its pair unless
// that byte is zero, and an undefined pair, a lead byte at the end or a lead
// byte before a zero gives the code page's default character (U+30FB in 932,
// '?' in 936, 949 and 950), the zero then being read on its own. Throws
// std::invalid_argument for an unsupported code page.
std::string AnsiToUtf8(std::string_view bytes, int code_page);

}  // namespace kaidoku
