// Names under which a received file is saved, safe for Windows and never
// overwriting anything, and the file being received: written where no one sees
// it under a real name, and named only once it is complete and on the disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "base/result.h"

namespace ambrix::storage {

// At most this many names are tried per file: the name itself, then
// "stem (1).ext" to "stem (999).ext".
inline constexpr int kMaxNameCandidates = 1000;

// What a partial file's name ends in: "holiday.mp4.partial".
inline constexpr std::string_view kPartialSuffix = ".partial";

// What a received name that Windows would act on gets appended: Windows opens
// a ".txt" file as text, whatever it holds, and the original name stays
// readable in front ("report.url.txt").
inline constexpr std::string_view kInertExtension = ".txt";

// Whether Windows acts on a file of this name without anyone opening it (when
// a folder that holds it is shown, previewed or indexed) or follows it to
// another place, which may be a remote share that then receives the user's
// network credentials: shortcuts (.lnk, .pif, .url, .website, .appref-ms,
// .settingcontent-ms), shell and search definitions (.scf, .library-ms,
// .searchConnector-ms, .search-ms), themes (.theme, .themepack,
// .deskthemepack), and the names desktop.ini and autorun.inf. Letter case does
// not matter (the folding Windows applies to names included); `name` is a
// plain file name without trailing dots and blanks.
bool isActedOnByShell(std::string_view name);

// The name with every run of blanks (any Unicode white space other than the
// controls, and whatever draws as a blank or as nothing: default-ignorable
// characters such as the Hangul fillers and variation selectors, and U+2800,
// the braille blank) made one plain blank, after the wire's SafeFileName (which
// makes format characters "_"), without trailing blanks and dots
// ("file" when nothing is left), and prefixed with "file_" when its base (the
// part before the first dot) is a reserved Windows device name: CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, COM1-COM9, LPT1-LPT9, COM¹²³ and LPT¹²³, in any case.
// A name that isActedOnByShell gets kInertExtension appended.
std::string windowsSafeFileName(std::string_view name);
// Whether windowsSafeFileName appends kInertExtension to `name`.
bool getsInertName(std::string_view name);

// Candidate `number` for a safe name: the name itself for 0, else
// "stem (number).ext". The extension of an inert name includes the extension
// it protects ("report (1).url.txt", "desktop (1).ini.txt"). Where the system limits names to 255 bytes (POSIX), the
// stem is shortened, never inside a character, so that the candidate with
// `suffix` appended fits; an extension too long to leave any of the stem is
// shortened with it, as if the name had none.
std::string candidateName(std::string_view safeName, int number, std::string_view suffix = {});

// A file being received into a folder. Until Commit() it has no name in the
// folder (Linux, where the file system allows it), or a partial name that says
// what it is ("holiday.mp4.partial", numbered like final names when taken):
// never the name it will get. Every step acts on the open file, never on a
// path that someone else's file may have taken meanwhile. Destroying it
// without a commit discards it.
class IncomingFile {
public:
    // What a received file carries besides its bytes.
    enum class Mark {
        // The mark of a file from another computer, as browsers and mail
        // programs set it (the Zone.Identifier stream, Internet zone): Windows
        // then warns before a received program runs, and Office opens a
        // received document in Protected View. Only where the volume keeps
        // named streams (Windows on NTFS or ReFS); elsewhere nothing.
        otherComputer,
        none,
    };

    // Creates the file for one sent as `name` in the prepared `folder`, with
    // its mark already in place: the file never has a name without it.
    // error.file_create wraps a failure to create or to mark it;
    // error.file_names_full when every partial name is taken.
    static Result<IncomingFile> create(std::string_view folder, std::string_view name, Mark mark = Mark::otherComputer);

    IncomingFile(IncomingFile&&) noexcept = default;
    IncomingFile& operator=(IncomingFile&&) noexcept = default;
    ~IncomingFile();

    // Where the received bytes go.
    Writer& writer() { return file_; }
    // The name the file will get as the folder looks now (looked up at the
    // first call: a stat per candidate tried); after Commit(), the name it got.
    const std::string& name() const;
    // The sent name made Windows-safe (windowsSafeFileName).
    const std::string& safeName() const { return safeName_; }
    // Whether the sent name was one Windows acts on and got kInertExtension.
    bool madeInert() const { return madeInert_; }

    // Forces the bytes to the disk, then gives the file the first free name by
    // the numbering rules, from the first number not yet tried for this name
    // in this folder (NameNumbers: a number freed since may be skipped; after
    // "stem (999).ext" numbering goes round from the name itself; a name
    // that was free at its first try is remembered only once a later file of
    // that name finds it taken); a name
    // taken meanwhile gets the next number; nothing is ever replaced. Then
    // makes that name durable where the system allows, and closes the file. error.file_save wraps a failure (the folder or the file
    // gone, the disk full), error.file_names_full when every name is taken; the
    // file is discarded then.
    Result<std::string> commit();
    // Closes and removes the file unless it was committed. Never touches a
    // file that is not this one.
    void discard();

private:
    IncomingFile(fs::File file, std::string folder, std::string safeName, bool madeInert)
        : file_(std::move(file)), folder_(std::move(folder)), safeName_(std::move(safeName)), madeInert_(madeInert) {}

    fs::File file_;
    std::string folder_;
    std::string safeName_;  // windowsSafeFileName of the sent name
    std::string name_;  // the name it got at its commit
    mutable std::optional<std::string> expected_;  // the expected name, once asked for before the commit
    bool madeInert_ = false;
    bool committed_ = false;
};

}  // namespace ambrix::storage
