// What a client sends the scanning service is anyone's bytes: the conversation that turns them
// into requests must take any of them, fed in reads of any size, keep a stream within its limit,
// and answer in replies that are whole lines.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "cli/serve_protocol.h"

namespace {

using velnor::cli::serve::Conversation;
using velnor::cli::serve::Event;

constexpr std::uint64_t kStreamMax = 4096;

class CountingSink : public velnor::cli::serve::StreamSink {
public:
    bool Open() override {
        kept = 0;
        return true;
    }
    bool Append(std::span<const std::uint8_t> bytes) override {
        kept += bytes.size();
        if (kept > kStreamMax) std::abort();
        return true;
    }
    std::uint64_t kept = 0;
};

void CheckEvents(const std::vector<Event>& events, bool& closed) {
    for (const Event& event : events) {
        if (closed) std::abort();  // nothing after the end
        switch (event.kind) {
            case Event::Kind::Close: closed = true; break;
            case Event::Kind::Reply: {
                // One line, ended as its command was.
                const std::string& reply = event.reply;
                if (reply.empty() || (reply.back() != '\0' && reply.back() != '\n')) std::abort();
                const std::string_view body(reply.data(), reply.size() - 1);
                if (body.find('\0') != std::string_view::npos || body.find('\n') != std::string_view::npos) std::abort();
                break;
            }
            case Event::Kind::Request:
                if (event.request.path.size() > velnor::cli::serve::kMaxCommandLength) std::abort();
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the socket and the size of the reads.
    const bool local = (data[0] & 1) != 0;
    const std::size_t piece = 1 + (data[0] >> 1) % 17;
    CountingSink sink;
    Conversation conversation(kStreamMax, local, sink);
    bool closed = false;
    std::vector<Event> events;
    for (std::size_t at = 1; at < size;) {
        const std::size_t length = std::min(piece, size - at);
        events.clear();
        const std::size_t taken = conversation.Feed(std::span(data + at, length), events);
        if (taken == 0 || taken > length) std::abort();
        CheckEvents(events, closed);
        at += taken;
    }
    events.clear();
    conversation.EndOfInput(events);
    CheckEvents(events, closed);
    if (!closed) std::abort();
    // A reply names anything a file may be called on one line.
    const std::string field = velnor::cli::serve::ReplyField(std::string_view(reinterpret_cast<const char*>(data), size));
    if (field.find('\0') != std::string::npos || field.find('\n') != std::string::npos) std::abort();
    return 0;
}
