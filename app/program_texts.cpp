/*
 * Holds the constant texts that answerCommandLine and printAnswer work from, one object for each
 * program. Each initialiser follows the field order of ProgramTexts, name and then help. Adjacent
 * literals join into one string, so every printed line needs its own newline escape.
 */
#include "program_texts.h"

namespace app {

// The header's extern declaration gives this const object external linkage; without that include
// it would be local to this file and main could not link to it. The name also opens the error
// message of printAnswer.
const ProgramTexts OSTRELSETCFG_TEXTS{
    "ostrelsetcfg",
    "Usage: ostrelsetcfg [--help | --version]\n"
    "Configures Ostrel USB HID-to-UART bridge chips in one window: their default serial\n"
    "settings, their USB identity, and the directions and levels of their pins IO5 to IO16.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "It reads no other options: any other argument, Qt's own (-platform...) included, is\n"
    "ignored.\n"
    "\n"
    "The chips are reached through their /dev/hidrawN nodes. The udev rule installed with the\n"
    "program, 70-ostrel.rules, gives the user logged in at the machine read-write access to\n"
    "chips at the factory identity (USB 1209:0001); a chip with another identity needs a line of\n"
    "its own, as the rule file's last comment shows.\n"
    "\n"
    "ostrelsetcfg-bench runs the same program over emulated chips, to try it without a chip.\n"};

// Both fields are views of string literals, which live as long as the program. The help must end
// in a newline because fputs adds none.
const ProgramTexts BENCH_TEXTS{
    "ostrelsetcfg-bench",
    "Usage: ostrelsetcfg-bench [--help | --version]\n"
    "OstrelSetCfg on a virtual bench, to try it without a chip: the program over two emulated\n"
    "Ostrel chips and a USB keyboard, beside a window that plugs and unplugs devices, shows what\n"
    "each chip stores and what its pins do, sets the levels on its input pins and switches on\n"
    "faults. It needs no hardware, no udev rule and no permissions.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "It reads no other options: any other argument, Qt's own (-platform...) included, is\n"
    "ignored.\n"
    "\n"
    "ostrelsetcfg is the program for real chips.\n"};

} // namespace app
