/*
 * Loads the shared library and fills a table of function pointers, one dlsym lookup per name in
 * the LEDGER_LIBPQ_FUNCTIONS list. Callers go through library(), which hands out the filled table
 * or throws.
 */
#include "libpq.h"

#include "error.h"

#include <dlfcn.h>
#include <mutex>
#include <string>

namespace ledger::pq {

namespace {

constexpr const char* SONAME = "libpq.so.5";

struct Loaded {
    Library library;
    std::string failure; // why it could not be loaded, or empty
};

Loaded load() {
    Loaded loaded;
    // RTLD_NOW resolves the library's own function references here, so an unresolved one fails
    // this call and not a later one.
    void* handle = ::dlopen(SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        loaded.failure = std::string("cannot load ") + SONAME +
                         " (Debian package libpq5): " + (why ? why : "no reason given");
        return loaded;
    }
    // Kept loaded for as long as the program runs: connections may outlive any one caller.
#define LEDGER_LIBPQ_LOOKUP(name, symbol)                                                          \
    loaded.library.name = reinterpret_cast<decltype(&::symbol)>(::dlsym(handle, #symbol));         \
    if (!loaded.library.name) {                                                                    \
        loaded.failure = std::string(SONAME) + " has no " #symbol "; install libpq5 15 or later";  \
        return loaded;                                                                             \
    }
    LEDGER_LIBPQ_FUNCTIONS(LEDGER_LIBPQ_LOOKUP)
#undef LEDGER_LIBPQ_LOOKUP
    return loaded;
}

} // namespace

const Library& library() {
    // Initialised once, even with several threads calling. A failed load is kept too: later calls
    // throw the same reason without trying again.
    static const Loaded loaded = load();
    if (!loaded.failure.empty()) {
        throw Error(Error::Kind::Unreachable, loaded.failure);
    }
    return loaded.library;
}

} // namespace ledger::pq
