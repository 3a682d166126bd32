#pragma once
// Every verb of ostrelctl, one file each: the file's setup function adds the verb to the command
// line with what it takes, its options and operands, and its run.

#include "cli/verb_set.h"

namespace cli {

void setupList(VerbSet& verbs);
void setupShow(VerbSet& verbs);
void setupIdentitySet(VerbSet& verbs);
void setupSerialSet(VerbSet& verbs);
void setupGpioRead(VerbSet& verbs);
void setupGpioDirection(VerbSet& verbs);
void setupGpioWrite(VerbSet& verbs);
void setupFactoryReset(VerbSet& verbs);
void setupBackup(VerbSet& verbs);
void setupApply(VerbSet& verbs);
void setupProgram(VerbSet& verbs);
void setupLedgerInit(VerbSet& verbs);
void setupLedgerShow(VerbSet& verbs);
void setupUdevRule(VerbSet& verbs);
void setupHelp(VerbSet& verbs);

// All of them, in the order the help lists them.
inline void setupVerbs(VerbSet& verbs) {
    setupList(verbs);
    setupShow(verbs);
    verbs.addGroup("identity", "the chip's USB identity");
    setupIdentitySet(verbs);
    verbs.addGroup("serial", "the chip's default serial settings");
    setupSerialSet(verbs);
    verbs.addGroup("gpio", "pins IO5-IO16");
    setupGpioRead(verbs);
    setupGpioDirection(verbs);
    setupGpioWrite(verbs);
    setupFactoryReset(verbs);
    setupBackup(verbs);
    setupApply(verbs);
    setupProgram(verbs);
    verbs.addGroup("ledger", "the production ledger a line of stations shares");
    setupLedgerInit(verbs);
    setupLedgerShow(verbs);
    setupUdevRule(verbs);
    setupHelp(verbs);
}

} // namespace cli
