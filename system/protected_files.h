// The files that no fix may touch: the system's file-protection list with the boot files, and
// the system's protection query where it works.
#pragma once

#include <cstddef>
#include <string_view>

namespace velnor {

struct Context;

// Builds the store of protected files from the protection list (when the system has one) and
// the eight boot files, and decides whether the system's protection query is asked too: it is
// when it confirms that the system folder's kernel32.dll is protected (a query that protects not
// even that protects nothing). The number of listed files; 0 when neither source is there, and
// then nothing at all counts as protected. A second call builds the store anew.
std::size_t BuildProtectedFileList(Context& ctx);

// True when the path, upper-cased, equals a listed file upper-cased (whole-path equality: no
// short names, no normalising), or the system's protection query says the path is protected.
// Yields to the message loop after every listed file that does not match.
bool IsProtectedSystemFile(Context& ctx, std::string_view path);

}  // namespace velnor
