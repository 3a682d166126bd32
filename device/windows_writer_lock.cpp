#include "windows_writer_lock.h"

#include "last_error.h"
#include "windows_api.h"

#include <mutex>
#include <set>

namespace device {

namespace {

// The folded paths this process holds, and what guards the record.
std::mutex heldMutex;
std::set<std::u16string>& heldPaths() {
    static std::set<std::u16string> paths;
    return paths;
}

} // namespace

std::u16string foldedInterfacePath(std::u16string_view path) {
    std::u16string folded(path);
    if (folded.empty()) {
        return folded;
    }
    const auto* source = reinterpret_cast<LPCWSTR>(path.data());
    auto* target = reinterpret_cast<LPWSTR>(folded.data());
    const int units = static_cast<int>(path.size());
    // Upper-casing keeps the length of every UTF-16 unit; where the system cannot do it, the
    // letters an interface path is made of are folded here.
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, source, units, target, units, nullptr,
                      nullptr, 0) != units) {
        folded.assign(path);
        for (char16_t& c : folded) {
            if (c >= u'a' && c <= u'z') {
                c = static_cast<char16_t>(c - u'a' + u'A');
            }
        }
    }
    return folded;
}

std::u16string writerLockName(std::u16string_view path) {
    uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a, 64 bits, over the units' bytes
    for (const char16_t unit : foldedInterfacePath(path)) {
        for (const uint8_t byte : {uint8_t(unit & 0xFF), uint8_t(unit >> 8)}) {
            hash = (hash ^ byte) * 0x100000001b3ull;
        }
    }
    static constexpr char16_t DIGITS[] = u"0123456789ABCDEF";
    std::u16string name = u"Global\\OstrelSetCfg.writer.";
    for (int shift = 60; shift >= 0; shift -= 4) {
        name += DIGITS[(hash >> shift) & 0xF];
    }
    return name;
}

bool writerLockHeldHere(std::u16string_view path) {
    const std::lock_guard guard(heldMutex);
    return heldPaths().contains(foldedInterfacePath(path));
}

std::unique_ptr<WindowsWriterLock> WindowsWriterLock::take(std::u16string_view path) {
    std::u16string folded = foldedInterfacePath(path);
    const std::lock_guard guard(heldMutex);
    if (heldPaths().contains(folded)) {
        setLastError(ERROR_LOCK_VIOLATION);
        return nullptr;
    }
    const std::u16string name = writerLockName(path);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(name.c_str()));
    if (mutex == nullptr) {
        // A mutex of that name exists and this user may not open it: another user's program
        // holds the chip (the name exists only while someone has it open).
        setLastError(GetLastError() == ERROR_ACCESS_DENIED ? ERROR_LOCK_VIOLATION
                                                           : ERROR_GEN_FAILURE);
        return nullptr;
    }
    switch (WaitForSingleObject(mutex, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED: // its last owner ended without letting go: it is this one's now
        break;
    case WAIT_TIMEOUT:
        CloseHandle(mutex);
        setLastError(ERROR_LOCK_VIOLATION);
        return nullptr;
    default:
        CloseHandle(mutex);
        setLastError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    heldPaths().insert(folded);
    return std::unique_ptr<WindowsWriterLock>(new WindowsWriterLock(mutex, std::move(folded)));
}

WindowsWriterLock::WindowsWriterLock(void* mutex, std::u16string folded)
    : mutex_(mutex), folded_(std::move(folded)) {}

WindowsWriterLock::~WindowsWriterLock() {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
    const std::lock_guard guard(heldMutex);
    heldPaths().erase(folded_);
}

} // namespace device
