#pragma once
// The command line of ostrelctl: the program's own options, and the verbs, each added by its
// file with what it takes. After the parse it knows which verb was given, with its chip choice
// and time-out from before or after the verb, and has refused what the verb does not take.

#include "verb.h"

#include <CLI/CLI.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

class VerbSet {
public:
    VerbSet();
    VerbSet(const VerbSet&) = delete;
    VerbSet& operator=(const VerbSet&) = delete;

    CLI::App& app() { return app_; }

    // A word that groups verbs ("gpio" for "gpio read", "gpio write").
    void addGroup(const std::string& name, const std::string& description);
    // Adds a verb of one word or two ("list", "gpio write", the first a group): a line for the
    // list of verbs, what its own help says beside, what it takes, its own options and operands,
    // and its run. The subcommand is returned for hints; its options come with define().
    CLI::App& add(const std::string& name, const std::string& summary, const std::string& details,
                  VerbTakes takes, VerbOptions options, VerbRun run);
    // Gives its options (common and own) to every verb whose last word is on the command line,
    // the one it names among them; the others stay names in the list of verbs. Call before the
    // parse.
    void define(int argc, const char* const* argv);
    // What the parse error for an unknown `option` of this verb adds: how the thing is given
    // now ("identity set --product" is "product=VALUE").
    void hint(const CLI::App& verb, const std::string& option, const std::string& text);

    // The verb the command line gave, ready to run; throws a CommandFailure (Usage) for a chip
    // choice, time-out or option the verb does not take. Call after a parse that succeeded.
    struct Chosen {
        std::string name; // "gpio write"
        VerbRun run;
        Target target;
        bool json = false;
        bool dryRun = false;
        bool quiet = false;
    };
    Chosen chosen() const;

    // The parser's error in the tool's own words, naming the verb and pointing at its help.
    std::string explain(const CLI::ParseError& error);

    // The subcommand a name of one or two words stands for ("help gpio write"); null if none.
    CLI::App* find(const std::vector<std::string>& words);

private:
    // The options any verb may take, and the program's own before the verb.
    struct Common {
        std::optional<std::string> device, serial, location, id, timeout;
        bool json = false;
        bool dryRun = false;
        bool quiet = false;
    };
    struct Verb {
        std::string name;
        CLI::App* app = nullptr;
        VerbTakes takes;
        std::string details;
        VerbOptions options;
        VerbRun run;
        std::unique_ptr<Common> given = std::make_unique<Common>();
        bool defined = false;
    };

    void defineVerb(Verb& verb);

    void addCommonOptions(CLI::App& app, Common& given, VerbTakes takes, bool beforeVerb);

    CLI::App app_;
    Common beforeVerb_;
    std::vector<Verb> verbs_;
    std::map<const CLI::App*, std::map<std::string, std::string>> hints_;
};

// "gpio write" for that subcommand, "" for the program itself.
std::string verbName(const CLI::App& app);

} // namespace cli
