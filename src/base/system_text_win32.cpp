/*
 * Asks Windows for the message of a system error code and returns it as UTF-8, without trailing
 * line breaks or spaces.
 */
#include <windows.h>

#include "base/error.h"
#include "base/utf.h"

namespace ambrix {

std::string systemErrorText(long code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`, hence
    // the cast.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                                  nullptr);
    std::u16string text;
    if (length > 0 && buffer) text.assign(buffer, buffer + length);
    // Freed only now that `text` holds a copy.
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) text.pop_back();
    if (text.empty()) return "system error " + std::to_string(code);
    return utf16ToUtf8(text);
}

}  // namespace ambrix
