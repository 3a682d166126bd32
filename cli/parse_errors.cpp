// The parser's errors in the tool's own words: what was wrong, the near verb or option meant
// ("did you mean"), and the help of the verb it concerns.

#include "near_words.h"
#include "verb_set.h"

namespace cli {

namespace {

// The subcommand the parse got to: the verb, the group of verbs, or the program itself.
CLI::App* deepest(CLI::App& app) {
    CLI::App* at = &app;
    while (!at->get_subcommands().empty()) {
        at = at->get_subcommands().front();
    }
    return at;
}

std::string helpOf(const CLI::App& app) {
    const std::string name = verbName(app);
    return " (see ostrelctl " + (name.empty() ? "" : name + " ") + "--help)";
}

// "list: " inside a verb, nothing for the program's own options.
std::string prefix(const CLI::App& app) {
    const std::string name = verbName(app);
    return name.empty() ? "" : name + ": ";
}

std::vector<std::string> subcommandNames(CLI::App& app) {
    std::vector<std::string> names;
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
        names.push_back(sub->get_name());
    }
    return names;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        text += (i == 0 ? "" : ", ") + words[i];
    }
    return text;
}

std::vector<std::string> optionNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
        for (const std::string& name : option->get_snames()) {
            names.push_back("-" + name);
        }
    }
    return names;
}

// The option an error names before its first colon ("--timeout: At Most 1 ..."), searched from
// the verb up to the program.
const CLI::Option* namedOption(const CLI::App& app, const std::string& what) {
    const std::string name = what.substr(0, what.find(':'));
    for (const CLI::App* at = &app; at != nullptr; at = at->get_parent()) {
        for (const CLI::Option* option : at->get_options()) {
            if (option->check_name(name)) {
                return option;
            }
        }
    }
    return nullptr;
}

// What a positional operand stands for in messages: its type name ("PIN=1|0").
std::string operandName(const CLI::Option& option) {
    const std::string type = option.get_type_name();
    return type.empty() ? option.get_name() : type;
}

} // namespace

std::string VerbSet::explain(const CLI::ParseError& error) {
    CLI::App& at = *deepest(app_);
    const std::string help = helpOf(at);
    const std::string where = prefix(at);
    const std::vector<std::string> extras = at.remaining(false);

    if (!extras.empty()) {
        const std::string& first = extras.front();
        if (first.size() > 1 && first[0] == '-') {
            const std::string name = first.substr(0, first.find('='));
            const auto hints = hints_.find(&at);
            if (hints != hints_.end() && hints->second.contains(name)) {
                return where + name + " is no option here; " + hints->second.at(name) + help;
            }
            return where + "unknown option " + name + didYouMean(name, optionNames(at)) + help;
        }
        if (!subcommandNames(at).empty()) {
            const std::string group = verbName(at);
            return "'" + first + "' is no " + (group.empty() ? "" : group + " ") + "verb" +
                   didYouMean(first, subcommandNames(at)) + help;
        }
        return where + "'" + first + "' is not expected here" + help;
    }

    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        if (at.get_require_subcommand_min() > 0 && at.get_subcommands().empty()) {
            const std::string group = verbName(at);
            return group.empty()
                       ? "no verb given; the verbs are " + joined(subcommandNames(at)) + help
                       : group + ": give one of " + joined(subcommandNames(at)) + help;
        }
        for (const CLI::Option* option : at.get_options()) {
            if (option->get_required() && option->count() == 0) {
                return where +
                       (option->get_positional() ? "give " + operandName(*option)
                                                 : option->get_name() + " is needed") +
                       help;
            }
        }
    }

    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        if (const CLI::Option* option = namedOption(at, error.what())) {
            const std::string name = option->get_name();
            return option->count() > 1 ? name + " is given twice" + help
                                       : name + " needs a value" + help;
        }
    }

    // Anything else the parser says, in its words, still pointing at the help.
    std::string what = error.what();
    if (!what.empty()) {
        what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    }
    return where + what + help;
}

} // namespace cli
