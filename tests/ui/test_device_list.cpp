// The enumeration loop and the notice-to-plug-code rule, over a scripted lookup and probe.

#include "device/device_list.h"
#include "device/last_error.h"
#include "device/ostrel_library.h"

#include <QTest>
#include <cstring>
#include <vector>

using namespace device;

namespace {

// What the scripted library reports at each index:
//   "path"  a path whose probe succeeds
//   "!path" a path whose probe fails (the device is held by the system)
//   "#"     a failed lookup with some other error than the end report
//   "~"     a "path" that fills the whole buffer with no terminating zero
// Past the script the lookup gives the end report.
struct ScriptedLibrary {
    // One entry per index. The script stays unchanged during a run, as `probe` searches it too.
    QByteArrayList script;
    // Indices in call order, including the one past the script, since `lookup` records before it
    // checks the range.
    std::vector<int32_t> indices;
    // Paths exactly as handed to the probe, before any upper-casing, in call order.
    QByteArrayList probed;

    // Returns 1 with a path in `buffer`, or 0 with the reason in the last error. The caller can
    // tell a skipped entry from the end only by that error.
    int32_t lookup(int32_t index, char* buffer, uint32_t capacity) {
        indices.push_back(index);
        if (index >= script.size()) {
            setLastError(ERROR_NO_MORE_ITEMS);
            return 0;
        }
        const QByteArray entry = script[index];
        if (entry == "#") {
            setLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        if (entry == "~") {
            // Not one zero byte is left in the buffer, so reading it as a C string would run past
            // its end.
            std::memset(buffer, 'a', capacity);
        } else {
            const QByteArray path = entry.startsWith('!') ? entry.mid(1) : entry;
            // The extra byte is the terminating zero that QByteArray keeps after its data.
            // `capacity` is not consulted here, so a scripted path must be shorter than the
            // buffer.
            std::memcpy(buffer, path.constData(), static_cast<std::size_t>(path.size()) + 1);
        }
        setLastError(ERROR_SUCCESS);
        return 1;
    }

    // Finds the outcome by searching the whole script for the path with "!" in front: "/dev/kbd"
    // fails because "!/dev/kbd" is there. A path scripted both ways would therefore fail both
    // times.
    bool probe(const std::string& path) {
        probed.append(QByteArray::fromStdString(path));
        const bool held = script.contains("!" + QByteArray::fromStdString(path));
        setLastError(held ? ERROR_ACCESS_DENIED : ERROR_SUCCESS);
        return !held;
    }

    // Runs the real loop over this script and returns what it listed, top entry first.
    QByteArrayList run() {
        QByteArrayList listed;
        listOpenableDevices([this](int32_t i, char* b, uint32_t c) { return lookup(i, b, c); },
                            [this](const std::string& p) { return probe(p); },
                            [&listed](std::string_view p) {
                                // Each new path goes on top, so a, b, c reported in that order
                                // come out as C, B, A. The bytes are copied, as the view need not
                                // outlive the call.
                                listed.prepend(QByteArray(p.data(), qsizetype(p.size())));
                            });
        return listed;
    }
};

} // namespace

class TestDeviceList : public QObject {
    Q_OBJECT
private slots:
    void enumeration_data();
    void enumeration();
    void boundedWhenTheEndIsNeverReported();
    void plugCodes_data();
    void plugCodes();
};

// Each row gives the script, the paths the probe must see and the resulting list; a skipped lookup
// is missing from both of the latter.
void TestDeviceList::enumeration_data() {
    QTest::addColumn<QByteArrayList>("script");
    QTest::addColumn<QByteArrayList>("probed");
    QTest::addColumn<QByteArrayList>("listed"); // from the top of the list

    QTest::newRow("no device") << QByteArrayList{} << QByteArrayList{} << QByteArrayList{};
    QTest::newRow("reverse order") << QByteArrayList{"/dev/a", "/dev/b", "/dev/c"}
                                   << QByteArrayList{"/dev/a", "/dev/b", "/dev/c"}
                                   << QByteArrayList{"/DEV/C", "/DEV/B", "/DEV/A"};
    QTest::newRow("unopenable left out, next still looked up")
        << QByteArrayList{"/dev/a", "!/dev/kbd", "/dev/c"}
        << QByteArrayList{"/dev/a", "/dev/kbd", "/dev/c"} << QByteArrayList{"/DEV/C", "/DEV/A"};
    QTest::newRow("failed lookup skipped")
        << QByteArrayList{"/dev/a", "#", "/dev/c"} << QByteArrayList{"/dev/a", "/dev/c"}
        << QByteArrayList{"/DEV/C", "/DEV/A"};
    QTest::newRow("unterminated path skipped")
        << QByteArrayList{"~", "/dev/b"} << QByteArrayList{"/dev/b"} << QByteArrayList{"/DEV/B"};
    QTest::newRow("probed as returned, listed upper-cased")
        << QByteArrayList{"/dev/hidraw-ab"} << QByteArrayList{"/dev/hidraw-ab"}
        << QByteArrayList{"/DEV/HIDRAW-AB"};
    // 0x61 alone is the letter "a", but after the lead byte 0x81 it is the second half of one
    // character. Upper-casing byte by byte would make it 0x41 and change the path; the "z" after
    // it is a letter of its own and becomes "Z".
    QTest::newRow("trail byte of a double-byte character kept")
        << QByteArrayList{"/dev/\x81\x61z"} << QByteArrayList{"/dev/\x81\x61z"}
        << QByteArrayList{"/DEV/\x81\x61Z"};
    QTest::newRow("duplicate listed twice")
        << QByteArrayList{"/dev/a", "/dev/a"} << QByteArrayList{"/dev/a", "/dev/a"}
        << QByteArrayList{"/DEV/A", "/DEV/A"};
}

void TestDeviceList::enumeration() {
    QFETCH(QByteArrayList, script);
    QFETCH(QByteArrayList, probed);
    QFETCH(QByteArrayList, listed);

    ScriptedLibrary library;
    library.script = script;
    setLastError(ERROR_NO_MORE_ITEMS); // a stale value from earlier must not end the loop
    QCOMPARE(library.run(), listed);
    QCOMPARE(library.probed, probed);
    // Every index once, in order, up to and including the one that reports the end.
    std::vector<int32_t> expected(static_cast<std::size_t>(script.size()) + 1);
    // Three entries give 0, 1, 2, 3; an empty script gives just 0, whose lookup already reports
    // the end.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        expected[i] = static_cast<int32_t>(i);
    }
    QCOMPARE(library.indices, expected);
}

// Every lookup fails with an error that is not the end report, so only the loop's own limit can
// stop it.
void TestDeviceList::boundedWhenTheEndIsNeverReported() {
    std::size_t calls = 0;
    const std::size_t lookups = listOpenableDevices(
        [&calls](int32_t, char*, uint32_t) {
            ++calls;
            setLastError(ERROR_GEN_FAILURE);
            return 0;
        },
        [](const std::string&) { return true; },
        [](std::string_view) { QFAIL("nothing to list"); });
    QCOMPARE(lookups, MAX_ENUMERATED_INTERFACES);
    // Counted in the callback, so the returned number is checked against the calls really made.
    QCOMPARE(calls, MAX_ENUMERATED_INTERFACES);
}

void TestDeviceList::plugCodes_data() {
    QTest::addColumn<uint>("eventCode");
    QTest::addColumn<uint>("deviceType");
    QTest::addColumn<bool>("withNotice");
    QTest::addColumn<int>("code"); // -1: no plug event

    const uint iface = DBT_DEVTYP_DEVICEINTERFACE;
    QTest::newRow("arrival") << uint(DBT_DEVICEARRIVAL) << iface << true << 3;
    QTest::newRow("remove pending") << uint(DBT_DEVICEREMOVEPENDING) << iface << true << 1;
    // Code 0 is a real plug code, which is why "no event" needs a value of its own, -1, in this
    // table.
    QTest::newRow("remove complete") << uint(DBT_DEVICEREMOVECOMPLETE) << iface << true << 0;
    QTest::newRow("volume arrival")
        << uint(DBT_DEVICEARRIVAL) << uint(DBT_DEVTYP_VOLUME) << true << -1;
    QTest::newRow("port removal") << uint(DBT_DEVICEREMOVECOMPLETE) << uint(DBT_DEVTYP_PORT) << true
                                  << -1;
    QTest::newRow("nodes changed") << uint(DBT_DEVNODES_CHANGED) << iface << true << -1;
    QTest::newRow("arrival without a notice") << uint(DBT_DEVICEARRIVAL) << iface << false << -1;
}

// Without a notice the rule gets a null pointer, and the row's device type plays no part.
void TestDeviceList::plugCodes() {
    QFETCH(uint, eventCode);
    QFETCH(uint, deviceType);
    QFETCH(bool, withNotice);
    QFETCH(int, code);

    // Only the header exists here, although its size field gives the full interface notice;
    // reading beyond the header would leave the object.
    DevBroadcastHdr header{sizeof(DevBroadcastDeviceInterface), deviceType, 0};
    const auto result = plugCodeForDeviceChange(eventCode, withNotice ? &header : nullptr);
    QCOMPARE(result.has_value() ? int(*result) : -1, code);
}

QTEST_GUILESS_MAIN(TestDeviceList)
#include "test_device_list.moc"
