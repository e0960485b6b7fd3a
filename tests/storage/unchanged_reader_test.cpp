#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "i18n/message.h"
#include "storage/input_file.h"

namespace ambrix::storage {
namespace {

// A file that holds `content` now and whose information at the end is `atEnd`;
// counts the system calls a real file would make.
class ScriptedFile final : public InputFile {
public:
    ScriptedFile(std::string content, InputFileInfo atEnd) : content_(std::move(content)), atEnd_(atEnd) {}

    IoResult read(std::span<std::uint8_t> buffer) override {
        ++reads;
        const std::size_t n = std::min(buffer.size(), content_.size() - at_);
        if (n == 0) return {0, errEOF()};
        std::memcpy(buffer.data(), content_.data() + at_, n);
        at_ += n;
        return {n, Error()};
    }
    Result<InputFileInfo> stat() override {
        ++stats;
        return atEnd_;
    }
    void close() override {}

    int reads = 0;
    int stats = 0;

private:
    std::string content_;
    std::size_t at_ = 0;
    InputFileInfo atEnd_;
};

InputFileInfo infoOf(std::int64_t size, std::int64_t changed = 7) {
    return InputFileInfo{true, size, 5, changed, 1, 2};
}

struct Outcome {
    std::string read;
    bool unchanged = false;  // ended with errEOF
    std::string error;       // the error's key otherwise
};

// Reads through the reader with buffers of `bufferSize` until an error.
Outcome readAll(UnchangedFileReader& reader, std::size_t bufferSize) {
    Outcome outcome;
    std::vector<std::uint8_t> buffer(bufferSize);
    for (int i = 0; i < 1000; ++i) {
        IoResult got = reader.read(buffer);
        outcome.read.append(reinterpret_cast<const char*>(buffer.data()), got.n);
        if (got.err.is(errEOF())) {
            outcome.unchanged = true;
            return outcome;
        }
        if (got.err) {
            const i18n::LocalError* local = i18n::findLocalError(got.err);
            outcome.error = local ? local->message.key : "other";
            EXPECT_TRUE(reader.gave(got.err));
            return outcome;
        }
    }
    ADD_FAILURE() << "no end";
    return outcome;
}

// The file as it was at the start arrives whole and checked; a file that
// differs fails with error.file_changed, whichever way it changed. A file read
// in one buffer that holds more than it costs one read and the check of its
// information, no read of its own at the end.
TEST(UnchangedFileReaderTest, ReadsTheFileAsItWasOrFails) {
    const std::string content(4096, 'a');
    struct Case {
        const char* name;
        std::string now;        // what the file holds when read
        InputFileInfo atEnd;    // its information at the end
        std::size_t buffer;
        bool unchanged;
        int reads;              // -1: not counted
    };
    const Case cases[] = {
        {"as it was, one buffer", content, infoOf(4096), 65536, true, 1},
        {"as it was, the buffer exactly its size", content, infoOf(4096), 4096, true, 2},
        {"as it was, several buffers", content, infoOf(4096), 1000, true, 5},
        {"grown, one buffer", content + "b", infoOf(4097), 65536, false, 1},
        {"grown, several buffers", content + "b", infoOf(4097), 1000, false, -1},
        {"shrunk", content.substr(0, 100), infoOf(100), 65536, false, -1},
        {"rewritten in place", content, infoOf(4096, 8), 65536, false, 1},
        {"grown only after the read", content, infoOf(4097), 65536, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFile file(c.now, c.atEnd);
        UnchangedFileReader reader(file, infoOf(4096));
        Outcome outcome = readAll(reader, c.buffer);
        EXPECT_EQ(outcome.unchanged, c.unchanged);
        if (c.unchanged) {
            EXPECT_EQ(outcome.read, content);
            EXPECT_EQ(file.stats, 1);
        } else {
            EXPECT_EQ(outcome.error, "error.file_changed");
        }
        if (c.reads >= 0) {
            EXPECT_EQ(file.reads, c.reads);
        }
    }
}

// An empty file is checked at its end too.
TEST(UnchangedFileReaderTest, EmptyFileIsCheckedAtItsEnd) {
    ScriptedFile same("", infoOf(0));
    UnchangedFileReader reader(same, infoOf(0));
    EXPECT_TRUE(readAll(reader, 65536).unchanged);
    EXPECT_EQ(same.stats, 1);

    ScriptedFile grown("x", infoOf(1));
    UnchangedFileReader growing(grown, infoOf(0));
    EXPECT_EQ(readAll(growing, 65536).error, "error.file_changed");
}

}  // namespace
}  // namespace ambrix::storage
