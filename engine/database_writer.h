// Building the sixteen signature database files from (checksum, name) pairs, in exactly the
// format LoadSignatureDatabase reads, and the list file they are kept in: a first header line
// (free text), then one "checksum=name" line per entry, lines ending in LF, CR LF or CR.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/signature_database.h"
#include "files/bas_file.h"

namespace velnor {

struct SignatureListEntry {
    std::string checksum;
    std::string name;  // UTF-8; written in the ANSI code page
};

// Parses a list file. Lines end in LF, CR LF or CR alone; empty lines are skipped; a line
// without "=" is refused, and so is a list without any entry. The name is everything after the
// first "=" (a name holding "=" is refused later by the writer). False with a reason (naming the
// line where there is one) when the text is not a list.
bool ParseSignatureList(std::string_view text, std::vector<SignatureListEntry>& entries, std::string& error);

// The sixteen file images, entry order kept within each bucket (the bucket is BucketOf the
// checksum). Refuses, building nothing, when a name holds "=", a checksum holds "=", either
// holds a line break or a character the ANSI code page cannot hold, a bucket would get more
// than kBucketCapacity entries or a payload more than kDatabaseMaxPayload bytes.
bool BuildDatabaseFiles(std::span<const SignatureListEntry> entries, std::array<Bytes, kBucketCount>& images,
                        std::string& error);

// BuildDatabaseFiles, then the images written to folder\0x.vdf .. Fx.vdf together (a
// PendingFileSet: all sixteen files are replaced, or none; the folder is created when missing).
// Nothing is written when the entries are refused. The reason names no folder (the caller
// knows it by the name its user gave): only the file of the folder that failed.
bool WriteDatabaseFiles(basFile& files, std::string_view folder, std::span<const SignatureListEntry> entries,
                        std::string& error);

}  // namespace velnor
