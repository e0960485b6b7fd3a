// Received files under arbitrary sent names, created for real in a folder of
// this process's own: a few names taken first by other files, then one to
// three files received under the same name. Each must be invisible until its
// commit, then lie directly inside the folder under the next free numbered
// name (from the first number not yet tried for that name), with exactly its
// bytes; the folder holds nothing else. The folder is
// emptied after every input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/io.h"
#include "base/utf.h"
#include "storage/name_numbers.h"
#include "storage/unique_file.h"
#include "wire/protocol.h"

namespace {

namespace stdfs = std::filesystem;

// A fresh folder under the temporary folder, removed when the process ends.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (stdfs::temp_directory_path() / "ambrix-fuzz-incoming-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~ScratchFolder() { remove(); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const stdfs::path& path() const { return path_; }
    void remove() {
        std::error_code ignored;
        stdfs::remove_all(path_, ignored);
    }

private:
    stdfs::path path_;
};

ScratchFolder& scratch() {
    static ScratchFolder folder;
    return folder;
}

void require(bool condition) {
    if (condition) return;
    scratch().remove();
    std::abort();
}

std::set<std::string> namesInFolder() {
    std::set<std::string> names;
    for (const stdfs::directory_entry& entry : stdfs::directory_iterator(scratch().path())) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string contentOf(const stdfs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void emptyFolder() {
    for (const std::string& name : namesInFolder()) {
        std::error_code error;
        stdfs::remove(scratch().path() / name, error);
        require(!error);
    }
}

// A name that stays one entry of the folder it is joined to.
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Where the system limits names to 255 bytes, as Linux does.
bool fitsTheSystem(std::string_view name) { return name.size() <= 255; }

// What windowsSafeFileName promises beyond a plain name: valid UTF-8, none of
// the characters Windows refuses, no dot in front, no blank or dot at the end.
bool isWindowsSafe(std::string_view name) {
    if (!isPlainName(name) || !ambrix::isValidUtf8(name)) return false;
    if (name.front() == '.' || name.back() == '.' || name.back() == ' ') return false;
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view("\\:*?\"<>|").find(c) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

void takeName(const std::string& name) {
    std::ofstream(scratch().path() / name, std::ios::binary) << "taken";
}

// Receives `content` under `sentName`; returns the name it got. `present`
// is what the folder holds before.
std::string receive(std::string_view sentName, const std::string& content, const std::set<std::string>& present,
                    const std::string& expected) {
    const std::string folder = scratch().path().string();
    ambrix::Result<ambrix::storage::IncomingFile> file = ambrix::storage::IncomingFile::create(folder, sentName);
    require(file.ok());
    require(file->name() == expected);
    // Until the commit nothing carries the file's name; at most a partial name.
    for (const std::string& name : namesInFolder()) {
        require(present.contains(name) || name.ends_with(ambrix::storage::kPartialSuffix));
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    require(!ambrix::writeAll(file->writer(), bytes));
    ambrix::Result<std::string> committed = file->commit();
    require(committed.ok() && *committed == expected && file->name() == expected);
    require(isPlainName(*committed) && fitsTheSystem(*committed));
    const stdfs::path where = scratch().path() / *committed;
    require(where.parent_path() == scratch().path());
    require(stdfs::is_regular_file(stdfs::symlink_status(where)));
    require(contentOf(where) == content);
    return *committed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const int taken = input.ConsumeIntegralInRange(0, 3);
    const int copies = input.ConsumeIntegralInRange(1, 3);
    const std::string content = input.ConsumeRandomLengthString(32);
    const std::string sentName = input.ConsumeRemainingBytesAsString();

    require(isPlainName(ambrix::wire::safeFileName(sentName)));
    const std::string safe = ambrix::storage::windowsSafeFileName(sentName);
    require(isWindowsSafe(safe));

    // A name cut at the system's limit may read like a numbered one ("…a (2)"
    // for number 0 is also number 2's name): the receiver skips a number
    // whose name is taken, so the expected name is the first free one.
    std::set<std::string> present;
    for (int i = 0; i < taken; ++i) {
        const std::string name = ambrix::storage::candidateName(safe, i);
        require(isPlainName(name) && fitsTheSystem(name));
        if (present.contains(name)) continue;
        takeName(name);
        present.insert(name);
    }
    // Numbering starts at the first number not yet tried for the name in this
    // folder (earlier inputs used the same folder) and goes round.
    auto firstFree = [&] {
        const int first = ambrix::storage::NameNumbers::shared().firstUntried(scratch().path().string(), safe);
        for (int attempt = 0; attempt < ambrix::storage::kMaxNameCandidates; ++attempt) {
            const int number = ambrix::storage::numberToTry(first, attempt, ambrix::storage::kMaxNameCandidates);
            std::string name = ambrix::storage::candidateName(safe, number);
            if (!present.contains(name)) return name;
        }
        require(false);
        return std::string();
    };
    for (int copy = 0; copy < copies; ++copy) {
        const std::string expected = firstFree();
        const std::string ownContent = content + std::to_string(copy);
        present.insert(receive(sentName, ownContent, present, expected));
        require(namesInFolder() == present);
    }
    emptyFolder();
    require(namesInFolder().empty());
    return 0;
}
