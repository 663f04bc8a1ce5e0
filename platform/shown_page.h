// What the view reports of the page it shows, for a repair that reads the
// bytes the view received instead of asking the server again.
#pragma once

#include <string>

namespace kaidoku {

struct ShownPage {
  std::string bytes;  // the raw bytes of the page, as received
  // The charset parameter of the server's Content-Type; "" when none.
  std::string transport_charset;
  // The encoding the view read the page in (its document.characterSet);
  // "" when it cannot be had.
  std::string document_charset;
  // The view could not give the page's bytes (an empty page has none, and
  // is read all the same).
  bool unreadable = false;

  static ShownPage Unreadable() {
    ShownPage page;
    page.unreadable = true;
    return page;
  }
};

}  // namespace kaidoku
