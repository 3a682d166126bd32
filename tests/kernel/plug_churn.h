#pragma once
// Boards plugged in and pulled out through /dev/uhid at random, 0-30 ms apart, the way a bench
// is worked at its fastest: a few slots, each empty or holding a device. An event plugs an empty
// slot (a board seen before, or a new one at its factory identity) or pulls what a full one
// holds; one slot takes a HID device that is no Ostrel. Nothing waits for the kernel to make a
// node, so devices come and go while the host lists, probes and opens others. Every board ever
// plugged is kept, so what each holds can be read once all are out.

#include "chip_device.h"
#include "emulator/ostrel_chip.h"
#include "hidraw_lookup.h"
#include "uhid_device.h"

#include <QString>
#include <chrono>
#include <deque>
#include <linux/input.h>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

class PlugChurn {
public:
    static constexpr std::size_t CHIP_SLOTS = 4;
    static constexpr int MAX_GAP_MS = 30;

    explicit PlugChurn(uint32_t seed) : random_(seed), slots_(CHIP_SLOTS + 1) {}
    ~PlugChurn() { pullAll(); }
    PlugChurn(const PlugChurn&) = delete;
    PlugChurn& operator=(const PlugChurn&) = delete;

    // Runs `count` events, each after a gap of 0-30 ms; false, with the reason, when a device
    // cannot be made at all (the kernel refusing it is a failure of the harness, not a plug).
    bool run(int count, QString& why) {
        std::uniform_int_distribution<int> gap(0, MAX_GAP_MS);
        std::uniform_int_distribution<std::size_t> slot(0, slots_.size() - 1);
        for (int i = 0; i < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gap(random_)));
            Slot& chosen = slots_[slot(random_)];
            if (chosen.device) {
                chosen.device.reset();
                ++pulls_;
            } else if (!plug(chosen, &chosen == &slots_.back(), why)) {
                return false;
            }
        }
        return true;
    }

    // Plugs a new board into an empty chip slot (pulling one out first when none is empty).
    emulator::OstrelChip* plugNewBoard(QString& why) {
        Slot& chosen = slots_.front();
        chosen.device.reset();
        chosen.board = newBoard();
        return plugDevice(chosen, why) ? chosen.board : nullptr;
    }

    // The nodes of the boards plugged in now, once the kernel has made them.
    std::optional<std::vector<std::string>> pluggedBoardNodes() const {
        std::vector<std::string> nodes;
        for (std::size_t i = 0; i < CHIP_SLOTS; ++i) {
            if (slots_[i].device) {
                const auto node = uhid::waitForHidrawNode(slots_[i].device->description().phys,
                                                          std::chrono::seconds(10));
                if (!node) {
                    return std::nullopt;
                }
                nodes.push_back(*node);
            }
        }
        return nodes;
    }

    void pullAll() {
        for (Slot& slot : slots_) {
            slot.device.reset();
        }
    }

    const std::deque<std::unique_ptr<emulator::OstrelChip>>& boards() const { return boards_; }
    int plugs() const { return plugs_; }
    int pulls() const { return pulls_; }

private:
    struct Slot {
        emulator::OstrelChip* board = nullptr; // the board last plugged here
        std::unique_ptr<uhid::UhidDevice> device;
    };

    emulator::OstrelChip* newBoard() {
        boards_.push_back(std::make_unique<emulator::OstrelChip>());
        return boards_.back().get();
    }

    bool plug(Slot& slot, bool foreign, QString& why) {
        if (foreign) {
            uhid::DeviceDescription description;
            description.name = "DIV Od Evoder"; // the Ostrel's name and IDs, another usage
            description.phys = uhid::uniquePhys("churn-foreign");
            description.uniq = "12345678";
            description.bus = BUS_USB;
            description.vendorId = 0x1209;
            description.productId = 0x0001;
            description.reportDescriptor = uhid::bridgeReportDescriptor(0xFF00, 0x01);
            std::string error;
            slot.device = uhid::UhidDevice::create(
                description,
                [](std::span<const uint8_t>) { return std::vector<std::vector<uint8_t>>{}; },
                error);
            if (!slot.device) {
                why = QString::fromStdString(error);
                return false;
            }
            ++plugs_;
            return true;
        }
        // Half the time the board that was here comes back; otherwise a new one.
        if (slot.board == nullptr || random_() % 2 == 0) {
            slot.board = newBoard();
        }
        return plugDevice(slot, why);
    }

    bool plugDevice(Slot& slot, QString& why) {
        std::string error;
        slot.device = uhid::plugChip(*slot.board, uhid::uniquePhys("churn"), error);
        if (!slot.device) {
            why = QString::fromStdString(error);
            return false;
        }
        ++plugs_;
        return true;
    }

    std::mt19937 random_;
    std::vector<Slot> slots_; // the chip slots, then the foreign device's
    std::deque<std::unique_ptr<emulator::OstrelChip>> boards_;
    int plugs_ = 0;
    int pulls_ = 0;
};
