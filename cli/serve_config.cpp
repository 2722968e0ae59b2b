// The --config file of `velnor serve`: the same options as on the command line, one per line.
#include <charconv>

#include "cli/commands.h"

namespace velnor::cli {

namespace {

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

template <class Number>
bool Parse(std::string_view text, Number& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

// Sets one option from its text; false when the name is no option or the value does not fit it.
bool Apply(std::string_view name, std::string_view value, ServeOptions& o) {
    if (name == "data") return o.data = value, true;
    if (name == "socket") return o.socket = value, true;
    if (name == "tcp") return o.tcp = value, true;
    if (name == "stream-max") return o.streamMax = value, true;
    if (name == "sample") return o.samples.emplace_back(value), true;
    if (name == "threads") return Parse(value, o.threads);
    if (name == "max-queue") return Parse(value, o.maxQueue);
    if (name == "idle-timeout") return Parse(value, o.idleTimeout);
    if (name == "command-timeout") return Parse(value, o.commandTimeout);
    return false;
}

}  // namespace

bool ApplyServeConfig(std::string_view text, ServeOptions& options, std::string& error) {
    int number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        const std::size_t equals = line.find('=');
        const std::string_view name = Trim(line.substr(0, std::min(equals, line.size())));
        std::string_view value = equals == std::string_view::npos ? std::string_view() : Trim(line.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // What the command line gave stands; samples from both are taken.
        if (equals != std::string_view::npos && name != "sample" && options.given.contains("--" + std::string(name))) continue;
        if (equals == std::string_view::npos || !Apply(name, value, options)) {
            error = "line " + std::to_string(number) + ": " + std::string(line);
            return false;
        }
    }
    return true;
}

}  // namespace velnor::cli
