/*
 * Rewrites outside text for a terminal or for JSON. ForEachSequence splits it into valid UTF-8
 * sequences and stray bytes, and Printable and JsonText each decide how every piece is written.
 * PrintableCut trims to whole sequences before calling Printable.
 */
#include "cli/text_output.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "text/text.h"

namespace velnor::cli {

namespace {

void AppendFormatted(std::string& out, const char* format, unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

// Calls `plain`(sequence) for each valid UTF-8 sequence and `invalid`(byte) for each byte that
// belongs to none.
template <class Plain, class Invalid>
void ForEachSequence(std::string_view text, Plain plain, Invalid invalid) {
    for (std::size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const std::size_t length = Utf8SequenceAt(text, at, code);
        if (length == 0) {
            // A stray byte uses up exactly one byte, so decoding resumes at the next one.
            invalid(static_cast<unsigned char>(text[at]));
            ++at;
        } else {
            plain(text.substr(at, length), code);
            at += length;
        }
    }
}

}  // namespace

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    ForEachSequence(
        text,
        [&](std::string_view sequence, char32_t code) {
            // For example, ESC becomes "\x1B" and DEL becomes "\x7F".
            if (code < 0x20 || code == 0x7F) {
                AppendFormatted(out, "\\x%02X", static_cast<unsigned>(code));
            } else if (code >= 0x80 && code <= 0x9F) {
                AppendFormatted(out, "\\u%04X", static_cast<unsigned>(code));
            } else {
                out += sequence;
            }
        },
        [&](unsigned char byte) { AppendFormatted(out, "\\x%02X", byte); });
    return out;
}

std::string PrintableCut(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return Printable(text);
    std::size_t cut = 0;
    while (cut < maxBytes) {
        char32_t code = 0;
        // A stray byte counts as length 1, the same as in ForEachSequence.
        const std::size_t length = std::max<std::size_t>(Utf8SequenceAt(text, cut, code), 1);
        // With maxBytes 4 and "ab" followed by a three-byte sequence, 2 + 3 > 4 stops the cut at
        // 2. The result is "ab [... 3 more bytes]".
        if (cut + length > maxBytes) break;
        cut += length;
    }
    // The count is raw bytes left, not the length they would take once escaped.
    return Printable(text.substr(0, cut)) + " [... " + std::to_string(text.size() - cut) + " more bytes]";
}

std::string JsonText(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    ForEachSequence(
        text,
        [&](std::string_view sequence, char32_t code) {
            switch (code) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (code < 0x20 || code == 0x7F) {
                        AppendFormatted(out, "\\u%04x", static_cast<unsigned>(code));
                    } else {
                        out += sequence;
                    }
            }
        },
        [&](unsigned char byte) { AppendFormatted(out, "\\udc%02x", byte); });
    out += '"';
    return out;
}

std::string Because(std::string_view reason) {
    return reason.empty() ? std::string() : " (" + Printable(reason) + ")";
}

}  // namespace velnor::cli
