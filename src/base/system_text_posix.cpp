/*
 * Gives the system's text for an errno value and sorts the value into a FailureKind, with other
 * for what the switch does not list.
 */
#include <cerrno>
#include <cstring>

#include "base/error.h"

namespace ambrix {

std::string systemErrorText(long code) { return std::strerror(static_cast<int>(code)); }

FailureKind failureKind(long code) {
    switch (code) {
        case ECONNREFUSED: return FailureKind::connectionRefused;
        case ECONNRESET:
        case ECONNABORTED:
        case EPIPE:
        case ENETRESET: return FailureKind::connectionReset;
        case ETIMEDOUT: return FailureKind::timedOut;
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ENETDOWN:
        case EHOSTDOWN: return FailureKind::unreachable;
        case ENOENT: return FailureKind::notFound;
        // A read-only file system counts as denied access.
        case EACCES:
        case EPERM:
        case EROFS: return FailureKind::accessDenied;
        // A used-up quota counts as a full disk, even while the disk itself has room.
        case ENOSPC:
        case EDQUOT: return FailureKind::diskFull;
        default: return FailureKind::other;
    }
}

}  // namespace ambrix
