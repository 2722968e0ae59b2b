// The service's conversation with one client, without sockets: which bytes make which request,
// which replies refuse what, and what a stream's chunks leave in the sink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/serve_protocol.h"

namespace velnor::cli::serve {
namespace {

using namespace std::string_literals;

// A sink that keeps in memory every byte appended to it. Open counts its calls and empties the
// buffer, so after several streams the bytes are those of the last stream only. failOpen makes
// Open report failure, which stands for a stream that cannot be kept.
class RecordingSink : public StreamSink {
public:
    bool Open() override {
        ++opened;
        bytes.clear();
        return !failOpen;
    }
    bool Append(std::span<const std::uint8_t> data) override {
        bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
        return true;
    }
    int opened = 0;
    bool failOpen = false;
    std::string bytes;
};

// Turns each Command into the word a client sends for it. The trailing "?" is reached only by a
// value that none of the cases name.
const char* NameOf(Command command) {
    switch (command) {
        case Command::Ping: return "PING";
        case Command::Version: return "VERSION";
        case Command::VersionCommands: return "VERSIONCOMMANDS";
        case Command::Reload: return "RELOAD";
        case Command::Shutdown: return "SHUTDOWN";
        case Command::Stats: return "STATS";
        case Command::Instream: return "INSTREAM";
        case Command::Fildes: return "FILDES";
        case Command::Scan: return "SCAN";
        case Command::ContScan: return "CONTSCAN";
        case Command::MultiScan: return "MULTISCAN";
        case Command::AllMatchScan: return "ALLMATCHSCAN";
        case Command::IdSession: return "IDSESSION";
        case Command::End: return "END";
    }
    return "?";
}

// The events as text: "PING #0 \0", "SCAN '/a' #0 \n", "reply: ...", "close".
std::string Describe(const Event& event) {
    // The tests compare these strings. A request shows its command, its path in quotes for path
    // commands, its id, and its ending written as the two characters \0 or \n, so that the logs
    // stay printable.
    switch (event.kind) {
        case Event::Kind::Close: return "close";
        case Event::Kind::Reply: return "reply: " + event.reply;
        case Event::Kind::Request: {
            const Request& r = event.request;
            std::string text = NameOf(r.command);
            if (IsPathCommand(r.command)) text += " '" + r.path + "'";
            return text + " #" + std::to_string(r.id) + (r.ending == '\0' ? " \\0" : " \\n");
        }
    }
    return "?";
}

// sink is declared before conversation, so it is constructed first and already exists when the
// constructor hands it to the Conversation. local selects the socket kind, and streamMax is the
// INSTREAM byte limit.
struct Talk {
    explicit Talk(bool local = true, std::uint64_t streamMax = 1000) : conversation(streamMax, local, sink) {}

    // Feeds the bytes `step` at a time, as the service does: again after every request.
    std::vector<std::string> Feed(std::string_view input, std::size_t step = SIZE_MAX) {
        std::vector<std::string> log;
        // Each call is offered at most step bytes from the first byte not yet taken. Feed returns
        // how many bytes it consumed, and the rest is offered again in the next call. For
        // "zIDSESSION\0zPING\0zPING\0" read whole, the first call takes the 17 bytes up to the
        // first ping, and the next call starts at the second zPING. A call that took nothing would
        // stall the loop, so a zero is reported as a failure and the loop still advances by one
        // byte.
        for (std::size_t at = 0; at < input.size();) {
            const std::string_view piece = input.substr(at, std::min(step, input.size() - at));
            std::vector<Event> events;
            const std::size_t taken = conversation.Feed(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()), events);
            EXPECT_GT(taken, 0u);
            at += std::max<std::size_t>(taken, 1);
            for (const Event& event : events) log.push_back(Describe(event));
        }
        return log;
    }
    std::vector<std::string> End() {
        std::vector<Event> events;
        // Signals that the client closed its side. Only events that this last step produces are
        // logged.
        conversation.EndOfInput(events);
        std::vector<std::string> log;
        for (const Event& event : events) log.push_back(Describe(event));
        return log;
    }

    RecordingSink sink;
    Conversation conversation;
};

std::string Chunk(std::string_view data) {
    // An INSTREAM chunk is a 4-byte big-endian length followed by that many bytes. For example,
    // "hello " becomes 00 00 00 06 followed by its six bytes. A length of zero, as in kEndChunk,
    // ends the stream.
    const auto n = static_cast<std::uint32_t>(data.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)} +
           std::string(data);
}
const std::string kEndChunk(4, '\0');

using Log = std::vector<std::string>;

struct CommandCase {
    std::string input;
    bool local;
    Log expected;
};

// Each case gives the same events read whole and read a byte at a time.
void ExpectEachCase(const std::vector<CommandCase>& cases) {
    // A fresh Talk for each reading, so nothing carries over from the whole read into the
    // byte-by-byte read.
    for (const CommandCase& c : cases) {
        Talk talk(c.local);
        EXPECT_EQ(talk.Feed(c.input), c.expected) << c.input;
        Talk byteByByte(c.local);
        EXPECT_EQ(byteByByte.Feed(c.input, 1), c.expected) << c.input << " (byte by byte)";
    }
}

// A z prefix means the command ends at NUL, while an n prefix or no prefix means it ends at a
// newline. A refusal reply ends with the same character as the request it answers. Outside a
// session, every log ends in "close" after a single request or refusal.
TEST(ServeConversation, CommandsTheirPrefixesAndTheirRefusals) {
    const std::vector<CommandCase> cases = {
        {"zPING\0"s, true, {"PING #0 \\0", "close"}},
        {"nPING\n", true, {"PING #0 \\n", "close"}},
        {"PING\n", true, {"PING #0 \\n", "close"}},
        {"zVERSION\0"s, true, {"VERSION #0 \\0", "close"}},
        {"nVERSIONCOMMANDS\n", true, {"VERSIONCOMMANDS #0 \\n", "close"}},
        {"RELOAD\n", true, {"RELOAD #0 \\n", "close"}},
        {"zSHUTDOWN\0"s, true, {"SHUTDOWN #0 \\0", "close"}},
        {"nSTATS\n", true, {"STATS #0 \\n", "close"}},
        {"zSCAN /a b\0"s, true, {"SCAN '/a b' #0 \\0", "close"}},
        {"CONTSCAN /x\n", true, {"CONTSCAN '/x' #0 \\n", "close"}},
        {"zMULTISCAN /x\0"s, true, {"MULTISCAN '/x' #0 \\0", "close"}},
        {"nALLMATCHSCAN /x\n", true, {"ALLMATCHSCAN '/x' #0 \\n", "close"}},
        {"zSCAN \0"s, true, {"SCAN '' #0 \\0", "close"}},
        // A NUL-ended command may hold a line break; the bare form ends at it.
        {"zSCAN /a\nb\0"s, true, {"SCAN '/a\nb' #0 \\0", "close"}},
        // Only the prefixed forms of these are commands.
        {"VERSIONCOMMANDS\n", true, {"reply: UNKNOWN COMMAND\n", "close"}},
        {"INSTREAM\n", true, {"reply: UNKNOWN COMMAND\n", "close"}},
        {"ALLMATCHSCAN /x\n", true, {"reply: UNKNOWN COMMAND\n", "close"}},
        {"IDSESSION\n", true, {"reply: UNKNOWN COMMAND\n", "close"}},
        // Unknown words, missing or extra arguments, END outside a session.
        {"zFOO\0"s, true, {"reply: UNKNOWN COMMAND\0"s, "close"}},
        {"zping\0"s, true, {"reply: UNKNOWN COMMAND\0"s, "close"}},
        {"zSCAN\0"s, true, {"reply: UNKNOWN COMMAND\0"s, "close"}},
        {"nPING now\n", true, {"reply: UNKNOWN COMMAND\n", "close"}},
        {"zEND\0"s, true, {"reply: UNKNOWN COMMAND\0"s, "close"}},
        {"\n", true, {"reply: UNKNOWN COMMAND\n", "close"}},
        // Over TCP the path commands would read with the service's rights.
        {"zSCAN /etc/shadow\0"s, false,
         {"reply: /etc/shadow: Path commands are accepted on the local socket only. ERROR\0"s, "close"}},
        {"CONTSCAN /x\n", false, {"reply: /x: Path commands are accepted on the local socket only. ERROR\n", "close"}},
        {"zPING\0"s, false, {"PING #0 \\0", "close"}},
        // One command per connection outside a session: what follows it is not read.
        {"zPING\0zSHUTDOWN\0"s, true, {"PING #0 \\0", "close"}},
    };
    ExpectEachCase(cases);
}

// Inside a session, requests are numbered from 1 in arrival order and refusals carry "N: " in
// front. A refused command also uses up a number, so the PING after a refused TCP SCAN is #2.
// Other refusals close the conversation: the PING after CONTSCAN is never read. FILDES leaves no
// "close" because the conversation goes on waiting after it.
TEST(ServeConversation, SessionsNumberTheirRequestsAndRefuseWhatTheyDoNotCarry) {
    const std::vector<CommandCase> cases = {
        {"zIDSESSION\0zPING\0nVERSION\nzSTATS\0zEND\0"s, true, {"PING #1 \\0", "VERSION #2 \\n", "STATS #3 \\0", "close"}},
        {"zIDSESSION\0zPING\0zCONTSCAN /a\0zPING\0"s, true,
         {"PING #1 \\0", "reply: 2: Command invalid inside IDSESSION. ERROR\0"s, "close"}},
        {"zIDSESSION\0zIDSESSION\0"s, true, {"reply: 1: Command invalid inside IDSESSION. ERROR\0"s, "close"}},
        {"zIDSESSION\0zFOO\0"s, true, {"reply: 1: Command invalid inside IDSESSION. ERROR\0"s, "close"}},
        {"zIDSESSION\0zRELOAD\0"s, true, {"reply: 1: Command invalid inside IDSESSION. ERROR\0"s, "close"}},
        {"zIDSESSION\0zSHUTDOWN\0"s, true, {"reply: 1: Command invalid inside IDSESSION. ERROR\0"s, "close"}},
        // Inside a session every command carries its prefix.
        {"zIDSESSION\0PING\n"s, true, {"reply: 1: Command invalid inside IDSESSION. ERROR\n", "close"}},
        // A path command refused over TCP is answered, and the session goes on.
        {"zIDSESSION\0zSCAN /a\0zPING\0zEND\0"s, false,
         {"reply: 1: /a: Path commands are accepted on the local socket only. ERROR\0"s, "PING #2 \\0", "close"}},
        {"zIDSESSION\0zSCAN /a\0zEND\0"s, true, {"SCAN '/a' #1 \\0", "close"}},
        {"zIDSESSION\0zFILDES\0x"s, true, {"FILDES #1 \\0"}},
    };
    ExpectEachCase(cases);
}

TEST(ServeConversation, FeedingStopsAfterEachRequestSoThatTheServiceCanHoldTheRest) {
    Talk talk;
    const std::string input = "zIDSESSION\0zPING\0zPING\0zEND\0"s;
    std::vector<Event> events;
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    // "zIDSESSION\0" is 11 bytes and "zPING\0" is 6 bytes, so 17 bytes are taken and
    // "zPING\0zEND\0" is left for a later call. The session stays open and the conversation is
    // back in Idle.
    const std::size_t first = talk.conversation.Feed(bytes, events);
    EXPECT_EQ(first, std::string("zIDSESSION\0zPING\0"s).size());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].request.id, 1u);
    EXPECT_EQ(talk.conversation.CurrentPhase(), Conversation::Phase::Idle);
    EXPECT_TRUE(talk.conversation.InSession());
}

TEST(ServeConversation, StreamChunksReachTheSinkWhateverTheReadsLookLike) {
    const std::string input = "zINSTREAM\0"s + Chunk("hello ") + Chunk("wor") + Chunk("ld") + kEndChunk;
    // With steps of 1, 3 and 5 bytes, the 4-byte lengths and the data are split at different
    // points. With SIZE_MAX everything arrives at once. In each case the sink must be opened once
    // and end up with the chunks joined in order.
    for (const std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{5}, SIZE_MAX}) {
        Talk talk;
        EXPECT_EQ(talk.Feed(input, step), (Log{"INSTREAM #0 \\0", "close"})) << step;
        EXPECT_EQ(talk.sink.bytes, "hello world") << step;
        EXPECT_EQ(talk.sink.opened, 1);
    }
    Talk empty;
    // A stream of only the ending chunk is still a request, and nothing reaches the sink.
    EXPECT_EQ(empty.Feed("nINSTREAM\n" + kEndChunk), (Log{"INSTREAM #0 \\n", "close"}));
    EXPECT_EQ(empty.sink.bytes, "");

    Talk session;
    // Each INSTREAM in a session opens the sink again. The log has no "close" because END never
    // arrives.
    EXPECT_EQ(session.Feed("zIDSESSION\0zINSTREAM\0"s + Chunk("a") + kEndChunk + "zINSTREAM\0"s + Chunk("b") + kEndChunk),
              (Log{"INSTREAM #1 \\0", "INSTREAM #2 \\0"}));
    EXPECT_EQ(session.sink.opened, 2);
}

TEST(ServeConversation, TheStreamLimitIsKeptBeforeAChunkIsRead) {
    const std::string refused = "reply: INSTREAM size limit exceeded. ERROR\0"s;
    struct LimitCase {
        std::string chunks;
        Log expected;
        std::string kept;
    };
    // The limit here is 10 bytes, counted over all chunks together and inclusive. 6 + 4 = 10
    // passes, but 6 + 5 = 11 is refused as soon as the second length is read, so "78901" is never
    // appended and only "123456" is kept. A single 11-byte chunk is refused before any of its
    // data, and 0xFFFFFFFF is refused from the length alone.
    const std::vector<LimitCase> cases = {
        {Chunk(std::string(10, 'a')) + kEndChunk, {"INSTREAM #0 \\0", "close"}, std::string(10, 'a')},
        {Chunk("123456") + Chunk("7890") + kEndChunk, {"INSTREAM #0 \\0", "close"}, "1234567890"},
        // The second chunk would pass the limit: refused at its length, none of it kept.
        {Chunk("123456") + Chunk("78901"), {refused, "close"}, "123456"},
        {Chunk(std::string(11, 'a')), {refused, "close"}, ""},
        // A length no stream may have is refused without waiting for any data.
        {"\xFF\xFF\xFF\xFF", {refused, "close"}, ""},
    };
    for (const LimitCase& c : cases) {
        Talk talk(true, 10);
        EXPECT_EQ(talk.Feed("zINSTREAM\0"s + c.chunks), c.expected);
        EXPECT_EQ(talk.sink.bytes, c.kept);
    }
    Talk noRoom;
    noRoom.sink.failOpen = true;
    // When the sink cannot be opened, the request is refused before any chunk is read.
    EXPECT_EQ(noRoom.Feed("zINSTREAM\0"s), (Log{"reply: INSTREAM: the stream could not be kept. ERROR\0"s, "close"}));
}

TEST(ServeConversation, CommandLinesAreBounded) {
    Talk talk;
    // The line has no NUL, so it is refused for its length before its end arrives. Without the z
    // and the NUL, "SCAN /" plus kMaxCommandLength a's is 6 characters over. The line that fits is
    // 6 + (kMaxCommandLength - 6) = kMaxCommandLength characters, so the limit itself is allowed.
    const std::string longLine = "zSCAN /" + std::string(kMaxCommandLength, 'a');
    EXPECT_EQ(talk.Feed(longLine), (Log{"reply: Command too long. ERROR\0"s, "close"}));
    Talk fits;
    EXPECT_EQ(fits.Feed("zSCAN /" + std::string(kMaxCommandLength - 6, 'a') + '\0').front().substr(0, 6), "SCAN '");
}

// End of input completes a bare command that is missing its newline. It drops a z command missing
// its NUL. It also drops a stream cut after 5 of Chunk("abc")'s 7 bytes (the length and "a", still
// in phase Data) and a FILDES that is still waiting.
TEST(ServeConversation, TheEndOfInputFinishesOnlyABareLine) {
    Talk bare;
    EXPECT_EQ(bare.Feed("PING"), Log{});
    EXPECT_EQ(bare.End(), (Log{"PING #0 \\n", "close"}));

    Talk prefixed;
    EXPECT_EQ(prefixed.Feed("zPING"), Log{});
    EXPECT_EQ(prefixed.End(), Log{"close"});

    Talk midStream;
    EXPECT_EQ(midStream.Feed("zINSTREAM\0"s + Chunk("abc").substr(0, 5)), Log{});
    EXPECT_EQ(midStream.conversation.CurrentPhase(), Conversation::Phase::Data);
    EXPECT_EQ(midStream.End(), Log{"close"});

    Talk descriptor;
    EXPECT_EQ(descriptor.Feed("zFILDES\0"s), Log{});
    EXPECT_EQ(descriptor.End(), Log{"close"});
}

TEST(ServeReplies, VerdictsAsClientsReadThem) {
    // Every row built here is on the Malware list. Only the name, path and information differ
    // between rows.
    const auto row = [](std::string name, std::string path, std::string information) {
        return FoundRow{VerdictList::Malware, std::move(name), std::move(path), "1", std::move(information), 0, {}};
    };
    struct ReplyCase {
        FileVerdict verdict;
        std::string expected;
    };
    // A reply is the label, then "OK" when there are no rows, or the first row's name followed by
    // "FOUND". A row without a name falls back to its information. A true second field gives the
    // could-not-be-read error instead. Newlines and NULs in a name become "?".
    const std::vector<ReplyCase> cases = {
        {{}, "stream: OK"},
        {{{row("EICAR Test AV", "x", "Malware File")}, false, {}}, "stream: EICAR Test AV FOUND"},
        // A database entry without a name of its own is reported by its Information.
        {{{row("", "x", "Virus file")}, false, {}}, "stream: Virus file FOUND"},
        {{{}, true, {}}, "stream: File could not be read. ERROR"},
        // Whatever a name holds, a reply stays one line.
        {{{row("Bad\nName\0X"s, "x", "")}, false, {}}, "stream: Bad?Name?X FOUND"},
    };
    for (const ReplyCase& c : cases) EXPECT_EQ(VerdictReply("stream", c.verdict), c.expected);

    // VerdictReply reports only the first row under the given label. AllMatchReplies gives one
    // line per row, and the second line carries that row's own path.
    const FileVerdict shortcut{{row("Malware Runner 1", "/m/run.lnk", "x"), row("Suspected", "/m/run.exe", "y")}, false, {}};
    EXPECT_EQ(VerdictReply("/m/run.lnk", shortcut), "/m/run.lnk: Malware Runner 1 FOUND");
    EXPECT_EQ(AllMatchReplies("/m/run.lnk", shortcut),
              (std::vector<std::string>{"/m/run.lnk: Malware Runner 1 FOUND", "/m/run.exe: Suspected FOUND"}));
    EXPECT_EQ(AllMatchReplies("/m/a", FileVerdict{}), std::vector<std::string>{"/m/a: OK"});
    // Id 0 means outside a session, so no number prefix is written. Any other id is written as "N:
    // ", and the ending character is appended in both cases.
    EXPECT_EQ(FormatReply(3, "PONG", '\0'), "3: PONG\0"s);
    EXPECT_EQ(FormatReply(0, "PONG", '\n'), "PONG\n");
}

}  // namespace
}  // namespace velnor::cli::serve
