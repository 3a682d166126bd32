/* The yardstick of `ostrelctl --help`: the same text, made at build time from ostrelctl's own
 * output, printed by plain C. */

#include "help_text.h"

#include <stdio.h>

int main(void) {
    fwrite(HELP_TEXT, 1, sizeof HELP_TEXT - 1, stdout);
    return 0;
}
