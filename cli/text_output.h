// Texts that velnor prints but does not own: file names and whatever a record or a database
// holds. A name may carry terminal escape sequences and bytes that are not UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace velnor::cli {

// The text as it may go to a terminal: control characters (C0, DEL and C1) and bytes that are
// not UTF-8 are written as \xHH (C1 as \u0080..\u009F); everything else is left as it is.
std::string Printable(std::string_view text);

// Printable of at most the first `maxBytes` bytes of the text (never a UTF-8 sequence cut in
// two), followed by " [... N more bytes]" when there was more.
std::string PrintableCut(std::string_view text, std::size_t maxBytes);

// The text as a quoted JSON string. Bytes that are not UTF-8 become \udc80..\udcff (a lone low
// surrogate per byte, the form Python's "surrogateescape" reads back into the same bytes), so a
// path keeps every byte it has.
std::string JsonText(std::string_view text);

// " (reason)" after a message, or nothing when the machine gave no reason.
std::string Because(std::string_view reason);

}  // namespace velnor::cli
