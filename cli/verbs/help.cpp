// help: the help of the program, or of the verb named, as --help prints it.

#include "cli/json_output.h"
#include "cli/near_words.h"
#include "verbs.h"

#include <memory>
#include <ostream>

namespace cli {

void setupHelp(VerbSet& verbs) {
    auto words = std::make_shared<std::vector<std::string>>();
    verbs.add(
        "help", "show the help of a verb, e.g. 'help gpio write', or of the program", "", {},
        [words](CLI::App& verb) {
            verb.add_option("verb", *words, "the verb, one word or two")->type_name("VERB");
        },
        [&verbs, words](VerbContext& context) {
            CLI::App* named = verbs.find(*words);
            if (named == nullptr) {
                // The first word that names nothing, and what it may have meant.
                std::vector<std::string> known;
                std::vector<std::string> path;
                for (const std::string& word : *words) {
                    path.push_back(word);
                    if (verbs.find(path) == nullptr) {
                        path.pop_back();
                        for (CLI::App* sub :
                             verbs.find(path)->get_subcommands([](CLI::App*) { return true; })) {
                            known.push_back(sub->get_name());
                        }
                        const std::string group = verbName(*verbs.find(path));
                        refuse("help: '" + word + "' is no " + (group.empty() ? "" : group + " ") +
                               "verb" + didYouMean(word, known) + " (see ostrelctl " +
                               (group.empty() ? "" : group + " ") + "--help)");
                    }
                }
            }
            // As --help prints it; App::help() would give the help verb's own, the one parsed.
            const std::string name = verbName(*named);
            const std::string help = named->get_formatter()->make_help(
                named, "ostrelctl" + (name.empty() ? "" : " " + name), CLI::AppFormatMode::Normal);
            if (context.json) {
                printJson(context.session.env.out, Json{{"verb", name}, {"help", help}});
            } else {
                context.session.env.out << help;
            }
            return ExitStatus::Done;
        });
}

} // namespace cli
