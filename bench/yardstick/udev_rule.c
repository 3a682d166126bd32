/* The yardstick of `ostrelctl udev-rule VID:PID`: the IDs checked as four hex digits each and the
 * two rule lines printed, in plain C. */

#include <ctype.h>
#include <stdio.h>
#include <string.h>

/* Stops at the first character that is not a hex digit, so a terminator inside the four ends the
   scan. */
static int fourHexDigits(const char* text) {
    for (int i = 0; i < 4; ++i) {
        /* The cast matters: isxdigit is undefined for negative values, which a plain char can
           hold. */
        if (!isxdigit((unsigned char)text[i])) {
            return 0;
        }
    }
    return 1;
}

int main(int argc, char** argv) {
    /* The length is tested first, so index 4 and offset 5 are known to lie inside the string. */
    if (argc != 2 || strlen(argv[1]) != 9 || argv[1][4] != ':' || !fourHexDigits(argv[1]) ||
        !fourHexDigits(argv[1] + 5)) {
        fputs("usage: udev-rule VID:PID\n", stderr);
        return 2;
    }
    /* udev matches text case-sensitively: 1209:000a is printed as 1209 and 000a in the first rule,
       1209 and 000A in the second. */
    char vid[5], pid[5], vidUpper[5], pidUpper[5];
    for (int i = 0; i < 4; ++i) {
        vid[i] = (char)tolower((unsigned char)argv[1][i]);
        pid[i] = (char)tolower((unsigned char)argv[1][5 + i]);
        vidUpper[i] = (char)toupper((unsigned char)argv[1][i]);
        pidUpper[i] = (char)toupper((unsigned char)argv[1][5 + i]);
    }
    vid[4] = pid[4] = vidUpper[4] = pidUpper[4] = '\0';
    printf("KERNEL==\"hidraw*\", SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"%s\", "
           "ATTRS{idProduct}==\"%s\", TAG+=\"uaccess\"\n",
           vid, pid);
    printf("KERNEL==\"hidraw*\", SUBSYSTEMS==\"hid\", KERNELS==\"0003:%s:%s.*\", "
           "TAG+=\"uaccess\"\n",
           vidUpper, pidUpper);
    return 0;
}
