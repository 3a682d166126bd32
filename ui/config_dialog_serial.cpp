// Default serial settings and factory reset of the main dialog. The four lists only change the
// five serial bytes of the record; the set button sends all five to the open device, and the
// factory-reset button asks the chip to return to its factory settings. The chip's stored
// settings are never read back: the lists show the user's last choice or the program's defaults.

#include "config/serial_settings.h"
#include "config_dialog.h"
#include "message_box.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <optional>
#include <span>
#include <string>

namespace ui {

namespace {

const char* const SET_SUCCEEDED = "设置成功!";
const char* const SET_FAILED = "设置不成功!";

// Empties `combo`, adds the texts of `table` in table order (the list is not sorted) and selects
// `position`. The program's own selection reaches no handler, whatever signal the list is bound
// by: the codes are set on their own, later in the initialisation.
template <typename Row> void fillList(QComboBox* combo, std::span<const Row> table, int position) {
    if (combo == nullptr) {
        return;
    }
    const QSignalBlocker quiet(combo);
    combo->clear();
    for (const Row& row : table) {
        combo->addItem(QString::fromUtf8(row.text.data(), qsizetype(row.text.size())));
    }
    combo->setCurrentIndex(position);
}

// The own text of the list's selected entry, as UTF-8 like the tables; nothing when no entry is
// selected. What stands in the list's edit field is never looked at.
std::optional<std::string> selectedEntryText(const QComboBox* combo) {
    if (combo == nullptr || combo->currentIndex() < 0) {
        return std::nullopt;
    }
    return combo->itemText(combo->currentIndex()).toStdString();
}

// The code of the table row whose text equals the selected entry's, first match wins; nothing
// when no entry is selected or no text is equal.
std::optional<uint8_t> selectedCode(const QComboBox* combo,
                                    std::span<const config::OptionEntry> table) {
    const auto text = selectedEntryText(combo);
    if (!text) {
        return std::nullopt;
    }
    const auto row = config::findOption(table, *text);
    return row ? std::optional<uint8_t>(row->code) : std::nullopt;
}

} // namespace

// Initialisation step 6: the four lists in table order, each with its default selected.
void ConfigDialog::fillSerialLists() {
    fillList(baudCombo, config::baudTable(), config::DEFAULT_BAUD_POSITION);
    fillList(stopBitsCombo, config::stopBitsTable(), config::DEFAULT_STOP_BITS_POSITION);
    fillList(parityCombo, config::parityTable(), config::DEFAULT_PARITY_POSITION);
    fillList(dataBitsCombo, config::dataBitsTable(), config::DEFAULT_DATA_BITS_POSITION);
}

// Initialisation step 11: the codes of the default rows, which agree with the selections made at
// step 6.
void ConfigDialog::initSerialCodes() {
    baudCode = config::DEFAULT_BAUD_CODE;
    parityCode = config::DEFAULT_PARITY_CODE;
    stopBitsCode = config::DEFAULT_STOP_BITS_CODE;
    dataBitsCode = config::DEFAULT_DATA_BITS_CODE;
    baudAux = config::DEFAULT_BAUD_AUX;
}

// 1020: sends the five bytes as they stand and reports what the chip said. Changes no code, no
// list and, past the not-connected check, not infoEdit.
void ConfigDialog::onSetDefaultRate() {
    if (!requireDevice()) {
        return;
    }
    const int32_t taken = library_.OstrelSetDefaultRate(deviceHandle, baudCode, parityCode,
                                                        stopBitsCode, dataBitsCode, baudAux);
    showMessage(this, QString::fromUtf8(taken != 0 ? SET_SUCCEEDED : SET_FAILED));
}

// Selection changes of the four lists: the selected entry's own text, matched exactly against
// its table, gives the code; a baud-rate row gives baudAux too, so no earlier choice leaves a
// trace. No match, or no selection, leaves every code as it was.
void ConfigDialog::onParitySelected() {
    if (const auto code = selectedCode(parityCombo, config::parityTable())) {
        parityCode = *code;
    }
}

void ConfigDialog::onDataBitsSelected() {
    if (const auto code = selectedCode(dataBitsCombo, config::dataBitsTable())) {
        dataBitsCode = *code;
    }
}

void ConfigDialog::onBaudSelected() {
    const auto text = selectedEntryText(baudCombo);
    if (!text) {
        return;
    }
    if (const auto row = config::findBaud(*text)) {
        baudCode = row->code;
        baudAux = row->aux;
    }
}

void ConfigDialog::onStopBitsSelected() {
    if (const auto code = selectedCode(stopBitsCombo, config::stopBitsTable())) {
        stopBitsCode = *code;
    }
}

// 1050: asks the chip for its factory settings. Its result is not examined and nothing is shown;
// nothing in the dialog is re-read or reset either: the lists, codes, identity texts and pin
// masks keep their values, whatever the chip now holds.
void ConfigDialog::onFactoryReset() {
    if (!requireDevice()) {
        return;
    }
    library_.OstrelResetToDefault(deviceHandle);
}

} // namespace ui
