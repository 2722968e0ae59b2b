// The files of the signature database: sixteen scrambled files Data\0x.vdf .. Fx.vdf, read once
// at start-up into the buckets of the SignatureDatabase (model/signatures.h).
// File layout: "QZ", the payload length N as six decimal digits, two filler bytes, then N
// payload bytes XOR-ed with kDatabaseKey. The payload is ANSI text of CR LF lines: a header
// line, then one "checksum=name" entry per line.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/bas_file.h"
#include "model/notices.h"
#include "model/signatures.h"
#include "platform/dialogs.h"
#include "platform/widgets.h"

namespace velnor {

// The scrambling key of every database file; whatever writes the files must use the same.
inline constexpr std::uint8_t kDatabaseKey = 0xA7;
inline constexpr std::string_view kDatabaseMagic = "QZ";
inline constexpr std::size_t kDatabaseHeaderSize = 10;  // magic, six digits, two fillers
inline constexpr std::int32_t kDatabaseMaxPayload = 999'999;  // what six digits can say
inline constexpr std::string_view kDatabaseFailMessage = "External Database fail to load";
// Title of the database message box (the application's title).
inline constexpr std::string_view kDatabaseMessageTitle = kAppTitle;

// "0x.vdf" .. "Fx.vdf".
std::string DatabaseFileName(int bucket);

// The unscrambled payload of a database file (one character per byte), or empty when the file
// cannot be opened or is not valid: wrong magic, a length field that is not six digits, a file
// length other than N + 10, or N = 0.
std::string ReadDatabaseFile(classFile& files, std::string_view path);

// Fills a bucket from a payload: split at every CR, the first piece (the header) skipped; of
// every further piece its first character (the LF of CR LF) is dropped and the rest split at
// "=" into checksum and name. A payload ending in CR LF therefore gives a last, empty entry.
void LoadBucketFromPayload(std::string_view payload, std::vector<SignatureEntry>& bucket);

// Reads programFolder\Data\0x.vdf .. Fx.vdf in order. The first file that fails stops the
// loading: a critical message box names it, that bucket and all later ones stay empty and
// lbWorm keeps its caption. When all sixteen loaded, lbWorm reads ": " + DatabaseTotal.
// True when all sixteen loaded.
bool LoadSignatureDatabase(SignatureDatabase& database, basFile& files, platform::IDialogs& dialogs,
                           ui::Window* owner, ui::Label& lbWorm, std::string_view programFolder);

// The same from a Data folder named directly (the command-line scanner's --data).
bool LoadSignatureDatabaseFrom(SignatureDatabase& database, basFile& files, platform::IDialogs& dialogs,
                               ui::Window* owner, ui::Label& lbWorm, std::string_view dataFolder);

// The Database panel's list: every entry's name, sorted case-insensitively, then numbered
// "00001 - name", "00002 - name" ... from the top.
void FillMalwareNameList(const SignatureDatabase& database, ui::ListBox& lstListWorm);

}  // namespace velnor
