#include "desktop/elevated.h"

#include "desktop/firewall.h"

namespace ambrix::desktop {

std::vector<std::string> allowFirewallArguments(bool includePublic) {
    std::vector<std::string> arguments{std::string(kAllowFirewallOption)};
    if (includePublic) arguments.emplace_back(kPublicOption);
    return arguments;
}

std::string commandLineOf(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) line += ' ';
        if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
            line += argument;
            continue;
        }
        line += '"';
        std::size_t backslashes = 0;
        for (char c : argument) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            // Backslashes count double before a quote, which is escaped too.
            line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, '\\');  // before the closing quote
        line += '"';
    }
    return line;
}

}  // namespace ambrix::desktop
