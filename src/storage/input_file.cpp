#include "storage/input_file.h"

#include <atomic>
#include <string>

#include "base/fs.h"
#include "i18n/message.h"

namespace ambrix::storage {
namespace {

class OpenInputFile final : public InputFile {
public:
    explicit OpenInputFile(fs::File file) : file_(std::move(file)) {}

    IoResult read(std::span<std::uint8_t> buffer) override {
        if (buffer.empty()) return {};
        if (closed_.load()) return {0, closedError("read")};
        return file_.read(buffer);
    }

    Result<InputFileInfo> stat() override {
        if (closed_.load()) return closedError("stat");
        Result<fs::Facts> facts = file_.stat();
        if (!facts.ok()) return facts.error();
        return InputFileInfo{facts->kind == fs::Kind::file, facts->size,   facts->modified,
                             facts->changed,                facts->device, facts->fileNumber};
    }

    // The handle itself stays open until destruction (see the header).
    void close() override { closed_.store(true); }

private:
    Error closedError(const char* operation) const {
        return makeError(std::string(operation) + " " + file_.path() + ": file already closed");
    }

    fs::File file_;
    std::atomic<bool> closed_{false};
};

}  // namespace

Result<std::unique_ptr<InputFile>> openInputFile(std::string_view utf8Path) {
    Result<fs::File> file = fs::openForReading(utf8Path, fs::Sharing::noWriters);
    if (!file.ok()) {
        if (fs::conditionOf(file.error()) == fs::Condition::inUse) {
            return i18n::wrapError("error.file_in_use", file.error());
        }
        return file.error();
    }
    return std::unique_ptr<InputFile>(std::make_unique<OpenInputFile>(std::move(file).value()));
}

}  // namespace ambrix::storage
