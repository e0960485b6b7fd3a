// The one file-system layer every library uses. Paths are UTF-8 text; on
// Windows every path reaches the system through one conversion that gives the
// extended-length form ("\\?\C:\...", "\\?\UNC\server\share\...") whenever a
// path is long enough to need it, so that nothing depends on the system-wide
// long-path setting.
//
// Every failure is a system error whose text is "<operation> <path>: <the
// system's own text>" (as "open C:\x\a.txt: Access is denied."); conditionOf
// tells what it means in portable terms.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/result.h"

namespace ambrix::fs {

// --- what a failure means ------------------------------------------------------

enum class Condition {
    other,
    notFound,      // no such file, or a folder on the way is missing
    exists,        // the name is taken
    accessDenied,  // permissions, a read-only medium, a file being deleted
    noSpace,       // the disk or the user's quota is full
    inUse,         // another program holds the file locked (Windows sharing)
    unsupported,   // this system or file system cannot do what was asked
};

// The condition of the first system error in the chain; `other` when there is
// none or its code means something else.
Condition conditionOf(const Error& error);

// --- path text -------------------------------------------------------------------

// The rules of both systems as pure functions, so that either build tests both.
//
// Windows: "/" and "\" are both separators. Absolute means a drive letter, ":"
// and a separator ("C:\x", "C:/x"), or a share "\\server\share" with non-empty
// names; "C:", "C:x" and "\x" depend on some current folder, so they are not.
bool isAbsoluteWindows(std::string_view path);
// Lexical cleaning: every separator becomes "\", repeats collapse, "." goes,
// ".." removes the element before it and never climbs above the drive or share,
// and a trailing separator goes except at a drive root ("C:\"). A share root
// stays without one ("\\server\share"). Relative paths keep leading ".."
// elements; an empty result is ".". Like Go's path/filepath.Clean on Windows.
std::string cleanWindowsPath(std::string_view path);
// The length of the root of a clean absolute Windows path: 3 for "C:\", the
// whole "\\server\share" for a share.
std::size_t windowsRootLength(std::string_view cleanPath);
// POSIX: absolute means starting with "/"; cleaning is Go's path.Clean
// ("//a" -> "/a", "/.." -> "/", "" -> ".").
bool isAbsolutePosix(std::string_view path);
std::string cleanPosixPath(std::string_view path);

// "\\?\C:\x" as "C:\x" and "\\?\UNC\server\share" as "\\server\share"; any
// other path as it is. What the rest of the program keeps is the plain form:
// this layer adds the extended one where the system needs it.
std::string withoutExtendedPrefix(std::string_view path);

// The rules of the system this build runs on.
bool isAbsolute(std::string_view path);
std::string cleanPath(std::string_view path);
// The cleaned form of an absolute path; nothing when `path` is not absolute or
// holds U+0000.
std::optional<std::string> cleanAbsolutePath(std::string_view path);
// `folder` and a plain `name` with one separator of this system between.
std::string join(std::string_view folder, std::string_view name);
// The last element of `path`: what follows its last separator (on Windows also
// a drive's ":"); empty when it ends in a separator.
std::string baseName(std::string_view path);
// `path` without its last element and the separator before it; a root keeps
// its separator ("C:\", "/").
std::string folderOf(std::string_view path);
// `path` (not empty, no U+0000) made absolute against the current folder by the
// system's rules, then cleaned.
Result<std::string> absolutePath(std::string_view path);

// --- questions -------------------------------------------------------------------

enum class Kind { file, folder, other };  // other: a device, pipe, socket...

struct Facts {
    Kind kind = Kind::other;
    std::int64_t size = 0;      // bytes; meaningful for a file only
    std::int64_t modified = 0;  // the last write, in the system's own ticks
    // The last change of the file's data or facts (st_ctime, NTFS's change
    // time), which programs do not set back as they may the modification
    // time; 0 where the file system keeps none.
    std::int64_t changed = 0;
    // Which file this is: the device and inode on POSIX; 0 on Windows, where
    // asking costs a trip to the mount manager (see factsOfHandle) and the
    // one use, an open file checked again, names the same file anyway.
    std::uint64_t device = 0;
    std::uint64_t fileNumber = 0;
};

// What stands at `path`, links followed.
Result<Facts> stat(std::string_view path);

// The space of the volume that holds `path` (a folder or a file on it).
struct VolumeSpace {
    std::uint64_t available = 0;  // bytes this user may still write
    std::uint64_t total = 0;      // the volume's size
};
Result<VolumeSpace> volumeSpace(std::string_view path);
// The names in a folder, without "." and "..", in the order the system gives.
Result<std::vector<std::string>> listFolder(std::string_view path);

// --- whole files and names ---------------------------------------------------------

// Who may open what is created: `owner` only (0700 / 0600 where there are mode
// bits), or `everyone` to read (0755 / 0644). On Windows new items inherit the
// folder's permissions either way.
enum class Access { owner, everyone };

// Creates `path` and every missing parent; an existing folder anywhere on the
// way is fine, and so is one that another process makes meanwhile.
Error createFolders(std::string_view path, Access access);
// At most `limit` bytes from the start of the file; ask for one more than you
// accept to tell a file that is too long. Anything but a regular file (a
// folder, a FIFO, a device) fails without being read.
Result<std::string> readSmallFile(std::string_view path, std::size_t limit);
Error remove(std::string_view path);
// Gives `from` the name `to`; fails with `exists` when anything has that name,
// never replacing it.
Error renameNoReplace(std::string_view from, std::string_view to);
// Gives `from` the name `to` in one step, replacing a file there.
Error replace(std::string_view from, std::string_view to);
// Makes the names in `folder` (a creation, a rename) durable where the system
// lets a program ask for that; elsewhere the file system's own journal does.
Error flushFolder(std::string_view folder);

// Who else may write to a file opened for reading.
enum class Sharing {
    everyone,  // others may go on reading, writing, renaming and deleting it
    // On Windows no one may write to it while it is open, and the open fails
    // with `inUse` while another program has it open for writing. Others may
    // still read, rename and delete it. POSIX has no such rule: the same as
    // `everyone` there.
    noWriters,
};

// --- open files ----------------------------------------------------------------------

// An open file, owned: closed on destruction unless close() was called.
// One thread at a time.
class File final : public Reader, public Writer {
public:
    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() override;

    bool isOpen() const { return handle_ != kClosed; }
    // Where the file was opened, or its name since; for a file without a name
    // (createUnnamed), the folder it will be named in.
    const std::string& path() const { return path_; }
    bool named() const { return named_; }

    // Up to buffer.size() bytes; 0 bytes at the end come with errEOF().
    IoResult read(std::span<std::uint8_t> buffer) override;
    // All of `data`, or the error that stopped it.
    IoResult write(std::span<const std::uint8_t> data) override;
    // All of the parts, gathered into few system calls where the system
    // allows, or the error that stopped it.
    IoResult writeParts(std::span<const std::span<const std::uint8_t>> parts) override;
    Result<Facts> stat() const;
    // Forces the written bytes to the disk.
    Error flush();
    // Calling it again returns the empty Error.
    Error close();
    // Gives the open file the name `newPath`; fails with `exists` when
    // anything has that name, never replacing it. A file without a name gets
    // its first one. Windows renames through the handle (which needs DELETE
    // access, as createExclusive's has). POSIX renames by the path the file
    // was opened under, and only while that path still names this very file:
    // when someone moved or replaced it meanwhile, it fails with `notFound`
    // and touches nothing.
    Error renameNoReplace(std::string_view newPath);
    // Writes `bytes` as the named stream `stream` of this file (on NTFS an
    // alternate data stream, "<file>:<stream>"), replacing what it held,
    // through the name the file has now. Fails with `unsupported`, creating
    // nothing, when the file's volume keeps no named streams: FAT32, exFAT,
    // many network shares, Wine, and every POSIX system.
    Error writeStream(std::string_view stream, std::span<const std::uint8_t> bytes);
    // Deletes this file: its name goes at once on POSIX, when the handle is
    // closed on Windows (the handle needs DELETE access, as createExclusive's
    // has). POSIX removes the name only while it still names this very file;
    // a file without a name just goes when closed.
    Error remove();

private:
    friend Result<File> createExclusive(std::string_view path, Access access);
    friend Result<File> openForReading(std::string_view path, Sharing sharing);
    friend Result<File> createUnnamed(std::string_view folder, Access access);
    static constexpr std::intptr_t kClosed = -1;
    File(std::intptr_t handle, std::string path, bool named = true)
        : handle_(handle), path_(std::move(path)), named_(named) {}
    Error failure(const char* operation) const;
    // POSIX: whether path_ still names this open file.
    Error stillNamedHere(const char* operation) const;

    std::intptr_t handle_ = kClosed;  // a descriptor or a HANDLE's bits
    std::string path_;
    bool named_ = true;
};

// Creates a new empty file open for reading and writing; fails with `exists`
// when anything has that name (a folder included). Others may read it meanwhile.
Result<File> createExclusive(std::string_view path, Access access);
// Creates a new empty file without a name in `folder`, open for reading and
// writing: no one sees it until renameNoReplace names it, and it is gone
// without a trace when closed before. Fails with `unsupported` where the
// system or the file system has no such files (Windows; Linux before 3.11 or
// on some file systems).
Result<File> createUnnamed(std::string_view folder, Access access);
// Opens a file for reading. Never waits for a writer: a FIFO opens at once,
// and stat() tells what it is, as it does for a folder (which opens too on
// some systems).
Result<File> openForReading(std::string_view path, Sharing sharing = Sharing::everyone);

// --- for tests -------------------------------------------------------------------------

namespace testing {
// Windows without the long-path setting: while on, every path this layer hands
// to the system fails as Windows fails it when it lacks the extended form and
// is too long (248 characters for a new folder, 260 for anything else), and is
// recorded. Does nothing on other systems.
void enforceWindowsPathLimits(bool on);
// The paths refused that way since the last call, which forgets them.
std::vector<std::string> takeWindowsPathLimitViolations();
// Hands every path to the system as given, without the extended form, so that
// a test can see the limits enforced.
void skipExtendedForm(bool skip);
// Makes createUnnamed fail with `unsupported`, as on file systems without
// unnamed files, so that a test can take the other way.
void refuseUnnamedFiles(bool refuse);

// One step that names a file or gives it a stream, as the naming recorder
// hears of it.
struct NamingEvent {
    enum class Kind { streamWritten, renamed };
    Kind kind = Kind::streamWritten;
    std::string path;    // the file's name at that moment
    std::string target;  // streamWritten: the stream's name; renamed: the new name
    std::string bytes;   // streamWritten: what the stream holds
};
// Windows, which Wine imitates without named streams: while a recorder is
// set, File::writeStream writes nothing to the system and hands the write to
// the recorder instead, as if the volume kept streams, and every
// File::renameNoReplace that succeeds is reported after it. So a test sees in
// which order a file got its streams and its names. An empty function stops
// recording. Does nothing on other systems, which have no named streams.
void recordNaming(std::function<void(const NamingEvent&)> recorder);
}  // namespace testing

}  // namespace ambrix::fs
