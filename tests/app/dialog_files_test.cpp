// The open-file dialog's result buffer turned into full paths, by the rules of
// the platform the program runs on.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/dialog_files.h"

namespace ambrix::app {
namespace {

using namespace std::string_view_literals;

// The dialog's buffer: the given units, then zeros up to the dialog's size.
std::vector<char16_t> buffer(std::u16string_view units, std::size_t size = 65536) {
    std::vector<char16_t> out(units.begin(), units.end());
    // The size is a minimum, never a cut. Units that already fill it get no closing zero: the 16
    // units of "C:\Data", NUL, "a.txt", NUL, "bb" stay exactly 16.
    if (out.size() < size) out.resize(size, u'\0');
    return out;
}

struct Case {
    const char* name;
    std::vector<char16_t> buffer;
    std::vector<std::string> paths;
};

void check(const std::vector<Case>& cases) {
    // EXPECT_EQ does not stop the loop, so one run reports each failing case by its name.
    for (const Case& c : cases) EXPECT_EQ(parseDialogFiles(c.buffer), c.paths) << c.name;
}

// A NUL in the first unit means no choice, whatever follows it. The sv suffix keeps the NULs
// inside a literal; without it the view would end at the first one.
TEST(DialogFiles, NothingChosen) {
    check({
        {"empty buffer", {}, {}},
        {"zeros only", buffer(u""), {}},
        {"starts with a NUL", buffer(u"\0C:\\Data\0a.txt\0"sv), {}},
    });
}

#ifdef _WIN32
// A lone string is already the full path; with more strings, the first is the folder and the rest
// are names joined to it. "C:\" already ends in a separator, so "a.txt" gives "C:\a.txt" with no
// second backslash.
TEST(DialogFiles, WindowsPaths) {
    check({
        {"one file", buffer(u"C:\\Data\\report.pdf"), {"C:\\Data\\report.pdf"}},
        {"three files in a folder", buffer(u"C:\\Data\0b.txt\0a.txt\0c d.txt\0"sv),
         {"C:\\Data\\b.txt", "C:\\Data\\a.txt", "C:\\Data\\c d.txt"}},
        {"drive root", buffer(u"C:\\\0a.txt\0b.txt\0"sv), {"C:\\a.txt", "C:\\b.txt"}},
        {"share", buffer(u"\\\\server\\share\0a.txt\0"sv), {"\\\\server\\share\\a.txt"}},
        {"non-ASCII", buffer(u"D:\\Фото\0снимок 😀.jpg\0"sv), {"D:\\Фото\\снимок 😀.jpg"}},
        {"buffer full, no final NUL", buffer(u"C:\\Data\0a.txt\0bb"sv, 16), {"C:\\Data\\a.txt", "C:\\Data\\bb"}},
        {"ends at the first empty string", buffer(u"C:\\Data\0a.txt\0\0b.txt\0"sv), {"C:\\Data\\a.txt"}},
    });
}
#else
// The same list format with a forward slash: both "/data" and "/data/" turn "a.txt" into
// "/data/a.txt".
TEST(DialogFiles, PosixPaths) {
    check({
        {"one file", buffer(u"/data/report.pdf"), {"/data/report.pdf"}},
        {"three files in a folder", buffer(u"/data\0b.txt\0a.txt\0c d.txt\0"sv),
         {"/data/b.txt", "/data/a.txt", "/data/c d.txt"}},
        {"root", buffer(u"/\0a.txt\0b.txt\0"sv), {"/a.txt", "/b.txt"}},
        {"folder with a trailing separator", buffer(u"/data/\0a.txt\0"sv), {"/data/a.txt"}},
        {"non-ASCII", buffer(u"/Фото\0снимок 😀.jpg\0"sv), {"/Фото/снимок 😀.jpg"}},
        {"buffer full, no final NUL", buffer(u"/data\0a.txt\0bb"sv, 14), {"/data/a.txt", "/data/bb"}},
        {"ends at the first empty string", buffer(u"/data\0a.txt\0\0b.txt\0"sv), {"/data/a.txt"}},
    });
}
#endif

TEST(DialogFiles, UnpairedSurrogatesBecomeReplacementCharacters) {
#ifdef _WIN32
    std::u16string folder = u"C:\\Data";
    std::string expected = "C:\\Data\\a\xEF\xBF\xBD.txt";
#else
    std::u16string folder = u"/data";
    std::string expected = "/data/a\xEF\xBF\xBD.txt";
#endif
    // Appending the NUL as a character keeps it within the string's length, so the view passed to
    // buffer() still covers the name after it.
    std::u16string units = folder;
    units += u'\0';
    units += u'a';
    // A high surrogate must be followed by a low one; here a dot follows, so this unit alone
    // becomes U+FFFD, in UTF-8 the bytes EF BF BD, and ".txt" survives.
    units += char16_t{0xD800};
    units += u".txt";
    EXPECT_EQ(parseDialogFiles(buffer(units)), (std::vector<std::string>{expected}));
}

}  // namespace
}  // namespace ambrix::app
