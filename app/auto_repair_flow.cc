#include "app/auto_repair_flow.h"

#include "diagnose/diagnose.h"
#include "encoding/decode.h"

namespace kaidoku {

AutoRepairResult DiagnoseShownPage(const ShownPage& page) {
  using encoding::Encoding;
  diagnose::Diagnosis diagnosis = diagnose::DiagnoseAndRepair(
      page.bytes, encoding::EncodingForLabel(page.transport_charset));
  AutoRepairResult result;
  AutoRepairOutcome& outcome = result.outcome;
  outcome.undone_regions = diagnosis.undone_regions;
  outcome.undone_characters = diagnosis.undone_characters;
  // The view reads a page as the diagnosis does (its byte order mark, its
  // server's charset, its declaration) where it has them; without, it takes
  // its default where the diagnosis reads what the bytes show. A page in
  // ASCII reads alike in both: only a page whose text differs is shown
  // again.
  const Encoding shown = encoding::EncodingForLabel(page.document_charset);
  if (shown != Encoding::kUnknown && shown != diagnosis.page.encoding &&
      (diagnosis.undone_regions > 0 ||
       encoding::Decode(shown, page.bytes) != diagnosis.text)) {
    outcome.reread = diagnosis.page.encoding;
  }
  outcome.replaced =
      diagnosis.undone_regions > 0 || outcome.reread != Encoding::kUnknown;
  if (outcome.replaced) result.text_utf8 = std::move(diagnosis.text);
  return result;
}

}  // namespace kaidoku
