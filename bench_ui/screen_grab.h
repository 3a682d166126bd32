#pragma once
// A picture of the whole screen once the given windows are up, for screenshots of the bench
// made without a person at the screen (for instance under xvfb-run).

#include <QList>
#include <QString>
#include <functional>

class QWidget;

namespace bench {

// Waits (from the event loop) until every window in `windows` is shown and exposed, lets them
// paint, then saves the screen they are on to `path` (PNG when the name ends so) and calls
// `done` with whether the file was written. Where the platform cannot read the screen back
// (offscreen), the windows are drawn onto a screen-sized picture at their places instead.
// Gives up after `timeoutMs`, calling `done(false)`.
void grabScreenWhenShown(const QList<QWidget*>& windows, const QString& path,
                         std::function<void(bool)> done, int timeoutMs = 10000);

} // namespace bench
