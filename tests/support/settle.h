#pragma once
// Lets the event loop deliver what the code under test has posted, the way a running program's
// loop would, without waiting on a clock.

#include <QCoreApplication>

namespace test_support {

// The longest chain of posted events the tests wait for has three links: the virtual host posts
// a device notice; the dialog answers it by posting itself WM_PLUG_EVENT, whose handler rebuilds
// the list; the bench window, told of the change, posts its coalesced refresh. One
// processEvents() pass delivers what was posted before it began, so a chain of three needs three
// passes; the fourth takes whatever a link posted for later (a deferred delete, a repaint), so
// that every test starts from a quiet loop.
inline constexpr int SETTLE_PASSES = 4;

inline void settle() {
    for (int pass = 0; pass < SETTLE_PASSES; ++pass) {
        QCoreApplication::processEvents();
    }
}

} // namespace test_support
