/*
 * Reads the sixteen database files, checks each header against the file's real length, unscrambles
 * the payload and splits it into the entries of one bucket per file. LoadSignatureDatabaseFrom
 * runs through the buckets in order via DatabaseFileName, ReadDatabaseFile and
 * LoadBucketFromPayload, summing DatabaseTotal, and stops at the first file that yields no
 * payload. DatabasePayloadOf applies the same header test to content already in memory, and
 * FillMalwareNameList reads the loaded buckets back out for the Database panel.
 */
#include "engine/signature_database.h"

#include <algorithm>

#include "engine/checksum.h"
#include "platform/text.h"
#include "text/text.h"

namespace velnor {

std::string DatabaseFileName(int bucket) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Only the low four bits choose the digit, so bucket 11 gives "Bx.vdf" and 17 gives "1x.vdf".
    return std::string(1, kDigits[bucket & 0x0F]) + "x.vdf";
}

namespace {

// The payload length N that a file's first ten bytes declare, checked against the file's whole
// length; 0 when the file is not valid.
std::int32_t ValidPayloadLength(const std::uint8_t* header, std::int64_t fileLength) {
    if (fileLength < static_cast<std::int64_t>(kDatabaseHeaderSize)) return 0;
    if (header[0] != kDatabaseMagic[0] || header[1] != kDatabaseMagic[1]) return 0;
    std::int32_t declared = 0;
    // Positions 2 to 7 must all be decimal digits, read most significant first ("000123" declares
    // 123); the filler bytes at 8 and 9 are never looked at.
    for (int i = 2; i < 8; ++i) {
        if (header[i] < '0' || header[i] > '9') return 0;
        declared = declared * 10 + (header[i] - '0');
    }
    // The file length bounds every allocation: N + 10 must be exactly what is there.
    return fileLength - static_cast<std::int64_t>(kDatabaseHeaderSize) == declared ? declared : 0;
}

void Unscramble(std::string& payload) {
    for (char& c : payload) c = static_cast<char>(static_cast<std::uint8_t>(c) ^ kDatabaseKey);
}

}  // namespace

std::string ReadDatabaseFile(classFile& files, std::string_view path) {
    const platform::UniqueFile file = files.Open(path, 1, 4);
    if (!file) return {};
    const FileHandle handle = file.Get();
    std::string payload;
    // The whole length: the low 32 bits of a file of 4 GiB and more could pass for N + 10.
    const std::int64_t length = files.FullSize(handle);
    std::uint8_t header[kDatabaseHeaderSize];
    // Positions count from 1 here: the header is read from 1 and the payload from
    // kDatabaseHeaderSize + 1, right after it. A short read of either leaves the payload empty,
    // which the loader treats as a failed file.
    if (length >= static_cast<std::int64_t>(kDatabaseHeaderSize) &&
        files.ReadInto(handle, 1, kDatabaseHeaderSize, header) == static_cast<std::int32_t>(kDatabaseHeaderSize)) {
        if (const std::int32_t declared = ValidPayloadLength(header, length)) {
            payload.resize(static_cast<std::size_t>(declared));
            auto* bytes = reinterpret_cast<std::uint8_t*>(payload.data());
            if (files.ReadInto(handle, kDatabaseHeaderSize + 1, declared, bytes) == declared) {
                Unscramble(payload);
            } else {
                payload.clear();
            }
        }
    }
    return payload;
}

// The length compared with the declared one is the content's own size, so the caller must pass the
// whole file.
std::string DatabasePayloadOf(std::string_view content) {
    if (content.size() < kDatabaseHeaderSize) return {};
    const auto* header = reinterpret_cast<const std::uint8_t*>(content.data());
    const std::int32_t declared = ValidPayloadLength(header, static_cast<std::int64_t>(content.size()));
    if (declared == 0) return {};
    std::string payload(content.substr(kDatabaseHeaderSize));
    Unscramble(payload);
    return payload;
}

void LoadBucketFromPayload(std::string_view payload, std::vector<SignatureEntry>& bucket) {
    bucket.clear();
    std::size_t cr = payload.find('\r');
    // Each turn takes the text between one CR and the next; at kBucketCapacity entries the loop
    // stops and any later lines are dropped.
    while (cr != std::string_view::npos && bucket.size() < static_cast<std::size_t>(kBucketCapacity)) {
        const std::size_t next = payload.find('\r', cr + 1);
        std::string_view line = payload.substr(cr + 1, next == std::string_view::npos ? std::string_view::npos : next - cr - 1);
        // Drops the LF of CR LF without checking what that character is.
        if (!line.empty()) line.remove_prefix(1);
        SignatureEntry entry;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            entry.checksum = platform::AnsiToUtf8(line);
        } else {
            entry.checksum = platform::AnsiToUtf8(line.substr(0, equals));
            const std::string_view rest = line.substr(equals + 1);
            // Only the text up to a second '=' becomes the name: "abc=Worm=x" gives checksum "abc"
            // and name "Worm"; a line without '=' is all checksum with an empty name.
            entry.name = platform::AnsiToUtf8(rest.substr(0, rest.find('=')));
        }
        bucket.push_back(std::move(entry));
        cr = next;
    }
}

bool LoadSignatureDatabase(SignatureDatabase& database, basFile& files, platform::IDialogs& dialogs,
                           ui::Window* owner, ui::Label& lbWorm, std::string_view programFolder) {
    return LoadSignatureDatabaseFrom(database, files, dialogs, owner, lbWorm, AddBackslash(programFolder) + "Data");
}

bool LoadSignatureDatabaseFrom(SignatureDatabase& database, basFile& files, platform::IDialogs& dialogs,
                               ui::Window* owner, ui::Label& lbWorm, std::string_view dataFolder) {
    database.Clear();
    for (int bucket = 0; bucket < kBucketCount; ++bucket) {
        const std::string name = DatabaseFileName(bucket);
        const std::string payload = ReadDatabaseFile(files.Handles(), AddBackslash(dataFolder) + name);
        if (payload.empty()) {
            dialogs.MessageBox(owner, std::string(kDatabaseFailMessage) + " ( " + name + " )", kDatabaseMessageTitle,
                               platform::mb::kOk | platform::mb::kIconStop);
            return false;
        }
        auto& entries = database.buckets[static_cast<std::size_t>(bucket)];
        LoadBucketFromPayload(payload, entries);
        // DatabaseTotal counts every entry kept, including the empty one a trailing CR LF
        // produces.
        database.DatabaseTotal += static_cast<std::int32_t>(entries.size());
    }
    lbWorm.SetCaption(": " + std::to_string(database.DatabaseTotal));
    return true;
}

void FillMalwareNameList(const SignatureDatabase& database, ui::ListBox& lstListWorm) {
    lstListWorm.Clear();
    // The list box's own order: case-insensitive, equal names in the order they were added.
    // Numbering every row first and adding the numbered texts keeps that order in a sorted list
    // box too, because the five-digit numbers now lead every text.
    std::vector<std::pair<std::string, std::string_view>> names;  // upper-cased key, name
    // The total, clamped at zero, only sizes the reservation; the loop below adds every entry
    // whatever the total says.
    names.reserve(static_cast<std::size_t>(std::max(database.DatabaseTotal, 0)));
    for (const auto& bucket : database.buckets) {
        for (const SignatureEntry& entry : bucket) names.emplace_back(platform::UpperCase(entry.name), entry.name);
    }
    // A stable sort on the upper-cased copy keeps names that differ only in case in bucket order.
    std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The number is padded by keeping the last five characters of "00000" followed by it, so 7
        // becomes "00007".
        lstListWorm.AddItem(LastChars("00000" + std::to_string(i + 1), 5) + " - " + std::string(names[i].second));
    }
}

}  // namespace velnor
