// The bridge library's own cost per operation over the emulator, and the reports each operation
// exchanges. The "raw exchange" cases send the same request and read the same reply straight
// through the host, without the library: the difference is what the library itself costs.

#include "device/ostrel_library.h"
#include "device/protocol.h"
#include "emulator/virtual_hid_host.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <functional>

using namespace device;
namespace protocol = device::protocol;

namespace {

struct Fixture {
    emulator::VirtualHidHost host;
    OstrelLibrary library{host};
    int32_t handle = NO_DEVICE;

    Fixture() {
        host.plugChip(std::make_shared<emulator::OstrelChip>(), {.path = "/dev/hidraw0"});
        handle = library.OstrelOpenDevicePath("/dev/hidraw0");
        library.OstrelSetTimeOut(handle, 3000, 3000);
    }
    uint64_t reports() const { return host.reportsWritten() + host.reportsRead(); }
};

void runOperation(benchmark::State& state, const std::function<int32_t(Fixture&)>& operation) {
    Fixture fixture;
    const uint64_t before = fixture.reports();
    for (auto _ : state) {
        if (operation(fixture) == 0) {
            state.SkipWithError("operation failed");
            break;
        }
    }
    state.counters["reports/op"] = benchmark::Counter(
        static_cast<double>(fixture.reports() - before) / static_cast<double>(state.iterations()));
}

void BM_SetDefaultRate(benchmark::State& state) {
    runOperation(state, [](Fixture& f) {
        return f.library.OstrelSetDefaultRate(f.handle, 6, 4, 1, 4, 0x40);
    });
}
void BM_ResetToDefault(benchmark::State& state) {
    runOperation(state, [](Fixture& f) { return f.library.OstrelResetToDefault(f.handle); });
}
void BM_SetDeviceCfg_Factory(benchmark::State& state) {
    runOperation(state, [](Fixture& f) {
        return f.library.OstrelSetDeviceCfg(f.handle, 0x1209, 0x0001, 50, "OstrelIC", 8,
                                            "DIV Od Evoder", 13, "12345678", 8);
    });
}
void BM_SetDeviceCfg_Longest(benchmark::State& state) {
    const std::string text(30, 'x');
    runOperation(state, [&](Fixture& f) {
        return f.library.OstrelSetDeviceCfg(f.handle, 0x1209, 0x0001, 50, text.c_str(), 30,
                                            text.c_str(), 30, text.c_str(), 30);
    });
}
void BM_GetProductString(benchmark::State& state) {
    runOperation(state, [](Fixture& f) {
        char16_t text[64];
        return f.library.OstrelGetProductString(f.handle, text, 64);
    });
}
void BM_SetIODir(benchmark::State& state) {
    runOperation(state, [](Fixture& f) { return f.library.OstrelSetIODir(f.handle, 0x5800); });
}
void BM_WriteIOData(benchmark::State& state) {
    runOperation(state, [](Fixture& f) { return f.library.OstrelWriteIOData(f.handle, 0x0800); });
}
void BM_ReadIOData(benchmark::State& state) {
    runOperation(state, [](Fixture& f) {
        uint32_t levels = 0;
        return f.library.OstrelReadIOData(f.handle, &levels);
    });
}
void BM_GetAttributes(benchmark::State& state) {
    runOperation(state, [](Fixture& f) {
        uint16_t vid = 0, pid = 0, version = 0;
        return f.library.OstrelGetAttributes(f.handle, &vid, &pid, &version);
    });
}
void BM_OpenClose(benchmark::State& state) {
    runOperation(state, [](Fixture& f) {
        const int32_t handle = f.library.OstrelOpenDevicePath("/DEV/HIDRAW0");
        return handle == NO_DEVICE ? 0 : f.library.OstrelCloseDevice(handle);
    });
}
void BM_EnumerateOne(benchmark::State& state) {
    runOperation(state, [](Fixture& f) {
        char path[1024] = {};
        return f.library.OstrelGetDevicePath(0, path, sizeof path);
    });
}

// The same exchange as BM_ReadIOData without the library: one request written, one reply read.
void BM_RawExchange_ReadIOData(benchmark::State& state) {
    emulator::VirtualHidHost host;
    host.plugChip(std::make_shared<emulator::OstrelChip>(), {.path = "/dev/hidraw0"});
    auto connection = host.open("/dev/hidraw0");
    uint8_t sequence = 0;
    protocol::Report reply{};
    for (auto _ : state) {
        sequence = protocol::nextSequence(sequence);
        const auto request = protocol::encodeRequest(protocol::Command::ReadIoData, sequence, {});
        connection->writeReport(request, 3000);
        if (connection->readReport(reply, 3000) != ReadStatus::Ok) {
            state.SkipWithError("no reply");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
}

} // namespace

BENCHMARK(BM_SetDefaultRate);
BENCHMARK(BM_ResetToDefault);
BENCHMARK(BM_SetDeviceCfg_Factory);
BENCHMARK(BM_SetDeviceCfg_Longest);
BENCHMARK(BM_GetProductString);
BENCHMARK(BM_SetIODir);
BENCHMARK(BM_WriteIOData);
BENCHMARK(BM_ReadIOData);
BENCHMARK(BM_RawExchange_ReadIOData);
BENCHMARK(BM_GetAttributes);
BENCHMARK(BM_OpenClose);
BENCHMARK(BM_EnumerateOne);

int main(int argc, char** argv) {
    // The virtual host posts its notices through the event loop; one must exist.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
