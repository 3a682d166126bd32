#pragma once
// Holds the calling thread to files' mode bits while it lives, as a user without privileges is.
// Root opens any file whatever its mode, through CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH; this
// takes both out of the thread's effective set (they stay permitted, so they come back at the
// end). The kernel then refuses a mode-000 node with EACCES through the very check that refuses
// a user whom no udev rule let in. Capabilities belong to a thread: other threads keep theirs.
// For anyone else the two are not effective in the first place, and the guard changes nothing.

#include <cstring>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class FileModesEnforced {
public:
    FileModesEnforced() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) {
            return;
        }
        __user_cap_data_struct lowered[_LINUX_CAPABILITY_U32S_3];
        std::memcpy(lowered, saved_, sizeof lowered);
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~FileModesEnforced() {
        if (lowered_) {
            ::syscall(SYS_capset, &header_, saved_);
        }
    }
    FileModesEnforced(const FileModesEnforced&) = delete;
    FileModesEnforced& operator=(const FileModesEnforced&) = delete;

    // False when the capabilities could not be read or set: the modes may then not hold.
    bool holds() const { return lowered_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3]{};
    bool lowered_ = false;
};
