// The production loop on a real kernel: emulated chips plugged in through /dev/uhid one after
// another, each programmed, logged and unplugged, first by a ProductionRun in this process over
// the machine's own HID host (hidraw, sysfs, a udev monitor), then by `ostrelctl program` as a
// process. Per chip, in this process:
//   arrival      from the device's creation to the host's notice of it; where a udev daemon
//                runs, split into
//     kernel       to the kernel's own uevent for the hidraw node, and
//     udev daemon  from there to the daemon's uevent, which the host waits for
//   handling     from that notice to the chip's "done" row on disk, split into
//     exchanges    the report exchanges as the host sees them (hidraw writes and reads), of which
//     chip         the emulated chip's own work, on the device's thread, and
//     transport    the rest: the kernel carrying the reports both ways, and the threads' wake-ups
//     system       enumerations, probes and opens (sysfs, udev, hidraw), of which
//       enumerations the enumerations alone
//     host's work  what is left: the loop, the bridge library, the profile, the log and its fsyncs
//   removal      from unplugging the chip to the end of the run's look after its removal notice
// As a process: from the device's creation to the "done" line on the program's output, split into
// the arrival (as this program hears the same uevents), the chip's own work, and the rest: the
// program's handling, with the kernel carrying its reports. The log is a file in the temporary
// folder, synced row by row. Exits nonzero when a chip does not end up with its serial or the
// program does not end well.
//
//   bench_kernel_production [--chips=N]   (default OSTREL_BENCH_CHIPS, else 30)
//
// Needs read and write access to /dev/uhid; scripts/bench runs it in the kernel tier's guest when
// this kernel has none.

#include "bench_profile.h"
#include "chip_device.h"
#include "chip_table.h"
#include "cli/production_run.h"
#include "device/linux_hid_host.h"
#include "device/qt_event_loop.h"
#include "hidraw_uevents.h"
#include "timed_host.h"
#include "uhid_device.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

// Long enough for a guest kernel under software emulation to add a chip and a run to write it.
constexpr auto CHIP_LIMIT = std::chrono::seconds(30);

using bench::PROFILE;
using bench::TEMPLATE;

void fail(const std::string& why) {
    std::printf("FAILED: %s\n", why.c_str());
}

// One emulated chip as a kernel device; its thread adds up the time the chip takes to answer.
class TimedChip {
public:
    TimedChip() = default;
    TimedChip(const TimedChip&) = delete;
    TimedChip& operator=(const TimedChip&) = delete;

    // Plugs the chip in as the run's chip `number`; false, saying why, when it cannot be.
    bool plug(int number) {
        std::string error;
        chip_.powerOn();
        device_ = uhid::UhidDevice::create(
            uhid::describeChip(chip_.presentedIdentity(), chip_.releaseNumber(),
                               uhid::uniquePhys("bench")),
            [this, answer = uhid::chipHandler(chip_)](std::span<const uint8_t> report) {
                const auto start = Clock::now();
                auto replies = answer(report);
                ownWork_ += (Clock::now() - start).count();
                return replies;
            },
            error);
        if (!device_) {
            fail("chip " + std::to_string(number) + " could not be plugged in: " + error);
        }
        return device_ != nullptr;
    }
    void unplug() { device_.reset(); }

    double ownWorkMs() const { return Millis(Clock::duration(ownWork_.load())).count(); }
    std::string serialNumber() const {
        const std::u16string serial = chip_.identity().serialNumber;
        return {serial.begin(), serial.end()};
    }

private:
    emulator::OstrelChip chip_;
    std::atomic<Clock::rep> ownWork_{0};
    std::unique_ptr<uhid::UhidDevice> device_;
};

// Lets the event loop run until `done` holds or the limit passes; false when it does not come.
// A timer wakes the loop now and then, so that the limit is noticed when no event comes.
template <typename Condition> bool pumpUntil(Condition done) {
    const QDeadlineTimer deadline(CHIP_LIMIT);
    QTimer tick;
    tick.start(20);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// When each chip's hidraw node was announced: by the kernel, and by the udev daemon when one runs
// (the host listens to the daemon then, as a desktop's programs do).
class ArrivalClock {
public:
    ArrivalClock() : kernel_("kernel") {
        if (::access("/run/udev/control", F_OK) == 0) {
            daemon_.emplace("udev");
        }
    }

    bool listening() const { return kernel_.listening() && (!daemon_ || daemon_->listening()); }
    bool daemon() const { return daemon_.has_value(); }

    // Marks where the next chip's announcements begin.
    void nextChip() {
        kernelFrom_ = kernel_.additions().size();
        daemonFrom_ = daemon_ ? daemon_->additions().size() : 0;
    }
    // The next chip's announcements, once each source has made one.
    std::optional<Clock::time_point> byKernel() const { return first(kernel_, kernelFrom_); }
    std::optional<Clock::time_point> byDaemon() const {
        return daemon_ ? first(*daemon_, daemonFrom_) : byKernel();
    }

    // The columns of the arrival's split, and their values for a chip created at `plugged`.
    std::vector<std::string> columns() const {
        return daemon() ? std::vector<std::string>{"  kernel", "  udev daemon"}
                        : std::vector<std::string>{};
    }
    std::vector<double> split(Clock::time_point plugged) const {
        if (!daemon()) {
            return {};
        }
        return {Millis(*byKernel() - plugged).count(), Millis(*byDaemon() - *byKernel()).count()};
    }

private:
    static std::optional<Clock::time_point> first(const bench::HidrawUevents& source,
                                                  std::size_t from) {
        if (source.additions().size() <= from) {
            return std::nullopt;
        }
        return source.additions()[from];
    }

    bench::HidrawUevents kernel_;
    std::optional<bench::HidrawUevents> daemon_;
    std::size_t kernelFrom_ = 0;
    std::size_t daemonFrom_ = 0;
};

// A table's columns, or a chip's values, put together from their parts.
template <typename T> std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Programs `chips` chips one after another through a ProductionRun in this process.
bool inProcess(int chips, const QString& dir, ArrivalClock& arrivals) {
    device::QtEventLoop loop; // its waits below pump Qt's loop
    device::LinuxHidHost linuxHost(loop);
    bench::TimedHost host(linuxHost);
    cli::ProductionLog log(QString(dir + "/in-process.csv").toStdString());
    const cli::Profile profile = cli::parseProfile(PROFILE, "bench.toml");
    const cli::RunPlan plan = cli::planRun(TEMPLATE, 1, uint64_t(chips), log);
    std::ostringstream out;
    std::istringstream in;
    cli::Environment env{out, out, in, false, {}, false, {true, {}}, &loop};
    cli::Session session(host, env);
    cli::CsvRecord record(plan, log);
    cli::ProductionRun run(session, profile, record, device::DEFAULT_TIMEOUT_MS, false);
    if (!run.start()) {
        fail("the run could not subscribe to the host's notices");
        return false;
    }
    std::printf("in this process, monitor source %s:\n", linuxHost.monitorSource().c_str());
    bench::ChipTable table(std::vector<std::string>{"arrival"} + arrivals.columns() +
                           std::vector<std::string>{"handling", "  exchanges", "    chip",
                                                    "    transport", "  system", "    enumerations",
                                                    "  host's work", "removal"});
    uint64_t reports = 0;
    const uint64_t enumerationsAtStart = host.times().enumerations;
    for (int i = 0; i < chips; ++i) {
        const std::string serial = cli::formatSerial(plan.serial, uint64_t(i) + 1);
        const std::size_t rowsBefore = log.rows().size();
        const std::size_t noticesBefore = host.times().notices.size();
        const auto exchangesBefore = host.times().exchanges;
        const auto systemBefore = host.times().system;
        const auto enumeratingBefore = host.times().enumerating;
        const uint64_t reportsBefore = host.times().reports;

        TimedChip chip;
        arrivals.nextChip();
        const auto plugged = Clock::now();
        if (!chip.plug(i + 1)) {
            return false;
        }
        if (!pumpUntil(
                [&] { return log.rows().size() >= rowsBefore + 2 && arrivals.byDaemon(); })) {
            fail("chip " + std::to_string(i + 1) + " was not programmed in time");
            return false;
        }
        const auto handled = Clock::now();
        const bench::HostTimes& times = host.times();
        if (log.rows().back().result != "done" || chip.serialNumber() != serial ||
            times.notices.size() <= noticesBefore) {
            fail("chip " + std::to_string(i + 1) + " was not programmed as " + serial + ": " +
                 log.rows().back().error);
            return false;
        }
        const auto noticed = times.notices[noticesBefore];
        const double exchanges = Millis(times.exchanges - exchangesBefore).count();
        const double system = Millis(times.system - systemBefore).count();
        const double enumerating = Millis(times.enumerating - enumeratingBefore).count();
        const double handling = Millis(handled - noticed).count();
        const double own = chip.ownWorkMs();
        reports += times.reports - reportsBefore;

        const uint64_t enumerations = times.enumerations;
        const auto unplugging = Clock::now();
        chip.unplug();
        if (!run.finished() &&
            !pumpUntil([&] { return host.times().enumerations > enumerations; })) {
            fail("the run did not look again after chip " + std::to_string(i + 1) + " left");
            return false;
        }
        const double removal = Millis(Clock::now() - unplugging).count();
        table.add(std::vector<double>{Millis(noticed - plugged).count()} + arrivals.split(plugged) +
                  std::vector<double>{handling, exchanges, own, exchanges - own, system,
                                      enumerating, handling - exchanges - system, removal});
    }
    if (!run.finished()) {
        fail("the run did not finish after its last chip");
        return false;
    }
    std::printf("  %d chips, %.0f reports and %.0f enumerations per chip, log synced row by row\n",
                chips, double(reports) / chips,
                double(host.times().enumerations - enumerationsAtStart) / chips);
    table.print("ms");
    return true;
}

// Programs `chips` chips one after another through `ostrelctl program` as a process.
bool asProcess(int chips, const QString& dir, ArrivalClock& arrivals) {
    const QString profile = dir + "/bench.toml";
    QFile file(profile);
    if (!file.open(QIODevice::WriteOnly) || file.write(PROFILE) < 0) {
        fail("cannot write the profile " + profile.toStdString());
        return false;
    }
    file.close();
    QProcess program;
    // Each chip's outcome comes on standard output, the tally on standard error: both are read.
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(OSTRELCTL_PROGRAM),
                  {"program", profile, "--template", TEMPLATE, "--start", "1", "--count",
                   QString::number(chips), "--log", dir + "/process.csv"});
    QString output;
    qsizetype seen = 0;
    // Waits for `text` after what the waits before found; the time it arrived, or none.
    const auto waitFor = [&](const QString& text) -> std::optional<Clock::time_point> {
        qsizetype at = -1;
        pumpUntil([&] {
            output += QString::fromUtf8(program.readAllStandardOutput());
            at = output.indexOf(text, seen);
            return at >= 0 || program.state() == QProcess::NotRunning;
        });
        if (at < 0) {
            fail("ostrelctl program printed no \"" + text.toStdString() + "\"; its output:\n" +
                 (output + QString::fromUtf8(program.readAllStandardError())).toStdString());
            return std::nullopt;
        }
        seen = at + text.size();
        return Clock::now();
    };
    if (!waitFor(QString("0/%1 done, 0 failed, waiting for the next chip").arg(chips))) {
        return false;
    }
    std::printf("ostrelctl program as a process:\n");
    bench::ChipTable table(std::vector<std::string>{"total", "  arrival"} + arrivals.columns() +
                           std::vector<std::string>{"  chip", "  the rest"});
    const cli::SerialTemplate serialTemplate = cli::parseSerialTemplate(TEMPLATE).serial;
    for (int i = 0; i < chips; ++i) {
        const std::string serial = cli::formatSerial(serialTemplate, uint64_t(i) + 1);
        TimedChip chip;
        arrivals.nextChip();
        const auto plugged = Clock::now();
        if (!chip.plug(i + 1)) {
            return false;
        }
        const auto done = waitFor(QString::fromStdString(serial + " done"));
        if (!done) {
            return false;
        }
        if (!pumpUntil([&] { return arrivals.byDaemon().has_value(); })) {
            fail("no arrival was announced for chip " + std::to_string(i + 1));
            return false;
        }
        if (chip.serialNumber() != serial) {
            fail("chip " + std::to_string(i + 1) + " holds " + chip.serialNumber());
            return false;
        }
        const double total = Millis(*done - plugged).count();
        const double arrival = Millis(*arrivals.byDaemon() - plugged).count();
        table.add(std::vector<double>{total, arrival} + arrivals.split(plugged) +
                  std::vector<double>{chip.ownWorkMs(), total - arrival - chip.ownWorkMs()});
        // The next board goes in at once: the program takes it at its own arrival notice, not
        // at this one's removal notice, which may come after the next board is listed.
        chip.unplug();
    }
    // It ends by itself once the range is used up, most likely while its last chip was leaving.
    if ((program.state() != QProcess::NotRunning &&
         !program.waitForFinished(int(std::chrono::milliseconds(CHIP_LIMIT).count()))) ||
        program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0) {
        fail("ostrelctl program did not end well after its last chip (exit code " +
             std::to_string(program.exitCode()) + "); its output:\n" +
             (output +
              QString::fromUtf8(program.readAllStandardOutput() + program.readAllStandardError()))
                 .toStdString());
        return false;
    }
    std::printf("  %d chips, from the chip's creation to the \"done\" line on the output\n", chips);
    table.print("ms");
    return true;
}

// The number of chips asked for; -1 for a command line that is not the program's.
int chipCount(int argc, char** argv) {
    constexpr std::string_view option = "--chips=";
    if (argc > 2 || (argc == 2 && !std::string_view(argv[1]).starts_with(option))) {
        return -1;
    }
    if (argc == 2) {
        return std::atoi(argv[1] + option.size());
    }
    const char* fromEnvironment = std::getenv("OSTREL_BENCH_CHIPS");
    return fromEnvironment ? std::atoi(fromEnvironment) : 30;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int chips = chipCount(argc, argv);
    if (chips < 1) {
        std::fprintf(stderr, "usage: bench_kernel_production [--chips=N], N 1 or more\n");
        return 2;
    }
    if (::access("/dev/uhid", R_OK | W_OK) != 0) {
        std::printf("FAILED: no read and write access to /dev/uhid\n");
        return 1;
    }
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::printf("FAILED: no temporary folder\n");
        return 1;
    }
    ArrivalClock arrivals;
    if (!arrivals.listening()) {
        std::printf("FAILED: the hidraw uevents cannot be heard\n");
        return 1;
    }
    const bool ok =
        inProcess(chips, dir.path(), arrivals) && asProcess(chips, dir.path(), arrivals);
    std::fflush(stdout);
    return ok ? 0 : 1;
}
