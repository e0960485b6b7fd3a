// The command line and the single-instance hand-off without Windows: launch
// arguments, the hand-off record, how the running instance records it, the
// launching side's retry loop against a scripted system and clock, and the
// language of the launcher's messages.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/path.h"
#include "desktop/handoff.h"
#include "i18n/catalog.h"
#include "i18n/message.h"
#include "support/temp_folder.h"

namespace ambrix::desktop {
namespace {

using namespace std::chrono_literals;
using Paths = std::vector<std::string>;

// Mixes lower and upper case on purpose: both are valid, and the ID must arrive with its letters
// unchanged.
constexpr std::string_view kID = "0123456789abcdef0123456789ABCDEF";

// --- Launch arguments ---

TEST(LaunchMode, OnlyTheExactFirstArgumentSelectsAnOption) {
    struct Case {
        Paths args;
        LaunchMode mode;
    };
    // Later arguments do not change the mode, even another option: --version with a file is still
    // version, and --send first leaves a following --uninstall-cleanup to be a path.
    for (const auto& [args, mode] : {
             Case{{}, LaunchMode::window},
             Case{{"--version"}, LaunchMode::version},
             Case{{"--version", "a.txt"}, LaunchMode::version},
             Case{{"--uninstall-cleanup"}, LaunchMode::uninstallCleanup},
             Case{{"--uninstall-cleanup", "--version"}, LaunchMode::uninstallCleanup},
             Case{{"--send", "--uninstall-cleanup"}, LaunchMode::window},
             Case{{"a.txt", "--version"}, LaunchMode::window},
             Case{{"--Uninstall-Cleanup"}, LaunchMode::window},
             Case{{"--uninstall-cleanup="}, LaunchMode::window},
             Case{{"--allow-firewall"}, LaunchMode::allowFirewall},
             Case{{"--allow-firewall", "--public"}, LaunchMode::allowFirewall},
             Case{{"a.txt", "--allow-firewall"}, LaunchMode::window},
             Case{{"--Allow-Firewall"}, LaunchMode::window},
             Case{{"-version"}, LaunchMode::window},
         }) {
        EXPECT_EQ(launchMode(args), mode) << ::testing::PrintToString(args);
    }
    // What the window is then given is refused as an unknown option.
    EXPECT_EQ(i18n::errorKey(launchPaths({"--Uninstall-Cleanup"}).error()), "ipc.unknown_argument");
}

TEST(LaunchPaths, TakesTheSendFormsAndOnlyTheFirstArgumentAsOption) {
    struct Case {
        Paths args;
        Paths paths;
        // Empty when the launch is accepted, else the catalog key of the refusal.
        std::string_view errorKey;
    };
    // Only a first argument that starts with two dashes is read as an option, so -x is a path
    // while -- alone is refused. After --send everything is a path, which is how a file named
    // --verbose can be sent. A send option without a path is an error, but no arguments at all are
    // fine.
    for (const auto& [args, paths, errorKey] : {
             Case{{}, {}, ""},
             Case{{"a.txt", "b.txt"}, {"a.txt", "b.txt"}, ""},
             Case{{"--send", "a.txt"}, {"a.txt"}, ""},
             Case{{"--send-from-explorer", "C:\\x\\a.txt", "--send"}, {"C:\\x\\a.txt", "--send"}, ""},
             Case{{"a.txt", "--send"}, {"a.txt", "--send"}, ""},
             Case{{"--send", "--", "--verbose"}, {"--", "--verbose"}, ""},
             Case{{"-x", "b"}, {"-x", "b"}, ""},
             Case{{"--send"}, {}, "ipc.no_files"},
             Case{{"--send-from-explorer"}, {}, "ipc.no_files"},
             Case{{"--verbose", "a.txt"}, {}, "ipc.unknown_argument"},
             Case{{"--"}, {}, "ipc.unknown_argument"},
             Case{{"--SEND", "a.txt"}, {}, "ipc.unknown_argument"},
         }) {
        Result<Paths> result = launchPaths(args);
        if (errorKey.empty()) {
            ASSERT_TRUE(result.ok()) << ::testing::PrintToString(args) << ": " << result.error().text();
            EXPECT_EQ(*result, paths);
        } else {
            ASSERT_FALSE(result.ok()) << ::testing::PrintToString(args);
            EXPECT_EQ(i18n::errorKey(result.error()), errorKey) << ::testing::PrintToString(args);
        }
    }
}

// "--background" alone starts hidden; after it nothing may follow, and
// anywhere but first it is a path like any other.
TEST(ReadLaunch, BackgroundAloneStartsHiddenAndEverythingElseIsLaunchPaths) {
    struct Case {
        Paths args;
        bool background;
        Paths paths;
        std::string_view errorKey;
    };
    // Misspelled or followed by more, --background is refused as unknown; behind --send or a path
    // it is taken as a file name.
    for (const auto& [args, background, paths, errorKey] : {
             Case{{"--background"}, true, {}, ""},
             Case{{}, false, {}, ""},
             Case{{"--send", "--background"}, false, {"--background"}, ""},
             Case{{"a.txt", "--background"}, false, {"a.txt", "--background"}, ""},
             Case{{"--background", "a.txt"}, false, {}, "ipc.unknown_argument"},
             Case{{"--BACKGROUND"}, false, {}, "ipc.unknown_argument"},
             Case{{"--send"}, false, {}, "ipc.no_files"},
         }) {
        Result<Launch> launch = readLaunch(args);
        if (!errorKey.empty()) {
            ASSERT_FALSE(launch.ok()) << ::testing::PrintToString(args);
            EXPECT_EQ(i18n::errorKey(launch.error()), errorKey) << ::testing::PrintToString(args);
            continue;
        }
        ASSERT_TRUE(launch.ok()) << ::testing::PrintToString(args) << ": " << launch.error().text();
        EXPECT_EQ(launch->background, background) << ::testing::PrintToString(args);
        EXPECT_EQ(launch->paths, paths) << ::testing::PrintToString(args);
    }
    // The message names the first argument too many, not --background itself, which was
    // understood.
    EXPECT_EQ(readLaunch({"--background", "a.txt", "b.txt"}).error().text(), "Unknown command-line option: a.txt");
}

// A second launch started in another folder names files relative to it: the
// running instance, whose current folder differs, must get them absolute.
TEST(LaunchPaths, RelativePathsAreMadeAbsoluteHereAndOthersPassUnchanged) {
    testsupport::TempFolder here{"ambrix-launch-"};
    // The current folder belongs to the whole process. It is put back before the first ASSERT,
    // which would otherwise leave the test, and later tests, in a folder about to be deleted.
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(here.path());
    // The sub folder is not created here, so sub/.. has to be resolved from the text of the path.
    // The length 3 keeps the zero byte inside the last string; that one and the empty path come
    // back as they were.
    Paths made = absoluteLaunchPaths({"report.pdf", "sub/../notes.txt", "", std::string("a\0b", 3)});
    std::filesystem::current_path(previous);
    ASSERT_EQ(made.size(), 4u);
    EXPECT_EQ(made[0], pathToUtf8(here.path() / "report.pdf"));
    EXPECT_EQ(made[1], pathToUtf8(here.path() / "notes.txt"));
    EXPECT_EQ(made[2], "");
    EXPECT_EQ(made[3], std::string("a\0b", 3));

    // What the system refuses is passed on as given.
    Paths refused = absoluteLaunchPaths({"x"}, [](std::string_view) -> Result<std::string> {
        return makeError("refused");
    });
    EXPECT_EQ(refused, Paths{"x"});
}

TEST(LaunchPaths, NamesTheUnknownOption) {
    Result<Paths> result = launchPaths({"--verbose", "a.txt"});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "Unknown command-line option: --verbose");
}

TEST(LaunchPaths, AcceptsAtMost5000Paths) {
    EXPECT_TRUE(launchPaths(Paths(5000, "a")).ok());
    EXPECT_EQ(i18n::errorKey(launchPaths(Paths(5001, "a")).error()), "ipc.too_many");
    // 5000 paths and the option make 5001 arguments, which must pass because the limit counts
    // paths only. The next path is the 5001st and is refused.
    Paths send(5000, "a");
    send.insert(send.begin(), "--send-from-explorer");
    EXPECT_TRUE(launchPaths(send).ok()) << "the option is not a path";
    send.push_back("b");
    EXPECT_EQ(i18n::errorKey(launchPaths(send).error()), "ipc.too_many");
}

// --- The hand-off record ---

TEST(ForwardRequest, IsCompactJsonWithNullForNoPaths) {
    // Quotes and backslashes are escaped as JSON demands, while ü stays as its UTF-8 bytes.
    EXPECT_EQ(encodeForwardRequest(kID, {"C:\\My files\\a \"1\".txt", "ü"}),
              R"({"id":"0123456789abcdef0123456789ABCDEF","paths":["C:\\My files\\a \"1\".txt","ü"]})");
    EXPECT_EQ(encodeForwardRequest(kID, {}), R"({"id":"0123456789abcdef0123456789ABCDEF","paths":null})");
}

TEST(ForwardRequest, SurvivesTheRoundTrip) {
    // Covers what could be mistaken or lost on the way: no paths, a path that looks like an
    // option, an empty one, control characters and characters outside the basic plane.
    for (const Paths& paths :
         {Paths{}, Paths{"a.txt"}, Paths{"--send", "", "line\nbreak\ttab\x01", "日本語 😀.txt"}}) {
        std::optional<ForwardRequest> decoded = decodeForwardRequest(encodeForwardRequest(kID, paths));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, (ForwardRequest{std::string(kID), paths}));
    }
}

TEST(ForwardRequest, WritesInvalidUtf8AsReplacementCharacters) {
    // The byte FF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD. The encoder thus
    // yields a record the decoder accepts; a raw FF in a record is refused in the test below.
    std::optional<ForwardRequest> decoded = decodeForwardRequest(encodeForwardRequest(kID, {"a\xff.txt"}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->paths, Paths{"a\xEF\xBF\xBD.txt"});
}

TEST(ForwardRequest, DecodesOnlyARecord) {
    struct Case {
        std::string bytes;
        std::optional<Paths> paths;  // nothing: refused
    };
    // 200000 nested arrays. A parser that calls itself for each level could run out of stack here,
    // so both the accepted and the refused use of this text must end normally.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    // A missing, null or empty path list all mean no paths, and unknown members are skipped. The
    // ID must be a string, and each path too: one wrong entry refuses the whole record. After the
    // object only white space may follow, so a second object or a zero byte is refused.
    for (const auto& [bytes, paths] : {
             Case{R"({"id":"x","paths":["a","b"]})", Paths{"a", "b"}},
             Case{R"({"id":"x"})", Paths{}},
             Case{R"({"id":"x","paths":null})", Paths{}},
             Case{R"({"id":"x","paths":[]})", Paths{}},
             Case{" {\"paths\":[\"a\"],\"id\":\"x\",\"more\":{\"n\":1}} \n", Paths{"a"}},
             Case{R"({"id":"x","deep":)" + deep + "}", Paths{}},
             Case{"", std::nullopt},
             Case{"not json", std::nullopt},
             Case{R"(["x"])", std::nullopt},
             Case{R"("x")", std::nullopt},
             Case{R"({"paths":["a"]})", std::nullopt},
             Case{R"({"id":1})", std::nullopt},
             Case{R"({"id":null})", std::nullopt},
             Case{R"({"id":"x","paths":"a"})", std::nullopt},
             Case{R"({"id":"x","paths":{"a":"b"}})", std::nullopt},
             Case{R"({"id":"x","paths":["a",1]})", std::nullopt},
             Case{R"({"id":"x","paths":["a",null]})", std::nullopt},
             Case{R"({"id":"x","paths":["a"]} {})", std::nullopt},
             Case{R"({"id":"x","paths":["a"])", std::nullopt},
             Case{"{\"id\":\"x\",\"paths\":[\"a\xff\"]}", std::nullopt},
             Case{std::string("{\"id\":\"x\"}\0", 11), std::nullopt},
             Case{deep, std::nullopt},
         }) {
        std::optional<ForwardRequest> decoded = decodeForwardRequest(bytes);
        // Both must agree on whether there is a record before either is opened. The text is cut to
        // 80 bytes because the nested case would flood the message.
        ASSERT_EQ(decoded.has_value(), paths.has_value()) << bytes.substr(0, 80);
        if (decoded) {
            EXPECT_EQ(decoded->id, "x");
            EXPECT_EQ(decoded->paths, *paths) << bytes.substr(0, 80);
        }
    }
}

TEST(ForwardRequest, IDsAre32HexDigitsInEitherCase) {
    EXPECT_TRUE(validRequestID(kID));
    EXPECT_TRUE(validRequestID("ABCDEF0123456789ABCDEF0123456789"));
    // One digit short, one too many, a letter past f, a space inside, and a 0x prefix within the
    // right length.
    for (std::string_view bad : {"", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
                                 "0123456789abcdef0123456789abcdeg", "0123456789abcdef 123456789abcdef",
                                 "0x23456789abcdef0123456789abcdef"}) {
        EXPECT_FALSE(validRequestID(bad)) << bad;
    }
}

TEST(ForwardRequest, NewIDsAreRandomLowerCaseHex) {
    Result<std::string> a = newRequestID();
    Result<std::string> b = newRequestID();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_TRUE(validRequestID(*a)) << *a;
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos) << *a;
    // 32 hex digits carry 128 bits, so two random IDs practically never meet; equal ones would
    // make the inbox take a new launch for a repeated one.
    EXPECT_NE(*a, *b);
}

// --- Recording at the running instance ---

// The window's inbox with a shorthand for a request.
class TestInbox : public Inbox {
public:
    // An overload declared here hides the base class's record, so the using declaration brings
    // that one back for tests that pass a whole ForwardRequest.
    std::uint32_t record(std::string id, Paths add = {}) {
        return Inbox::record(ForwardRequest{std::move(id), std::move(add)});
    }
    using Inbox::record;
};

// A valid ID for the number n.
std::string idFor(std::size_t n) {
    // Decimal digits are hex digits too, so padding with zeros is enough: 7 becomes 31 zeros and a
    // 7. The number must not have more digits than an ID, or the subtraction would wrap.
    std::string id = std::to_string(n);
    return std::string(kRequestIDLength - id.size(), '0') + id;
}

TEST(RecordRequest, RecordsPathsInOrderAndAsksForFocus) {
    TestInbox inbox;
    EXPECT_EQ(inbox.record(idFor(1), {"b", "a"}), kAnswerRecorded);
    EXPECT_EQ(inbox.record(idFor(2), {"c"}), kAnswerRecorded);
    EXPECT_TRUE(inbox.remembers(idFor(1)));
    EXPECT_TRUE(inbox.remembers(idFor(2)));
    // Taking the focus request clears it, and so does taking the paths; waiting turns false once
    // both are gone.
    EXPECT_TRUE(inbox.takeFocus());
    EXPECT_EQ(inbox.takePaths(), (Paths{"b", "a", "c"}));
    EXPECT_FALSE(inbox.waiting()) << "taken";
}

TEST(RecordRequest, ARecordWithoutPathsOnlyAsksForFocus) {
    TestInbox inbox;
    EXPECT_EQ(inbox.record(idFor(1)), kAnswerRecorded);
    // A launch without files still has something to say: the window should come to the front,
    // though no path waits.
    EXPECT_EQ(inbox.waitingPaths(), 0u);
    EXPECT_TRUE(inbox.takeFocus());
}

TEST(RecordRequest, TheSameIDIsRecordedOnce) {
    TestInbox inbox;
    ASSERT_EQ(inbox.record(idFor(7), {"a"}), kAnswerRecorded);
    EXPECT_TRUE(inbox.takeFocus());
    // The sender repeats a delivery when it got no answer, even though the first may have arrived.
    // It is told yes again, but the focus request and the paths are not recorded a second time.
    EXPECT_EQ(inbox.record(idFor(7), {"a"}), kAnswerRecorded) << "a repeated delivery is confirmed";
    EXPECT_FALSE(inbox.takeFocus());
    EXPECT_EQ(inbox.takePaths(), Paths{"a"});
    EXPECT_EQ(inbox.rememberedCount(), 1u);
}

TEST(RecordRequest, AFullInboxTakesNothing) {
    TestInbox inbox;
    ASSERT_EQ(inbox.record(idFor(100), Paths(4990, "waiting")), kAnswerRecorded);
    (void)inbox.takeFocus();
    // 4990 waiting and 11 new make 5001, one above the limit. None of the 11 is taken, not even
    // the ten that would fit, and no focus is asked for.
    EXPECT_EQ(inbox.record(idFor(1), Paths(11, "new")), kAnswerInboxFull);
    EXPECT_EQ(inbox.waitingPaths(), 4990u);
    EXPECT_FALSE(inbox.takeFocus());
    // If the refused ID were remembered, the next try would count as a repeat and be confirmed
    // with its paths lost.
    EXPECT_FALSE(inbox.remembers(idFor(1))) << "the ID is not remembered";

    // 4990 and 10 make exactly 5000, which still fits.
    EXPECT_EQ(inbox.record(idFor(1), Paths(10, "new")), kAnswerRecorded) << "the same launch may try again";
    EXPECT_TRUE(inbox.takeFocus());
    const Paths paths = inbox.takePaths();
    EXPECT_EQ(paths.size(), 5000u);
    EXPECT_EQ(paths.back(), "new");
}

TEST(RecordRequest, ForgetsTheOldestIDBeyond8192) {
    TestInbox inbox;
    // One ID more than the inbox keeps, so recording 8193 pushes out ID 1 and nothing else.
    for (std::size_t n = 1; n <= 8193; ++n) {
        ASSERT_EQ(inbox.record(idFor(n)), kAnswerRecorded);
    }
    EXPECT_EQ(inbox.rememberedCount(), 8192u);
    EXPECT_FALSE(inbox.remembers(idFor(1)));
    EXPECT_TRUE(inbox.remembers(idFor(2)));
    EXPECT_TRUE(inbox.remembers(idFor(8193)));

    // A remembered ID is confirmed but its paths are dropped, so an empty inbox here proves that
    // ID 2 is known.
    EXPECT_EQ(inbox.record(idFor(2), {"again"}), kAnswerRecorded);
    EXPECT_EQ(inbox.waitingPaths(), 0u) << "ID 2 is still remembered";
    EXPECT_EQ(inbox.record(idFor(1), {"again"}), kAnswerRecorded);
    EXPECT_EQ(inbox.takePaths(), Paths{"again"}) << "ID 1 was forgotten and counts as new";
}

TEST(RecordRequest, RefusesBadIDsAndTooManyPaths) {
    // An ID of 31 digits, one with a letter that is not hex, an empty one, and a valid ID with one
    // path too many.
    for (const ForwardRequest& request : {
             ForwardRequest{"0123456789abcdef0123456789abcde", {"a"}},
             ForwardRequest{"0123456789abcdef0123456789abcdeX", {"a"}},
             ForwardRequest{"", {"a"}},
             ForwardRequest{idFor(1), Paths(5001, "a")},
         }) {
        // A new inbox for each request, so the checks show that this refusal alone left no path,
        // no focus request and no ID behind.
        TestInbox inbox;
        EXPECT_EQ(inbox.record(request), kAnswerRefused)
            << request.id << " with " << request.paths.size() << " paths";
        EXPECT_FALSE(inbox.waiting());
        EXPECT_EQ(inbox.rememberedCount(), 0u);
    }
    TestInbox inbox;
    EXPECT_EQ(inbox.record(idFor(1), Paths(5000, "a")), kAnswerRecorded);
}

TEST(RecordRequest, CodesAreTheirLettersFromTheTopByte) {
    // Each byte is one ASCII letter or digit: 41 58 51 31 reads AXQ1, and the answers read AXYA
    // and AXNO. Both sides of a hand-off must use the same values, since the launching side takes
    // an answer it does not know as incompatible.
    EXPECT_EQ(kRequestTag, 0x41585131u);
    EXPECT_EQ(kAnswerRecorded, 0x41585941u);
    EXPECT_EQ(kAnswerInboxFull, 0x41584E4Fu);
    EXPECT_EQ(kInboxMessage, 0x8029u);
}

// --- The launching side ---

// A system whose mutex, window and clock the test scripts; every call is kept.
class ScriptedSystem final : public InstanceSystem {
public:
    // Attempt n (from 0): the mutex. Default: it exists, with handle 100 + n.
    std::function<Result<Mutex>(int)> mutexAt = [](int n) {
        // The handle tells the attempt, so the list of closed handles shows which attempts let
        // theirs go: 102 belongs to the third.
        return Result<Mutex>(Mutex{.handle = static_cast<Handle>(100 + n), .existed = true});
    };
    // Delivery n (from 0): the answer. Default: no window.
    std::function<std::optional<std::uint64_t>(int)> answerAt = [](int) { return std::nullopt; };
    // How long each delivery takes.
    std::chrono::milliseconds deliveryTakes{0};

    // Passes the attempt's number from 0 and counts it; afterwards mutexes is the number of
    // attempts made.
    Result<Mutex> createInstanceMutex() override { return mutexAt(mutexes++); }
    void closeHandle(Handle handle) override { closed.push_back(handle); }
    std::optional<std::uint64_t> deliver(std::string_view payload, unsigned deliveryMillis) override {
        // Kept as a copy, since the view need not outlive the call.
        payloads.emplace_back(payload);
        millis.push_back(deliveryMillis);
        // A slow delivery is played by moving the clock, so its time counts towards the deadline
        // without the test waiting.
        clock += deliveryTakes;
        // The payload is already in the list, so its size less one is this delivery's number from
        // 0.
        return answerAt(static_cast<int>(payloads.size()) - 1);
    }
    SteadyClock::time_point now() override { return clock; }
    // Nothing sleeps; the clock jumps ahead by the pause, and 25 seconds of retries pass at once.
    void pause(std::chrono::milliseconds duration) override {
        pauses.push_back(duration);
        clock += duration;
    }

    // Must stand before clock, which is initialised from it: members are set up in the order of
    // their declaration.
    const SteadyClock::time_point start = SteadyClock::time_point{} + 1h;
    SteadyClock::time_point clock = start;
    int mutexes = 0;
    std::vector<Handle> closed;
    std::vector<std::string> payloads;
    std::vector<unsigned> millis;
    std::vector<std::chrono::milliseconds> pauses;
};

TEST(HandOff, BecomesTheRunningInstanceWhenTheMutexIsNew) {
    ScriptedSystem system;
    // existed is left at its default, which means that this call created the mutex and no other
    // instance runs.
    system.mutexAt = [](int) { return Result<InstanceSystem::Mutex>(InstanceSystem::Mutex{.handle = 0x44}); };
    Acquired acquired = handOff({"a.txt"}, kID, system, {});
    EXPECT_FALSE(acquired.error) << acquired.error.text();
    // The nonzero handle tells the caller that it is now the running instance. It must stay open,
    // because closing it would let a later launch believe it is the first.
    EXPECT_EQ(acquired.mutex, 0x44u);
    EXPECT_FALSE(acquired.forwarded);
    EXPECT_TRUE(system.closed.empty()) << "the handle is the caller's to hold";
    EXPECT_TRUE(system.payloads.empty());
}

TEST(HandOff, RetriesUntilTheWindowExistsWithOneRequest) {
    ScriptedSystem system;
    // Deliveries 0, 1 and 2 find no window and the fourth is confirmed, which gives four attempts
    // with three pauses between them.
    system.answerAt = [](int n) { return n < 3 ? std::nullopt : std::optional<std::uint64_t>(kAnswerRecorded); };
    Acquired acquired = handOff({"a.txt", "b.txt"}, kID, system, {});
    EXPECT_FALSE(acquired.error) << acquired.error.text();
    EXPECT_TRUE(acquired.forwarded);
    EXPECT_EQ(acquired.mutex, 0u);
    ASSERT_EQ(system.payloads.size(), 4u);
    // The request is built once and repeated byte for byte. The unchanged ID is what lets the
    // inbox recognise a delivery it has already recorded.
    for (const std::string& payload : system.payloads) EXPECT_EQ(payload, system.payloads.front());
    std::optional<ForwardRequest> sent = decodeForwardRequest(system.payloads.front());
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, (ForwardRequest{std::string(kID), {"a.txt", "b.txt"}}));
    EXPECT_EQ(system.pauses, std::vector<std::chrono::milliseconds>(3, 120ms));
    EXPECT_EQ(system.millis, std::vector<unsigned>(4, 2000u));
    // The mutex is opened anew for each attempt and closed again. A handle kept open would keep
    // the mutex alive after the running instance ends, and this launch could not take over.
    EXPECT_EQ(system.closed, (std::vector<Handle>{100, 101, 102, 103})) << "every opened handle is closed";
}

TEST(HandOff, GivesUpAfter25Seconds) {
    // Once with deliveries that cost no time and once with each using up its full 2000 ms, so the
    // deadline must count the time spent delivering as well as the pauses.
    for (auto deliveryTakes : {0ms, 2000ms}) {
        ScriptedSystem system;
        system.deliveryTakes = deliveryTakes;
        Acquired acquired = handOff({"a.txt"}, kID, system, {});
        EXPECT_EQ(i18n::errorKey(acquired.error), "ipc.no_confirmation");
        EXPECT_FALSE(acquired.forwarded);
        EXPECT_EQ(acquired.mutex, 0u);
        EXPECT_GE(system.clock - system.start, 25s);
        // With instant deliveries a round costs 120 ms: 208 rounds make 24960 ms, so the end may
        // come up to one round later, before 25120 ms. With slow ones the bound is 27120 ms.
        EXPECT_LT(system.clock - system.start, 25s + 120ms + deliveryTakes) << "one attempt past the deadline at most";
        EXPECT_EQ(system.closed.size(), static_cast<std::size_t>(system.mutexes));
    }
}

TEST(HandOff, TakesOverWhenTheRunningInstanceEndsMeanwhile) {
    ScriptedSystem system;
    // Attempts 0 and 1 find the mutex of another instance; the third creates it. That handle, 102,
    // is returned open, while 100 and 101 have been closed.
    system.mutexAt = [](int n) {
        return Result<InstanceSystem::Mutex>(
            InstanceSystem::Mutex{.handle = static_cast<Handle>(100 + n), .existed = n < 2});
    };
    Acquired acquired = handOff({"a.txt"}, kID, system, {});
    EXPECT_FALSE(acquired.error) << acquired.error.text();
    EXPECT_EQ(acquired.mutex, 102u);
    EXPECT_FALSE(acquired.forwarded);
    EXPECT_EQ(system.closed, (std::vector<Handle>{100, 101}));
}

TEST(HandOff, TheAnswerDecides) {
    struct Case {
        std::uint64_t answer;
        bool forwarded;
        std::string_view errorKey;
    };
    // Only the exact recorded code is a success. The last case has that code in its low 32 bits
    // and one more bit above them, so an answer shortened to 32 bits before the comparison would
    // wrongly pass.
    for (const auto& [answer, forwarded, errorKey] : {
             Case{kAnswerRecorded, true, ""},
             Case{kAnswerInboxFull, false, "ipc.busy"},
             Case{kAnswerRefused, false, "ipc.incompatible"},
             Case{kRequestTag, false, "ipc.incompatible"},
             Case{std::uint64_t{1} << 32 | kAnswerRecorded, false, "ipc.incompatible"},
         }) {
        ScriptedSystem system;
        system.answerAt = [answer](int) { return std::optional<std::uint64_t>(answer); };
        Acquired acquired = handOff({}, kID, system, {});
        EXPECT_EQ(acquired.forwarded, forwarded) << std::hex << answer;
        EXPECT_EQ(i18n::errorKey(acquired.error), errorKey) << std::hex << answer;
        // An answer, even an unknown one, ends the loop; only a delivery without any answer is
        // tried again.
        EXPECT_EQ(system.payloads.size(), 1u) << "a completed delivery is never repeated";
        EXPECT_EQ(system.payloads.front(), encodeForwardRequest(kID, {})) << "paths null";
    }
}

TEST(HandOff, ARecordAbove524288BytesFailsBeforeAnyAttempt) {
    // The bytes left for one path once the rest of the record is counted. The letter a needs no
    // escape, so each adds one byte: room of them fill the record exactly to the limit, and one
    // more exceeds it.
    const std::size_t room = kMaxForwardBytes - encodeForwardRequest(kID, {""}).size();
    {
        ScriptedSystem system;
        system.answerAt = [](int) { return std::optional<std::uint64_t>(kAnswerRecorded); };
        Acquired acquired = handOff({std::string(room, 'a')}, kID, system, {});
        EXPECT_TRUE(acquired.forwarded) << acquired.error.text();
        ASSERT_EQ(system.payloads.size(), 1u);
        EXPECT_EQ(system.payloads.front().size(), kMaxForwardBytes);
    }
    ScriptedSystem system;
    Acquired acquired = handOff({std::string(room + 1, 'a')}, kID, system, {});
    EXPECT_EQ(i18n::errorKey(acquired.error), "ipc.too_many");
    // The size is checked before the mutex is touched, so a launch that is too large neither takes
    // over as the running instance nor leaves a handle to close.
    EXPECT_EQ(system.mutexes, 0);
    EXPECT_TRUE(system.payloads.empty());
}

// A launch that hands nothing over never delivers: it becomes the running
// instance or lets the running one be.
TEST(AcquireIfFirst, TakesTheMutexOnlyWhenNewAndNeverDelivers) {
    ScriptedSystem first;
    first.mutexAt = [](int) { return Result<InstanceSystem::Mutex>(InstanceSystem::Mutex{.handle = 0x44}); };
    Result<Handle> taken = acquireIfFirst(first);
    ASSERT_TRUE(taken.ok()) << taken.error().text();
    EXPECT_EQ(*taken, 0x44u);
    EXPECT_TRUE(first.closed.empty());

    // With the default script the mutex already exists. That is no error: the result succeeds with
    // handle 0, which means another instance is running.
    ScriptedSystem second;
    Result<Handle> running = acquireIfFirst(second);
    ASSERT_TRUE(running.ok()) << running.error().text();
    EXPECT_EQ(*running, 0u);
    EXPECT_EQ(second.closed, std::vector<Handle>{100}) << "the mutex of the running instance is let go";
    EXPECT_TRUE(second.payloads.empty());
    // One look decides; there is no retry loop to wait in.
    EXPECT_TRUE(second.pauses.empty());

    ScriptedSystem failing;
    Error failure = systemError(5, "Access is denied.");
    // Captured by value, so the function holds its own copy. The caller must get this very error
    // back, not a general one.
    failing.mutexAt = [failure](int) { return Result<InstanceSystem::Mutex>(failure); };
    EXPECT_EQ(acquireIfFirst(failing).error(), failure);
}

TEST(HandOff, AMutexFailureIsReturnedAsIs) {
    ScriptedSystem system;
    Error failure = systemError(5, "Access is denied.");
    system.mutexAt = [failure](int) { return Result<InstanceSystem::Mutex>(failure); };
    Acquired acquired = handOff({"a.txt"}, kID, system, {});
    // Compares the whole error, code and text, so the system's reason reaches the user unchanged.
    EXPECT_EQ(acquired.error, failure);
    EXPECT_FALSE(acquired.forwarded);
    EXPECT_TRUE(system.payloads.empty());
}

TEST(HandOff, TimingIsTheCallersChoice) {
    ScriptedSystem system;
    Acquired acquired = handOff({"a.txt"}, kID, system, {.deadline = 1000ms, .pause = 10ms, .deliveryMillis = 50});
    EXPECT_EQ(i18n::errorKey(acquired.error), "ipc.no_confirmation");
    EXPECT_GE(system.clock - system.start, 1000ms);
    // Pauses of 10 ms reach the deadline exactly after 100 of them, and the loop must stop there:
    // one further pause would make 1010 ms and fail.
    EXPECT_LT(system.clock - system.start, 1010ms);
    EXPECT_EQ(system.millis.front(), 50u);
}

// --- The launcher's language ---

class LauncherLanguage : public ::testing::Test {
protected:
    std::string write(std::string_view bytes) {
        std::string path = pathToUtf8(folder_.path() / "config.json");
        // The stream is a temporary and closes at the end of the statement, so the bytes are in
        // the file before it is read. Binary mode keeps them as given. Each call replaces the
        // previous file.
        std::ofstream(pathFromUtf8(path), std::ios::binary) << bytes;
        return path;
    }
    std::string codeFor(std::string_view bytes) { return launcherLanguage(*catalog_, write(bytes))->code; }

    testsupport::TempFolder folder_{"ambrix-launcher-"};
    std::shared_ptr<const i18n::Catalog> catalog_ = i18n::Catalog::load("");
};

TEST_F(LauncherLanguage, ReadsTheLanguageMemberInAnyCase) {
    // The value's letter case does not matter either: RU finds the language ru.
    EXPECT_EQ(codeFor(R"({"instance_id": "x", "language": "RU"})"), "ru");
    EXPECT_EQ(codeFor(R"({"Language": "ru"})"), "ru");
    // A byte order mark before the object is skipped, and a member of the wrong type elsewhere
    // does not spoil the language.
    EXPECT_EQ(codeFor("\xEF\xBB\xBF{\"language\": \"ru\", \"device_name\": 5}"), "ru");
    // Names that differ only in case count as the same member, so the later value replaces the
    // earlier one.
    EXPECT_EQ(codeFor(R"({"language": "en", "LANGUAGE": "ru"})"), "ru") << "the last one wins";
}

TEST_F(LauncherLanguage, AnyProblemGivesEnglish) {
    // Several of these do contain ru, but the document is cut short or followed by more text, or
    // the member sits inside another object or an array. A number, an unknown language and an
    // empty file fall back too.
    for (std::string_view bytes : {
             R"({"language": "ru")",
             R"({"language": "ru"} x)",
             R"({"language": 7})",
             R"({"other": {"language": "ru"}})",
             R"(["ru"])",
             R"({"language": "xx"})",
             "",
         }) {
        EXPECT_EQ(codeFor(bytes), "en") << bytes;
    }
    // The name alone is as long as the limit, so the file is above it. It is otherwise valid and
    // asks for ru, so English can only come from its size.
    std::string large = R"({"language": "ru", "device_name": ")" + std::string(kMaxLauncherSettingsBytes, 'n') + "\"}";
    EXPECT_EQ(codeFor(large), "en") << "a file above the limit counts as damaged";
    // No settings file is the normal state before the first start with settings, so it must yield
    // a usable language rather than an error.
    EXPECT_EQ(launcherLanguage(*catalog_, pathToUtf8(folder_.path() / "missing.json"))->code, "en");
    EXPECT_EQ(launcherLanguage(*catalog_, folder_.text())->code, "en") << "a folder";
}

}  // namespace
}  // namespace ambrix::desktop
