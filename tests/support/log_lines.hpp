// Reading the log file's lines back in tests.
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tonvera::testing {

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The message of a well-formed line with the given level, or "<malformed>".
inline std::string message_of(const std::string& line, const std::string& level) {
    // "dddd-dd-ddTdd:dd:dd.dddZ LEVEL message": d a digit, LEVEL five characters.
    const std::string_view shape = "dddd-dd-ddTdd:dd:dd.dddZ ";
    if (line.size() < shape.size() + 6 || line[shape.size() + 5] != ' ') return "<malformed>";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool ok = shape[i] == 'd' ? line[i] >= '0' && line[i] <= '9' : line[i] == shape[i];
        if (!ok) return "<malformed>";
    }
    std::string padded = level;
    padded.resize(5, ' ');
    const std::string found = line.substr(shape.size(), 5);
    return found == padded ? line.substr(shape.size() + 6) : "<level " + found + ">";
}

}  // namespace tonvera::testing
