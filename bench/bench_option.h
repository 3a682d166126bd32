#pragma once
// A benchmark's one kind of option, --name=value.

#include <string_view>

namespace bench {

// The value of --NAME=VALUE on the command line, or `fallback`.
inline std::string_view option(int argc, char** argv, std::string_view name,
                               std::string_view fallback) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with(name) && argument.size() > name.size() &&
            argument[name.size()] == '=') {
            return argument.substr(name.size() + 1);
        }
    }
    return fallback;
}

} // namespace bench
