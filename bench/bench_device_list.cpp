// One rebuild of the device list by number of interfaces on the virtual host: the library's
// lookups alone (every path taken as openable), the lookups with the host's probe, the dialog's
// list refilled (emptied, then refreshDeviceList), the whole plug-event handler, and that handler
// with the repaint it causes. Each reports its time per interface and a linear fit.

#include "counting_host.h"
#include "device/device_list.h"
#include "device/ostrel_library.h"
#include "ui/config_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// N chips on a virtual host, the library over it and the main dialog, initialised and shown.
struct Bench {
    test_support::CountingHost host;
    device::OstrelLibrary library{host};
    std::unique_ptr<ui::ConfigDialog> dialog;

    explicit Bench(int chips) {
        for (int i = 0; i < chips; ++i) {
            host.plugChip(std::make_shared<emulator::OstrelChip>());
        }
        QCoreApplication::processEvents(); // arrivals from before the dialog: nobody hears them
        library.OstrelDllInt();
        dialog = std::make_unique<ui::ConfigDialog>(host, library);
        dialog->OnInitDialog();
        dialog->show();
        QCoreApplication::processEvents();
    }
};

// Built once per size and kept: plugging 512 chips and building the dialog is not what is timed.
std::map<int, std::unique_ptr<Bench>>& benches() {
    static std::map<int, std::unique_ptr<Bench>> built;
    return built;
}

Bench& benchWith(int chips) {
    auto& slot = benches()[chips];
    if (!slot) {
        slot = std::make_unique<Bench>(chips);
    }
    return *slot;
}

// Time per interface (shown in seconds with an SI prefix: "2.5u" is 2.5 microseconds), and N
// for the complexity fit.
void report(benchmark::State& state, int interfaces) {
    state.SetComplexityN(interfaces);
    state.counters["t/interface"] = benchmark::Counter(
        interfaces, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// What the dialog's list ends up holding must be the N chips, every time.
bool listedAll(const Bench& bench, int interfaces) {
    return bench.dialog->deviceCombo->count() == interfaces;
}

// Lets the dialog repaint what a rebuild changed, outside the timed part.
void settleUntimed(benchmark::State& state) {
    state.PauseTiming();
    QCoreApplication::processEvents();
    state.ResumeTiming();
}

void BM_LookupsOnly(benchmark::State& state) {
    const int interfaces = static_cast<int>(state.range(0));
    Bench& bench = benchWith(interfaces);
    std::size_t listed = 0;
    for (auto _ : state) {
        listed = 0;
        device::listOpenableDevices(
            [&bench](int32_t index, char* buffer, uint32_t capacity) {
                return bench.library.OstrelGetDevicePath(index, buffer, capacity);
            },
            [](const std::string&) { return true; },
            [&listed](std::string_view path) { listed += !path.empty(); });
    }
    if (listed != static_cast<std::size_t>(interfaces)) {
        state.SkipWithError("the lookups missed interfaces");
    }
    report(state, interfaces);
}

void BM_LibraryListing(benchmark::State& state) {
    const int interfaces = static_cast<int>(state.range(0));
    Bench& bench = benchWith(interfaces);
    std::vector<std::string> listed;
    listed.reserve(static_cast<std::size_t>(interfaces));
    for (auto _ : state) {
        listed.clear();
        device::listOpenableDevices(bench.library, bench.host, [&listed](std::string_view path) {
            listed.emplace_back(path);
        });
        benchmark::DoNotOptimize(listed.data());
    }
    if (listed.size() != static_cast<std::size_t>(interfaces)) {
        state.SkipWithError("the listing missed interfaces");
    }
    report(state, interfaces);
}

void BM_DialogRefresh(benchmark::State& state) {
    const int interfaces = static_cast<int>(state.range(0));
    Bench& bench = benchWith(interfaces);
    for (auto _ : state) {
        bench.dialog->deviceCombo->clear();
        bench.dialog->deviceCombo->clearEditText();
        bench.dialog->refreshDeviceList();
        settleUntimed(state);
    }
    if (!listedAll(bench, interfaces)) {
        state.SkipWithError("the list missed interfaces");
    }
    report(state, interfaces);
}

void BM_PlugEventRebuild(benchmark::State& state) {
    const int interfaces = static_cast<int>(state.range(0));
    Bench& bench = benchWith(interfaces);
    for (auto _ : state) {
        bench.dialog->onPlugEvent(device::PLUG_ARRIVED, 0);
        settleUntimed(state);
    }
    if (!listedAll(bench, interfaces)) {
        state.SkipWithError("the list missed interfaces");
    }
    report(state, interfaces);
}

void BM_PlugEventRebuildAndRepaint(benchmark::State& state) {
    const int interfaces = static_cast<int>(state.range(0));
    Bench& bench = benchWith(interfaces);
    for (auto _ : state) {
        bench.dialog->onPlugEvent(device::PLUG_ARRIVED, 0);
        QCoreApplication::processEvents();
    }
    if (!listedAll(bench, interfaces)) {
        state.SkipWithError("the list missed interfaces");
    }
    report(state, interfaces);
}

} // namespace

BENCHMARK(BM_LookupsOnly)->Arg(1)->Arg(16)->Arg(128)->Arg(512)->Complexity(benchmark::oN);
BENCHMARK(BM_LibraryListing)->Arg(1)->Arg(16)->Arg(128)->Arg(512)->Complexity(benchmark::oN);
BENCHMARK(BM_DialogRefresh)->Arg(1)->Arg(16)->Arg(128)->Arg(512)->Complexity(benchmark::oN);
BENCHMARK(BM_PlugEventRebuild)->Arg(1)->Arg(16)->Arg(128)->Arg(512)->Complexity(benchmark::oN);
BENCHMARK(BM_PlugEventRebuildAndRepaint)
    ->Arg(1)
    ->Arg(16)
    ->Arg(128)
    ->Arg(512)
    ->Complexity(benchmark::oN);

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benches().clear(); // the dialogs go before the application object
    return 0;
}
