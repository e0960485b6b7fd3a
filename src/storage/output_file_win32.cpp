/*
 * Creates, writes and deletes files through the Win32 API. createExclusive() passes a new handle
 * to a WindowsOutputFile, which owns it until the first close(), made by the caller or by the
 * destructor. INVALID_HANDLE_VALUE in handle_ marks the closed state that write() and close()
 * test.
 */
#include <windows.h>

#include <algorithm>

#include "base/path.h"
#include "storage/output_file.h"

namespace ambrix::storage {
namespace {

Error windowsError(const char* operation, std::string_view path, DWORD code) {
    return operationError(operation, path, static_cast<long>(code));
}

class WindowsOutputFile final : public OutputFile {
public:
    WindowsOutputFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    ~WindowsOutputFile() override { close(); }

    IoResult write(std::span<const std::uint8_t> data) override {
        if (handle_ == INVALID_HANDLE_VALUE) return {0, makeError("write " + path_ + ": file already closed")};
        std::size_t done = 0;
        while (done < data.size()) {
            // WriteFile takes a 32-bit count, so larger data goes out in pieces of at most 1 GiB:
            // 2.5 GiB needs at least three calls.
            DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
            DWORD written = 0;
            if (!WriteFile(handle_, data.data() + done, piece, &written, nullptr)) {
                return {done, windowsError("write", path_, GetLastError())};
            }
            done += written;
        }
        return {done, Error()};
    }

    Error close() override {
        if (handle_ == INVALID_HANDLE_VALUE) return Error();
        HANDLE handle = handle_;
        // Cleared before CloseHandle, so that the destructor does not close the same value again
        // after an explicit close(), even one that failed.
        handle_ = INVALID_HANDLE_VALUE;
        if (!CloseHandle(handle)) return windowsError("close", path_, GetLastError());
        return Error();
    }

private:
    HANDLE handle_;
    std::string path_;
};

// False also when the attributes cannot be read for another reason, so an "access denied" then
// stays a plain failure, not alreadyExists.
bool somethingExistsAt(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

CreatedFile createExclusive(std::string_view path) {
    std::wstring widePath = pathFromUtf8(path).native();
    // CREATE_NEW checks and creates in one step. While the handle is open, others may read or
    // delete the file, but opening it for writing fails.
    HANDLE handle = CreateFileW(widePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Saved at once, because somethingExistsAt() makes another system call that can replace
        // the last error.
        DWORD code = GetLastError();
        // A folder of that name answers "access denied" rather than "exists".
        bool exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ||
                      (code == ERROR_ACCESS_DENIED && somethingExistsAt(widePath));
        return {nullptr, exists, windowsError("open", path, code)};
    }
    return {std::make_unique<WindowsOutputFile>(handle, std::string(path)), false, Error()};
}

Error removeFile(std::string_view path) {
    if (!DeleteFileW(pathFromUtf8(path).c_str())) return windowsError("remove", path, GetLastError());
    return Error();
}

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string joined(folder);
    // Windows accepts both separators, so a folder ending in either one gets no second.
    if (joined.empty() || (joined.back() != '\\' && joined.back() != '/')) joined += '\\';
    joined += name;
    return joined;
}

}  // namespace ambrix::storage
