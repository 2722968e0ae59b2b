/*
 * Turns a list file's text into (checksum, name) entries, then turns those entries into the
 * sixteen database file images and writes the images as one set. ParseSignatureList only splits
 * lines. The content rules (no "=", line break or unmappable character, plus the bucket and size
 * limits) are enforced by BuildDatabaseFiles, which WriteDatabaseFiles calls before touching the
 * disk. Each image is a plain header giving the payload's length in six digits, followed by the
 * payload XORed byte by byte with kDatabaseKey.
 */
#include "engine/database_writer.h"

#include <cstdio>

#include "engine/checksum.h"
#include "files/pending_file.h"
#include "platform/text.h"
#include "text/text.h"

namespace velnor {

namespace {

// True when the text holds a CR or an LF anywhere, not only at its end.
bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

std::string Describe(std::size_t index, const SignatureListEntry& entry) {
    // The number is 1-based: index 0 with checksum AB and name x gives "entry 1 (AB=x)".
    return "entry " + std::to_string(index + 1) + " (" + entry.checksum + "=" + entry.name + ")";
}

}  // namespace

bool ParseSignatureList(std::string_view text, std::vector<SignatureListEntry>& entries, std::string& error) {
    // Both outputs are cleared first, so a false return always leaves entries empty.
    entries.clear();
    error.clear();
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        const std::string_view line = text.substr(0, end);
        // CR LF is one line end; CR or LF alone is one too.
        std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        // Trace of "hdr\r\nAB=x\r\n": end is 3 and next is 4, and the LF bumps next to 5, so "hdr"
        // goes and "AB=x\r\n" remains; there end is 4 and next is 6, which leaves nothing.
        if (end != std::string_view::npos && text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
        text.remove_prefix(next);
        ++lineNumber;
        if (lineNumber == 1 || line.empty()) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            error = "line " + std::to_string(lineNumber) + ": no \"=\" between checksum and name";
            entries.clear();
            return false;
        }
        // The line is split at the first "=": "a=b=c" gives checksum "a" and name "b=c", which
        // BuildDatabaseFiles then refuses.
        entries.push_back({std::string(line.substr(0, equals)), std::string(line.substr(equals + 1))});
    }
    if (entries.empty()) {
        error = "no entry: a header line and then one \"checksum=name\" line per entry";
        return false;
    }
    return true;
}

bool BuildDatabaseFiles(std::span<const SignatureListEntry> entries, std::array<Bytes, kBucketCount>& images,
                        std::string& error) {
    error.clear();
    std::array<std::string, kBucketCount> payloads;
    std::array<int, kBucketCount> counts{};
    for (int bucket = 0; bucket < kBucketCount; ++bucket) {
        const std::string name = DatabaseFileName(bucket);
        // Each payload starts with a title ending in the first two characters of its bucket's file
        // name, and entries follow it.
        payloads[static_cast<std::size_t>(bucket)] = "Velnor DireDuvuz signatures " + name.substr(0, 2);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SignatureListEntry& entry = entries[i];
        if (entry.name.find('=') != std::string::npos) {
            error = Describe(i, entry) + ": a name cannot contain \"=\"";
        } else if (entry.checksum.find('=') != std::string::npos) {
            error = Describe(i, entry) + ": a checksum cannot contain \"=\"";
        } else if (HasLineBreak(entry.name) || HasLineBreak(entry.checksum)) {
            error = "entry " + std::to_string(i + 1) + ": a checksum or name cannot contain a line break";
        } else if (!platform::FitsAnsi(entry.name) || !platform::FitsAnsi(entry.checksum)) {
            // The files hold one byte per character; such a name would load as "?".
            error = Describe(i, entry) + ": the database's code page has no character for a part of it";
        }
        // Only the first rule an entry breaks is reported, and one bad entry ends the whole build.
        if (!error.empty()) return false;
        const auto bucket = static_cast<std::size_t>(BucketOf(entry.checksum));
        // The entry that would be number kBucketCapacity + 1 in its bucket is refused.
        if (++counts[bucket] > kBucketCapacity) {
            error = "bucket " + DatabaseFileName(static_cast<int>(bucket)) + " would hold more than " +
                    std::to_string(kBucketCapacity) + " entries";
            return false;
        }
        // No CR LF after the last entry: a trailing line break would load as one more, empty entry.
        std::string& payload = payloads[bucket];
        payload += "\r\n";
        payload += platform::Utf8ToAnsi(entry.checksum);
        payload += '=';
        payload += platform::Utf8ToAnsi(entry.name);
        // The size is checked after appending, so the title counts toward the limit too.
        if (payload.size() > static_cast<std::size_t>(kDatabaseMaxPayload)) {
            error = "bucket " + DatabaseFileName(static_cast<int>(bucket)) + " would exceed " +
                    std::to_string(kDatabaseMaxPayload) + " bytes";
            return false;
        }
    }
    for (std::size_t bucket = 0; bucket < payloads.size(); ++bucket) {
        const std::string& payload = payloads[bucket];
        // The payload was bounded above to what six digits can say, so the header is exactly its size.
        char digits[16];
        // A 1234-byte payload gives "001234", so the header is kDatabaseMagic, then "001234", then
        // "%%".
        std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(payload.size()));
        const std::string header = std::string(kDatabaseMagic) + digits + "%%";
        Bytes& image = images[bucket];
        image.assign(header.begin(), header.end());
        for (char c : payload) image.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) ^ kDatabaseKey));
    }
    return true;
}

bool WriteDatabaseFiles(basFile& files, std::string_view folder, std::span<const SignatureListEntry> entries,
                        std::string& error) {
    std::array<Bytes, kBucketCount> images;
    // Every image is built before anything on disk changes, so a refused entry leaves the folder
    // untouched.
    if (!BuildDatabaseFiles(entries, images, error)) return false;
    files.CreateFolder(folder);
    PendingFileSet set(files);
    for (int bucket = 0; bucket < kBucketCount; ++bucket) {
        const std::string path = AddBackslash(folder) + DatabaseFileName(bucket);
        if (!set.Add(path).Append(images[static_cast<std::size_t>(bucket)])) {
            error = "cannot write " + DatabaseFileName(bucket) + "; the database files there are as they were";
            return false;
        }
    }
    if (!set.CommitAll()) {
        error = "cannot replace the database files; they are as they were";
        return false;
    }
    return true;
}

}  // namespace velnor
