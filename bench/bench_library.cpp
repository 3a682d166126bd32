// The bridge library's own cost per operation over the emulator, and the reports each operation
// exchanges. The "raw exchange" cases carry out ReadIOData's exchange by hand, with the same
// checks, straight through the host: the difference is what the library itself costs. The
// "null chip" cases do both over a chip that does no work, leaving the emulated chip's share out.

#include "device/ostrel_library.h"
#include "device/protocol.h"
#include "emulator/virtual_hid_host.h"
#include "null_chip.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <functional>
#include <string_view>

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

// The yardstick for the library's cost: one ReadIOData exchange as the library carries it out,
// written out by hand without handles, last-error values or generality. Queued reports are set
// aside, the request is sent, reports that are not its reply are set aside, the reply is checked
// and its levels decoded. Not inlined, so that an instruction count can name it.
[[gnu::noinline]] bool rawReadIoData(HidConnection& connection, uint8_t& sequence,
                                     protocol::Report& reply, uint32_t& levels) {
    constexpr int SET_ASIDE = 64;
    for (int stale = 0; stale < SET_ASIDE && connection.readReport(reply, 0) == ReadStatus::Ok;
         ++stale) {
    }
    sequence = protocol::nextSequence(sequence);
    const auto request = protocol::encodeRequest(protocol::Command::ReadIoData, sequence, {});
    if (!connection.writeReport(request, 3000)) {
        return false;
    }
    for (int discarded = 0; discarded < SET_ASIDE; ++discarded) {
        if (connection.readReport(reply, 3000) != ReadStatus::Ok) {
            return false;
        }
        protocol::ReplyView view;
        switch (protocol::checkReply(reply, protocol::Command::ReadIoData, sequence,
                                     protocol::LEVELS_SIZE, view)) {
        case protocol::ReplyVerdict::Accepted:
            levels = protocol::decodeLevels(view.payload.first<protocol::LEVELS_SIZE>());
            return true;
        case protocol::ReplyVerdict::ErrorStatus:
            return false;
        case protocol::ReplyVerdict::Discard:
            continue;
        }
    }
    return false;
}

void runRaw(benchmark::State& state, HidHost& host, const std::string& path) {
    auto connection = host.open(path);
    uint8_t sequence = 0;
    protocol::Report reply{};
    uint32_t levels = 0;
    for (auto _ : state) {
        if (!rawReadIoData(*connection, sequence, reply, levels)) {
            state.SkipWithError("no reply");
            break;
        }
        benchmark::DoNotOptimize(levels);
    }
}

// BM_ReadIOData's exchange through the yardstick instead of the library, over the emulated chip.
void BM_RawExchange_ReadIOData(benchmark::State& state) {
    emulator::VirtualHidHost host;
    host.plugChip(std::make_shared<emulator::OstrelChip>(), {.path = "/dev/hidraw0"});
    runRaw(state, host, "/dev/hidraw0");
}

// The same two over a chip that does no work: what is left is the host side alone.
void BM_ReadIOData_NullChip(benchmark::State& state) {
    bench::NullChipHost host;
    OstrelLibrary library(host);
    const int32_t handle = library.OstrelOpenDevicePath(bench::NULL_CHIP_PATH);
    library.OstrelSetTimeOut(handle, 3000, 3000);
    for (auto _ : state) {
        uint32_t levels = 0;
        if (library.OstrelReadIOData(handle, &levels) == 0) {
            state.SkipWithError("operation failed");
            break;
        }
        benchmark::DoNotOptimize(levels);
    }
}
void BM_RawExchange_ReadIOData_NullChip(benchmark::State& state) {
    bench::NullChipHost host;
    runRaw(state, host, bench::NULL_CHIP_PATH);
}

} // namespace

namespace {

struct Case {
    const char* name;
    void (*run)(benchmark::State&);
};

const Case CASES[] = {
    {"BM_SetDefaultRate", BM_SetDefaultRate},
    {"BM_ResetToDefault", BM_ResetToDefault},
    {"BM_SetDeviceCfg_Factory", BM_SetDeviceCfg_Factory},
    {"BM_SetDeviceCfg_Longest", BM_SetDeviceCfg_Longest},
    {"BM_GetProductString", BM_GetProductString},
    {"BM_SetIODir", BM_SetIODir},
    {"BM_WriteIOData", BM_WriteIOData},
    {"BM_ReadIOData", BM_ReadIOData},
    {"BM_RawExchange_ReadIOData", BM_RawExchange_ReadIOData},
    {"BM_ReadIOData_NullChip", BM_ReadIOData_NullChip},
    {"BM_RawExchange_ReadIOData_NullChip", BM_RawExchange_ReadIOData_NullChip},
    {"BM_GetAttributes", BM_GetAttributes},
    {"BM_OpenClose", BM_OpenClose},
    {"BM_EnumerateOne", BM_EnumerateOne},
};

// "--iterations=N" (taken out of the arguments): every case runs exactly N times, as an
// instruction count wants, instead of for as many as fill the benchmark's minimum time (under
// valgrind the first, slowest, call can fill it alone). 0 without it.
int64_t takeIterations(int& argc, char** argv) {
    constexpr std::string_view OPTION = "--iterations=";
    int64_t iterations = 0;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with(OPTION)) {
            iterations = std::strtoll(argv[i] + OPTION.size(), nullptr, 10);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return iterations;
}

} // namespace

int main(int argc, char** argv) {
    const int64_t iterations = takeIterations(argc, argv);
    // The virtual host posts its notices through the event loop; one must exist.
    QCoreApplication app(argc, argv);
    for (const Case& c : CASES) {
        benchmark::internal::Benchmark* registered = benchmark::RegisterBenchmark(c.name, c.run);
        if (iterations > 0) {
            registered->Iterations(iterations);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
