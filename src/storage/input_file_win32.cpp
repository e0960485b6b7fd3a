/*
 * Opens an existing file through the Win32 API and hands it out as an InputFile. openInputFile()
 * obtains the handle, and the WindowsInputFile built around it owns that handle until destruction.
 * read() and stat() check the flag that close() sets before they ask the system, and failures
 * carry the operation and the path.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "base/path.h"
#include "storage/input_file.h"

namespace ambrix::storage {
namespace {

Error windowsError(const char* operation, std::string_view path, DWORD code) {
    return operationError(operation, path, static_cast<long>(code));
}

class WindowsInputFile final : public InputFile {
public:
    WindowsInputFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    ~WindowsInputFile() override { CloseHandle(handle_); }

    IoResult read(std::span<std::uint8_t> buffer) override {
        // Without this, a zero-byte ReadFile would succeed with got == 0 and pass for the end of
        // the file.
        if (buffer.empty()) return {};
        if (closed_.load()) return {0, closedError("read")};
        // ReadFile counts in 32 bits, so a 4 GiB size cast directly would become 0. One call fills
        // at most 1 GiB, and callers must accept a short read.
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
        DWORD got = 0;
        if (!ReadFile(handle_, buffer.data(), piece, &got, nullptr)) {
            DWORD code = GetLastError();
            // A pipe whose writer has gone reports its end this way.
            if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return {0, errEOF()};
            return {0, windowsError("read", path_, code)};
        }
        if (got == 0) return {0, errEOF()};
        return {got, Error()};
    }

    Result<InputFileInfo> stat() override {
        if (closed_.load()) return closedError("stat");
        // GetFileType first: handle information is only defined for disk files.
        DWORD type = GetFileType(handle_);
        // FILE_TYPE_UNKNOWN can also be a valid answer; only the last error tells a failure from
        // it.
        if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
            return windowsError("stat", path_, GetLastError());
        }
        if (type != FILE_TYPE_DISK) return InputFileInfo{false, 0};
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(handle_, &info)) return windowsError("stat", path_, GetLastError());
        bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // The high half is widened before the shift, as shifting a 32-bit value by 32 is
        // undefined. High 1 and low 5 give 4294967301.
        std::int64_t size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                                      info.nFileSizeLow);
        return InputFileInfo{!folder, size};
    }

    // Only raises the flag; the handle stays open until the destructor. A read under way on
    // another thread thus keeps a valid handle, whose value Windows cannot give to something else
    // meanwhile.
    void close() override { closed_.store(true); }

private:
    Error closedError(const char* operation) const {
        return makeError(std::string(operation) + " " + path_ + ": file already closed");
    }

    const HANDLE handle_;
    std::atomic<bool> closed_{false};
    std::string path_;
};

}  // namespace

Result<std::unique_ptr<InputFile>> openInputFile(std::string_view utf8Path) {
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so that stat() can
    // name it a folder instead of the open failing with "access denied".
    HANDLE handle = CreateFileW(pathFromUtf8(utf8Path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return windowsError("open", utf8Path, GetLastError());
    return std::unique_ptr<InputFile>(std::make_unique<WindowsInputFile>(handle, std::string(utf8Path)));
}

}  // namespace ambrix::storage
