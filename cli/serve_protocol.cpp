/*
 * Runs one client's side of the protocol as a state machine driven by bytes. Feed passes each byte
 * to TakeCommandByte, or a run of bytes to TakeData while a command's data arrives. A finished
 * line goes through EndCommand to Dispatch, which checks it against kCommands. Dispatch then
 * changes state, refuses the line through Refuse, or makes a request through Emit. Emit and Refuse
 * decide whether the conversation goes on. The free functions below build the reply lines that the
 * server sends.
 */
#include "cli/serve_protocol.h"

#include <algorithm>
#include <array>

namespace velnor::cli::serve {

namespace {

struct CommandEntry {
    std::string_view word;
    Command command;
    bool prefixOnly;  // refused in the bare form
    bool argument;    // followed by a blank and a path
    bool inSession;   // accepted inside IDSESSION
};

// Words match exactly and by case. A bare "SCAN /x\n" is taken, while a bare "IDSESSION\n" is
// refused: a session opens only with "nIDSESSION\n" or "zIDSESSION\0".
constexpr std::array<CommandEntry, 14> kCommands = {{
    {"PING", Command::Ping, false, false, true},
    {"VERSION", Command::Version, false, false, true},
    {"VERSIONCOMMANDS", Command::VersionCommands, true, false, true},
    {"RELOAD", Command::Reload, false, false, false},
    {"SHUTDOWN", Command::Shutdown, false, false, false},
    {"STATS", Command::Stats, false, false, true},
    {"INSTREAM", Command::Instream, true, false, true},
    {"FILDES", Command::Fildes, false, false, true},
    {"SCAN", Command::Scan, false, true, true},
    {"CONTSCAN", Command::ContScan, false, true, false},
    {"MULTISCAN", Command::MultiScan, false, true, false},
    {"ALLMATCHSCAN", Command::AllMatchScan, true, true, false},
    {"IDSESSION", Command::IdSession, true, false, false},
    {"END", Command::End, true, false, true},
}};

const CommandEntry* FindCommand(std::string_view word) {
    for (const CommandEntry& entry : kCommands) {
        if (entry.word == word) return &entry;
    }
    return nullptr;
}

// The first byte is the most significant: 00 00 01 00 gives 256.
std::uint32_t BigEndian(const std::uint8_t (&bytes)[4]) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

constexpr std::string_view kUnreadable = "File could not be read. ERROR";
constexpr std::string_view kPathOnlyLocal = "Path commands are accepted on the local socket only. ERROR";

}  // namespace

bool IsPathCommand(Command command) {
    return command == Command::Scan || command == Command::ContScan || command == Command::MultiScan ||
           command == Command::AllMatchScan;
}

Conversation::Conversation(std::uint64_t streamMax, bool local, StreamSink& sink)
    : streamMax_(streamMax), local_(local), sink_(sink) {}

// madeRequest_ stops the loop after one request, so the server acts on it before more bytes are
// taken. Inside a session, "nPING\nnPING\n" returns 6 on the first call. Once the phase is Over,
// every byte counts as taken, so the caller drops the rest.
std::size_t Conversation::Feed(std::span<const std::uint8_t> bytes, std::vector<Event>& out) {
    madeRequest_ = false;
    std::size_t taken = 0;
    while (taken < bytes.size() && !madeRequest_) {
        if (phase_ == Phase::Over) return bytes.size();
        if (phase_ == Phase::Data) {
            taken += TakeData(bytes.subspan(taken), out);
        } else {
            TakeCommandByte(bytes[taken++], out);
        }
    }
    return phase_ == Phase::Over ? bytes.size() : taken;
}

void Conversation::EndOfInput(std::vector<Event>& out) {
    // Only a bare command is finished here; a prefixed one that was cut short is dropped.
    if (phase_ == Phase::Command && !prefixed_ && !line_.empty()) EndCommand(out);
    // Close is sent once, not again when the conversation had already ended.
    if (phase_ == Phase::Over) return;
    phase_ = Phase::Over;
    out.push_back(Event{Event::Kind::Close, {}, {}});
}

void Conversation::TakeCommandByte(std::uint8_t byte, std::vector<Event>& out) {
    if (phase_ == Phase::Idle) {
        phase_ = Phase::Command;
        line_.clear();
        // The first byte sets the form: 'z' means NUL-ended, 'n' means newline-ended. Any other
        // byte is already the first letter of a bare command that ends with a newline.
        prefixed_ = byte == 'z' || byte == 'n';
        ending_ = byte == 'z' ? '\0' : '\n';
        if (prefixed_) return;
    }
    if (static_cast<char>(byte) == ending_) {
        EndCommand(out);
    } else if (line_.size() >= kMaxCommandLength) {
        // Reached by the 4,161st byte that is not the ending; this refusal also ends the
        // conversation.
        Refuse(kCommandTooLong, true, out);
    } else {
        line_.push_back(static_cast<char>(byte));
    }
}

void Conversation::EndCommand(std::vector<Event>& out) {
    // Set before Dispatch, which may move the phase on to Data or Over.
    phase_ = Phase::Idle;
    const std::string line = std::move(line_);
    // A moved-from string has unspecified contents, so it is emptied.
    line_.clear();
    Dispatch(line, out);
}

Request Conversation::Current(Command command, std::string path) const {
    return Request{command, std::move(path), session_ ? lastId_ : 0, ending_};
}

void Conversation::Dispatch(std::string_view line, std::vector<Event>& out) {
    // The number is counted before any check, so a refused command also uses up its number; the
    // first command after IDSESSION is number 1.
    if (session_) ++lastId_;
    const std::size_t blank = line.find(' ');
    const CommandEntry* entry = FindCommand(line.substr(0, blank));
    // A command fits when its word is known, a prefix-only word came with a prefix, and a path
    // follows exactly when the word takes one. "SCAN" with no blank does not fit.
    const bool fits = entry != nullptr && (!entry->prefixOnly || prefixed_) && entry->argument == (blank != std::string_view::npos);
    // Inside a session, a command that does not fit, has no prefix or is barred from sessions ends
    // the conversation.
    if (session_ && (!fits || !prefixed_ || !entry->inSession)) {
        Refuse(kInvalidInSession, true, out);
        return;
    }
    if (!fits || (!session_ && entry->command == Command::End)) {
        Refuse(kUnknownCommand, true, out);
        return;
    }
    // The path is everything after the first blank, blanks included.
    const std::string_view path = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    switch (entry->command) {
        case Command::IdSession:
            session_ = true;
            // There is no reply: the session starts silently and the numbering starts over.
            lastId_ = 0;
            return;
        case Command::End:
            phase_ = Phase::Over;
            out.push_back(Event{Event::Kind::Close, {}, {}});
            return;
        case Command::Instream:
            // The sink is opened before any chunk arrives, so a stream that cannot be held is
            // refused at once.
            if (!sink_.Open()) {
                Refuse(kStreamNotKept, true, out);
                return;
            }
            pending_ = Current(Command::Instream);
            phase_ = Phase::Data;
            data_ = DataKind::StreamHeader;
            headerFill_ = 0;
            streamSize_ = 0;
            return;
        case Command::Fildes:
            pending_ = Current(Command::Fildes);
            phase_ = Phase::Data;
            data_ = DataKind::DescriptorByte;
            return;
        default:
            break;
    }
    if (IsPathCommand(entry->command) && !local_) {
        // Refused only on a TCP connection. Outside a session this ends the conversation; inside
        // one, the session goes on.
        Refuse(ReplyField(path) + ": " + std::string(kPathOnlyLocal), !session_, out);
        return;
    }
    Emit(Current(entry->command, std::string(path)), out);
}

std::size_t Conversation::TakeData(std::span<const std::uint8_t> bytes, std::vector<Event>& out) {
    switch (data_) {
        case DataKind::DescriptorByte:
            // The byte's value is never looked at; the byte only carries the descriptor.
            phase_ = Phase::Idle;
            Emit(std::move(pending_), out);
            return 1;
        case DataKind::StreamHeader: {
            // The four header bytes may come split over several feeds; headerFill_ counts how many
            // have arrived.
            const std::size_t take = std::min(bytes.size(), sizeof header_ - headerFill_);
            std::copy_n(bytes.begin(), take, header_ + headerFill_);
            headerFill_ += take;
            if (headerFill_ < sizeof header_) return take;
            headerFill_ = 0;
            // Take stream-max 25M (26214400) with 26214000 bytes already kept: a 1000-byte chunk
            // is refused before any of it is read.
            const std::uint32_t length = BigEndian(header_);
            if (length == 0) {
                phase_ = Phase::Idle;
                Emit(std::move(pending_), out);
            } else if (streamSize_ + length > streamMax_) {
                // Said before the chunk is read: nothing of it is kept.
                Refuse(kSizeLimitExceeded, true, out);
            } else {
                chunkLeft_ = length;
                data_ = DataKind::StreamBytes;
            }
            return take;
        }
        case DataKind::StreamBytes: {
            // A chunk may span feeds, so only its remaining bytes are taken. The rest of the
            // buffer goes back to Feed, which reads the next header.
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(chunkLeft_, bytes.size()));
            if (!sink_.Append(bytes.first(take))) {
                Refuse(kStreamNotKept, true, out);
                return take;
            }
            streamSize_ += take;
            chunkLeft_ -= take;
            if (chunkLeft_ == 0) data_ = DataKind::StreamHeader;
            return take;
        }
    }
    return bytes.size();
}

void Conversation::Emit(Request request, std::vector<Event>& out) {
    out.push_back(Event{Event::Kind::Request, std::move(request), {}});
    // This ends Feed's loop for this call. Outside a session, Close follows right after the
    // request.
    madeRequest_ = true;
    if (!session_) {
        phase_ = Phase::Over;
        out.push_back(Event{Event::Kind::Close, {}, {}});
    }
}

void Conversation::Refuse(std::string_view text, bool end, std::vector<Event>& out) {
    // Inside a session the reply carries the refused command's number; outside one it carries
    // none.
    out.push_back(Event{Event::Kind::Reply, {}, FormatReply(session_ ? lastId_ : 0, text, ending_)});
    if (!end) {
        phase_ = Phase::Idle;
        return;
    }
    phase_ = Phase::Over;
    out.push_back(Event{Event::Kind::Close, {}, {}});
}

std::string FormatReply(std::uint32_t id, std::string_view text, char ending) {
    // With id 2, "stream: OK" and '\n', the reply is "2: stream: OK\n". An id of 0 leaves out the
    // number, and a 'z' command's reply ends with a NUL.
    std::string reply = id != 0 ? std::to_string(id) + ": " : std::string();
    reply += text;
    reply += ending;
    return reply;
}

std::string ReplyField(std::string_view text) {
    std::string field(text);
    std::replace_if(field.begin(), field.end(), [](char c) { return c == '\0' || c == '\n' || c == '\r'; }, '?');
    return field;
}

std::string VerdictReply(std::string_view label, const FileVerdict& verdict) {
    const std::string start = ReplyField(label) + ": ";
    // A found row wins over an unreadable file; only the first row's name is given.
    if (verdict.Found()) return start + ReplyField(verdict.rows.front().ReportedName()) + " FOUND";
    return start + std::string(verdict.unreadable ? kUnreadable : "OK");
}

std::vector<std::string> AllMatchReplies(std::string_view label, const FileVerdict& verdict) {
    if (!verdict.Found()) return {VerdictReply(label, verdict)};
    std::vector<std::string> replies;
    for (std::size_t i = 0; i < verdict.rows.size(); ++i) {
        const FoundRow& row = verdict.rows[i];
        // The first row stands under the client's label and the others under their own paths.
        replies.push_back(ReplyField(i == 0 ? label : row.path) + ": " + ReplyField(row.ReportedName()) + " FOUND");
    }
    return replies;
}

}  // namespace velnor::cli::serve
