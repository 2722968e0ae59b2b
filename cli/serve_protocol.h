// The scanning-daemon protocol that velnor serve speaks (the one clamd clients use), as a pure
// conversation with one client: bytes in, requests and replies out, no I/O. The server feeds it
// what a connection reads and acts on what comes out; the fuzz target feeds it anything.
//
// A command is a word, for the path commands a blank and a path, and an ending: "zWORD\0"
// (NUL-ended), "nWORD\n" (newline-ended) or the bare "WORD\n". Replies end the way the command
// did. Outside a session a connection carries one command and is closed after its reply; after
// "IDSESSION" it carries commands until "END", and each reply starts with the request's number
// ("2: stream: OK"). INSTREAM is followed by chunks, each a 4-byte big-endian length and that
// many bytes, a zero length ending the stream; FILDES by one byte that carries a descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_verdict.h"

namespace velnor::cli::serve {

// A command line (without its ending) longer than this is refused: a path is at most 4,096 bytes.
inline constexpr std::size_t kMaxCommandLength = 4096 + 64;

enum class Command {
    Ping,
    Version,
    VersionCommands,
    Reload,
    Shutdown,
    Stats,
    Instream,
    Fildes,
    Scan,
    ContScan,
    MultiScan,
    AllMatchScan,
    IdSession,
    End,
};

// The commands this service knows, as VERSIONCOMMANDS lists them.
inline constexpr std::string_view kCommandList =
    "SCAN RELOAD PING CONTSCAN VERSIONCOMMANDS VERSION END SHUTDOWN MULTISCAN FILDES STATS IDSESSION INSTREAM "
    "ALLMATCHSCAN";

// Fixed reply texts.
inline constexpr std::string_view kUnknownCommand = "UNKNOWN COMMAND";
inline constexpr std::string_view kSizeLimitExceeded = "INSTREAM size limit exceeded. ERROR";
inline constexpr std::string_view kInvalidInSession = "Command invalid inside IDSESSION. ERROR";
inline constexpr std::string_view kCommandTooLong = "Command too long. ERROR";
inline constexpr std::string_view kStreamNotKept = "INSTREAM: the stream could not be kept. ERROR";
inline constexpr std::string_view kNoDescriptor = "No file descriptor received. ERROR";
inline constexpr std::string_view kQueueFull = "Server queue full, try again later. ERROR";

bool IsPathCommand(Command command);

// Something the server must do for the client.
struct Request {
    Command command = Command::Ping;
    std::string path;       // the path commands' argument, as sent
    std::uint32_t id = 0;   // its number inside a session (from 1); 0 outside one
    char ending = '\n';     // how its reply ends
};

// Where a stream's bytes go while they arrive.
class StreamSink {
public:
    virtual ~StreamSink() = default;
    // A stream begins; false when no room for one could be had.
    virtual bool Open() = 0;
    // Its next bytes; false when they could not be kept.
    virtual bool Append(std::span<const std::uint8_t> bytes) = 0;
};

struct Event {
    enum class Kind {
        Request,  // do `request`; a stream's bytes are in the sink, a FILDES takes the oldest descriptor received
        Reply,    // send `reply` (whole: number, text and ending)
        Close,    // nothing more will be read: close once the requests in flight are answered
    };
    Kind kind = Kind::Close;
    Request request;
    std::string reply;
};

class Conversation {
public:
    // `local`: a Unix-socket connection (path commands and descriptors are accepted only there).
    Conversation(std::uint64_t streamMax, bool local, StreamSink& sink);

    // Takes bytes until it has made one request, or until they are all taken; the number taken.
    // The events go to `out` in order. Once the conversation is over, bytes are taken and ignored.
    std::size_t Feed(std::span<const std::uint8_t> bytes, std::vector<Event>& out);
    // The client sends nothing more. A bare command without its newline still counts (a client
    // that ends its line by closing its side); anything else unfinished is dropped.
    void EndOfInput(std::vector<Event>& out);

    enum class Phase {
        Idle,     // waiting for a command (nothing of it has come yet)
        Command,  // a command line has begun
        Data,     // a command's data is arriving (a stream's chunks, FILDES's byte)
        Over,     // nothing more will be taken
    };
    Phase CurrentPhase() const { return phase_; }
    bool InSession() const { return session_; }

private:
    enum class DataKind { StreamHeader, StreamBytes, DescriptorByte };

    void TakeCommandByte(std::uint8_t byte, std::vector<Event>& out);
    void EndCommand(std::vector<Event>& out);
    void Dispatch(std::string_view line, std::vector<Event>& out);
    std::size_t TakeData(std::span<const std::uint8_t> bytes, std::vector<Event>& out);
    void Emit(Request request, std::vector<Event>& out);
    // A reply to a refused command; `end` ends the conversation after it.
    void Refuse(std::string_view text, bool end, std::vector<Event>& out);
    Request Current(Command command, std::string path = {}) const;

    const std::uint64_t streamMax_;
    const bool local_;
    StreamSink& sink_;

    Phase phase_ = Phase::Idle;
    bool session_ = false;
    std::uint32_t lastId_ = 0;
    // The command being read: its ending, whether it had a prefix, its text.
    char ending_ = '\n';
    bool prefixed_ = false;
    std::string line_;
    // The request whose data is arriving.
    Request pending_;
    DataKind data_ = DataKind::StreamHeader;
    std::uint8_t header_[4] = {};
    std::size_t headerFill_ = 0;
    std::uint64_t chunkLeft_ = 0;
    std::uint64_t streamSize_ = 0;
    bool madeRequest_ = false;
};

// A whole reply: "<id>: " inside a session, the text, the ending.
std::string FormatReply(std::uint32_t id, std::string_view text, char ending);
// A name or path as it may stand in a reply: NUL and line breaks become '?', so that a reply is
// one line whatever a file is called.
std::string ReplyField(std::string_view text);

// "<label>: NAME FOUND" for the file's own row, "<label>: OK" without one, and an error when the
// file could not be read.
std::string VerdictReply(std::string_view label, const FileVerdict& verdict);
// ALLMATCHSCAN: every row of the file's check, each under its own path; "<label>: OK" or the
// error as above when there is none.
std::vector<std::string> AllMatchReplies(std::string_view label, const FileVerdict& verdict);

}  // namespace velnor::cli::serve
