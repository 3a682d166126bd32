/*
 * Turns the text a user gives for the ledger's address into a conninfo string for libpq and a
 * description fit for messages. parseAddress sorts the text into a connection string or URI on one
 * side and a bare service name on the other, has libpq parse the outcome, then walks the options
 * that come back. Each refusal leaves as Error(Refused) through refuse, so an Address is returned
 * only once libpq could parse it. Nothing here opens a connection.
 */
#include "address.h"

#include "error.h"
#include "libpq.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace ledger {

namespace {

[[noreturn]] void refuse(const std::string& why) {
    throw Error(Error::Kind::Refused, why);
}

bool looksLikeConninfo(std::string_view text) {
    return text.starts_with("postgresql://") || text.starts_with("postgres://") ||
           text.find('=') != std::string_view::npos;
}

// None of the accepted characters is a space, quote, backslash or equals sign, so the name can
// follow "service=" unquoted without starting a second option. Empty text would pass too, but
// parseAddress refuses it earlier.
bool isServiceName(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-' || c == '.';
    });
}

// libpq's parse errors may quote a piece of the text, which might be part of a password.
bool mightHoldSecret(std::string_view text) {
    // The lower-case copy makes the search ignore case, so "PassWord=x" counts, and so does
    // "sslpassword". The @ stands for a URI that may carry a user and password before its host.
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return lower.find('@') != std::string::npos || lower.find("password") != std::string::npos;
}

} // namespace

Address parseAddress(std::string_view text) {
    if (text.empty()) {
        refuse("the ledger's address is empty; give a connection string, a URI or a service "
               "name");
    }
    Address address;
    if (looksLikeConninfo(text)) {
        address.conninfo = std::string(text);
    } else if (isServiceName(text)) {
        address.conninfo = "service=" + std::string(text);
    } else {
        refuse("the ledger's address is neither a connection string (host=... dbname=...), a URI "
               "(postgresql://host/db) nor a service name");
    }

    char* error = nullptr;
    // Owns the option array, so it is freed on the refusals thrown from the loop below as well.
    const std::unique_ptr<PQconninfoOption, decltype(pq::Library::conninfoFree)> options(
        pq::library().conninfoParse(address.conninfo.c_str(), &error), pq::library().conninfoFree);
    if (!options) {
        // Tested on the text as given, and libpq's message is dropped whole rather than trimmed.
        // It is copied here because freemem releases it next.
        std::string why = error && !mightHoldSecret(text) ? error : "";
        pq::library().freemem(error);
        while (!why.empty() && std::isspace(static_cast<unsigned char>(why.back()))) {
            why.pop_back();
        }
        refuse("the ledger's address cannot be read as a PostgreSQL connection string or URI" +
               (why.empty() ? std::string() : ": " + why));
    }
    for (const PQconninfoOption* option = options.get(); option->keyword; ++option) {
        const std::string keyword = option->keyword;
        // libpq lists the options it knows, given or not; a null or empty value counts as not
        // given.
        const bool given = option->val && *option->val;
        if (keyword == "password" && given) {
            refuse("the ledger's address holds a password; keep it out of the command line: put "
                   "it in ~/.pgpass (or the file PGPASSFILE names), or in a service file");
        }
        if (keyword == "sslpassword" && given) {
            refuse("the ledger's address holds the password of a TLS key (sslpassword); keep it "
                   "out of the command line: put it in a service file that only you may read");
        }
        // Only these keywords reach the description, in the order of libpq's array. For "line3" it
        // becomes "service=line3", since parsing does not look the service up.
        if (given && (keyword == "service" || keyword == "host" || keyword == "hostaddr" ||
                      keyword == "port" || keyword == "dbname" || keyword == "user")) {
            address.description +=
                (address.description.empty() ? "" : " ") + keyword + "=" + option->val;
        }
    }
    // Reached by an address such as "sslmode=require", which parses but names none of the options
    // above.
    if (address.description.empty()) {
        address.description = "libpq's defaults";
    }
    return address;
}

} // namespace ledger
