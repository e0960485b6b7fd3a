/*
 * Gives the system's text for a Windows error code, as UTF-8, and sorts the code into a
 * FailureKind. Winsock and Win32 codes share one switch, since their numbers do not overlap.
 */
#include <winsock2.h>
#include <windows.h>

#include "base/error.h"
#include "base/utf.h"

namespace ambrix {

std::string systemErrorText(long code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence
    // the cast of a pointer to the pointer. IGNORE_INSERTS leaves placeholders such as %1 as they
    // are, because no arguments are passed for them.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                                  nullptr);
    std::u16string text;
    if (length > 0 && buffer) text.assign(buffer, buffer + length);
    // The text was copied above, so the system's buffer can go back, through LocalFree as
    // FormatMessageW requires.
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) text.pop_back();
    // Reached with no text when the lookup failed or the trimming left nothing; the number still
    // tells the codes apart.
    if (text.empty()) return "system error " + std::to_string(code);
    return utf16ToUtf8(text);
}

FailureKind failureKind(long code) {
    constexpr long kDiskQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED, not in every SDK's headers
    switch (code) {
        case WSAECONNREFUSED: return FailureKind::connectionRefused;
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case WSAENETRESET:
        case WSAESHUTDOWN: return FailureKind::connectionReset;
        case WSAETIMEDOUT:
        case ERROR_SEM_TIMEOUT: return FailureKind::timedOut;
        case WSAEHOSTUNREACH:
        case WSAENETUNREACH:
        case WSAENETDOWN:
        case WSAEHOSTDOWN:
        case ERROR_NETWORK_UNREACHABLE:
        case ERROR_HOST_UNREACHABLE: return FailureKind::unreachable;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH: return FailureKind::notFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT: return FailureKind::accessDenied;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case kDiskQuotaExceeded: return FailureKind::diskFull;
        default: return FailureKind::other;
    }
}

}  // namespace ambrix
