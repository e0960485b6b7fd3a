// The running window's side of the hand-off with real Win32 memory reads:
// copy-data descriptors and payloads crafted in this process, good ones and
// every kind of bad one (unreadable addresses included), and the private
// message that follows a recorded request. Also the instance mutex. Needs no
// display: the window that receives the private message is message-only.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/handoff_window_win32.h"
#include "desktop/handoff_win32.h"
#include "i18n/message.h"

namespace ambrix::app {

using namespace desktop;
namespace {

using Paths = std::vector<std::string>;

// Thirty-two hex digits. The refused IDs below are derived from it: without its first digit it is
// 31 long, and with a "g" put at the end of that it is 32 long again, so only the character is
// wrong.
constexpr std::string_view kID = "00112233445566778899aabbccddeeff";

// Addresses that no process can read: one in the never-mapped first pages,
// one outside the canonical x64 address range.
constexpr std::uintptr_t kLowAddress = 0x10;
// Only bit 63 is set. A canonical address repeats its highest implemented bit in all bits above
// it, which this one does not.
constexpr std::uintptr_t kNonCanonical = 0x8000000000000000ull;

// One committed page that may not be read (zero-filled).
class NoAccessPage {
public:
    // Committed memory belongs to a valid region, so here the protection stops the read, whereas
    // at kLowAddress nothing is mapped at all. The check is EXPECT because ASSERT returns from the
    // function, which a constructor cannot do.
    NoAccessPage() : page_(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS)) {
        EXPECT_NE(page_, nullptr);
    }
    // MEM_RELEASE demands size 0 and the exact base address that VirtualAlloc returned; it gives
    // back the whole reservation.
    ~NoAccessPage() { VirtualFree(page_, 0, MEM_RELEASE); }
    NoAccessPage(const NoAccessPage&) = delete;
    NoAccessPage& operator=(const NoAccessPage&) = delete;
    std::uintptr_t address() const { return reinterpret_cast<std::uintptr_t>(page_); }

private:
    void* page_;
};

// A message-only window that only collects what is posted to it.
class MessageWindow {
public:
    MessageWindow() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"AmbrixHandoffTestWindow";
        // The class outlives the window and each CopyData test builds a new fixture, so from the
        // second test on the name is taken and CreateWindowExW uses the earlier registration.
        RegisterClassW(&windowClass);  // fails harmlessly when registered already
        hwnd_ = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                windowClass.hInstance, nullptr);
        EXPECT_NE(hwnd_, nullptr) << GetLastError();
    }
    // A window can only be destroyed by the thread that created it, so the object must live and
    // die on one thread.
    ~MessageWindow() { DestroyWindow(hwnd_); }
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    Handle handle() const { return reinterpret_cast<Handle>(hwnd_); }
    // How many inbox messages wait for the window; takes them.
    int takeInboxMessages() {
        // The same value as lower and upper filter bound leaves other messages in the queue, and
        // PeekMessageW does not block when nothing waits. Because the messages are removed, each
        // call counts only those posted since the previous call.
        int count = 0;
        MSG message{};
        while (PeekMessageW(&message, hwnd_, kInboxMessage, kInboxMessage, PM_REMOVE)) ++count;
        return count;
    }

private:
    HWND hwnd_ = nullptr;
};

// What the inbox holds, to compare before and after.
struct InboxState {
    Paths paths;
    bool focus = false;
    // Compared as well, so that a refused message that left its ID behind shows up even when paths
    // and focus are unchanged.
    std::size_t remembered = 0;
    friend bool operator==(const InboxState&, const InboxState&) = default;
};

class CopyData : public ::testing::Test {
protected:
    // Tests may overwrite window after this: inboxTarget() reads window and closing anew for each
    // delivery.
    void SetUp() override { window = target.handle(); }

    // A WM_COPYDATA as the window procedure gets it: lParam is the
    // descriptor's address.
    std::uint32_t deliver(std::uintptr_t tag, std::uint32_t size, std::uintptr_t payload) {
        // The descriptor is on the stack and valid only during the call. receiveCopyData is called
        // directly, not through SendMessage, so the system does not copy the payload first and a
        // bad address arrives exactly as given.
        COPYDATASTRUCT descriptor{};
        descriptor.dwData = tag;
        descriptor.cbData = size;
        descriptor.lpData = reinterpret_cast<void*>(payload);
        return receiveCopyData(inboxTarget(), reinterpret_cast<std::uintptr_t>(&descriptor));
    }
    std::uint32_t deliver(std::string_view payload, std::uintptr_t tag = kRequestTag) {
        return deliver(tag, static_cast<std::uint32_t>(payload.size()),
                       reinterpret_cast<std::uintptr_t>(payload.data()));
    }
    InboxTarget inboxTarget() { return {.inbox = inbox, .window = window, .closing = closing}; }
    // The inbox's state; looking takes nothing from it.
    InboxState state() const {
        // The take calls empty the inbox they are called on, so they run on a copy.
        Inbox copy = inbox;
        return {copy.takePaths(), copy.takeFocus(), inbox.rememberedCount()};
    }
    Paths waitingPaths() const { return state().paths; }

    Inbox inbox;
    MessageWindow target;
    Handle window = 0;
    bool closing = false;
};

TEST_F(CopyData, ARecordIsTakenOnceAndTheWindowAskedToEmptyItsInbox) {
    const std::string record = encodeForwardRequest(kID, {"Z:\\tmp\\a.txt", "b ü.txt"});
    EXPECT_EQ(deliver(record), kAnswerRecorded);
    EXPECT_EQ(waitingPaths(), (Paths{"Z:\\tmp\\a.txt", "b ü.txt"}));
    EXPECT_TRUE(state().focus);
    EXPECT_TRUE(inbox.remembers(std::string(kID)));
    EXPECT_EQ(inbox.rememberedCount(), 1u);
    // This also drains the queue, so the 0 expected below speaks for the second delivery alone.
    EXPECT_EQ(target.takeInboxMessages(), 1);

    InboxState before = state();
    EXPECT_EQ(deliver(record), kAnswerRecorded) << "a repeated delivery is confirmed";
    EXPECT_EQ(state(), before) << "and recorded once";
    EXPECT_EQ(target.takeInboxMessages(), 0);
}

TEST_F(CopyData, AFullInboxAnswersBusyAndTakesNothing) {
    // Recorded directly in the inbox, not delivered, so no message is posted for it. The limit is
    // 5000 waiting paths: 4990 + 11 = 5001 is refused as a whole, 4990 + 10 = 5000 just fits.
    ASSERT_EQ(inbox.record({"ffeeddccbbaa99887766554433221100", Paths(4990, "waiting")}), kAnswerRecorded);
    InboxState before = state();
    EXPECT_EQ(deliver(encodeForwardRequest(kID, Paths(11, "new"))), kAnswerInboxFull);
    EXPECT_EQ(state(), before);
    EXPECT_EQ(target.takeInboxMessages(), 0);
    // The same ID as in the busy delivery. Had that one been remembered, this would count as a
    // repeat and the inbox would stay at 4990 paths.
    EXPECT_EQ(deliver(encodeForwardRequest(kID, Paths(10, "new"))), kAnswerRecorded);
    EXPECT_EQ(inbox.waitingPaths(), 5000u);
}

TEST_F(CopyData, TheLargestRecordIsTaken) {
    // JSON allows white space after the value: a record padded to the limit.
    std::string record = encodeForwardRequest(kID, {"a.txt"});
    // The limit is inclusive: exactly kMaxForwardBytes passes here, one byte more is refused in
    // the next test.
    record.resize(kMaxForwardBytes, ' ');
    EXPECT_EQ(deliver(record), kAnswerRecorded);
    EXPECT_EQ(waitingPaths(), Paths{"a.txt"});
}

TEST_F(CopyData, RefusesEveryBadMessageAndChangesNothing) {
    NoAccessPage noAccess;
    // The cases below hold bare addresses, so this and the other strings must stay alive and
    // unchanged until the loop ends.
    const std::string good = encodeForwardRequest(kID, {"a.txt"});
    const auto goodAddress = reinterpret_cast<std::uintptr_t>(good.data());
    const auto goodSize = static_cast<std::uint32_t>(good.size());
    std::string oversized = good;
    oversized.resize(kMaxForwardBytes + 1, ' ');
    // The extra character is the zero that c_str() guarantees after the text, here counted as part
    // of the payload.
    const std::string terminated(good.c_str(), good.size() + 1);
    // One path above the limit, but at a few bytes per path far below the size limit, so the count
    // is what gets it refused.
    const std::string manyPaths = encodeForwardRequest(kID, Paths(5001, "a"));
    const std::string shortID = encodeForwardRequest(kID.substr(1), {"a.txt"});
    const std::string nonHexID = encodeForwardRequest(std::string(kID.substr(1)) + "g", {"a.txt"});
    // Written by hand, because encodeForwardRequest always takes an ID.
    const std::string noID = R"({"paths":["a.txt"]})";

    struct Case {
        std::string_view what;
        std::uintptr_t tag;
        std::uint32_t size;
        std::uintptr_t payload;
    };
    auto of = [](const std::string& text) {
        return std::pair{static_cast<std::uint32_t>(text.size()), reinterpret_cast<std::uintptr_t>(text.data())};
    };
    // In the second case the lower 32 bits equal kRequestTag, so a comparison cut to 32 bits would
    // accept it. The oversized payload is really that long and readable, which leaves its size as
    // the reason for refusal.
    for (const auto& [what, tag, size, payload] : {
             Case{"another tag", fourLetterCode('A', 'X', 'Q', '2'), goodSize, goodAddress},
             Case{"the tag in the low half only", std::uintptr_t{1} << 32 | kRequestTag, goodSize, goodAddress},
             Case{"tag 0", 0, goodSize, goodAddress},
             Case{"size 0", kRequestTag, 0, goodAddress},
             Case{"size 524289", kRequestTag, of(oversized).first, of(oversized).second},
             Case{"payload address 0", kRequestTag, goodSize, 0},
             Case{"payload in the first pages", kRequestTag, goodSize, kLowAddress},
             Case{"payload outside the address space", kRequestTag, goodSize, kNonCanonical},
             Case{"payload on a no-access page", kRequestTag, goodSize, noAccess.address()},
             Case{"not JSON", kRequestTag, 9, reinterpret_cast<std::uintptr_t>("{not json")},
             Case{"a record with its terminator", kRequestTag, of(terminated).first, of(terminated).second},
             Case{"5001 paths", kRequestTag, of(manyPaths).first, of(manyPaths).second},
             Case{"an ID of 31 digits", kRequestTag, of(shortID).first, of(shortID).second},
             Case{"an ID with g", kRequestTag, of(nonHexID).first, of(nonHexID).second},
             Case{"no ID", kRequestTag, of(noID).first, of(noID).second},
         }) {
        // Taken again for each case, so one that does change the inbox is not blamed on those
        // after it.
        InboxState before = state();
        EXPECT_EQ(deliver(tag, size, payload), kAnswerRefused) << what;
        EXPECT_EQ(state(), before) << what;
        EXPECT_EQ(target.takeInboxMessages(), 0) << what;
    }
    EXPECT_EQ(deliver(good), kAnswerRecorded) << "the good record itself is fine";
}

TEST_F(CopyData, AnUnreadableDescriptorIsRefused) {
    NoAccessPage noAccess;
    for (std::uintptr_t address : {std::uintptr_t{0}, kLowAddress, kNonCanonical, noAccess.address()}) {
        // Called without deliver(), which always passes the address of a readable descriptor.
        EXPECT_EQ(receiveCopyData(inboxTarget(), address), kAnswerRefused) << std::hex << address;
    }
    EXPECT_EQ(state(), InboxState{});
}

TEST_F(CopyData, AClosingWindowRefusesEverything) {
    closing = true;
    EXPECT_EQ(deliver(encodeForwardRequest(kID, {"a.txt"})), kAnswerRefused);
    EXPECT_EQ(state(), InboxState{});
    EXPECT_EQ(target.takeInboxMessages(), 0);
}

TEST_F(CopyData, WithoutAWindowTheRecordStillWaitsInTheInbox) {
    // Handle 0 means there is no window to post to; the answer must still be kAnswerRecorded
    // because the paths are kept.
    window = 0;
    EXPECT_EQ(deliver(encodeForwardRequest(kID, {"a.txt"})), kAnswerRecorded);
    EXPECT_EQ(waitingPaths(), Paths{"a.txt"});
}

TEST(ReadOwnMemory, CopiesExactlyWhatIsAskedOrNothing) {
    const char source[] = "hand-off";
    char copy[sizeof source] = {};
    const auto address = reinterpret_cast<std::uintptr_t>(source);
    // Nine bytes: the eight characters and the terminator.
    EXPECT_TRUE(readOwnMemory(address, copy, sizeof source));
    EXPECT_EQ(std::memcmp(copy, source, sizeof source), 0);

    EXPECT_FALSE(readOwnMemory(0, copy, sizeof source));
    EXPECT_FALSE(readOwnMemory(address, nullptr, sizeof source));
    // A size of 0 counts as failure, not as a copy that trivially succeeded.
    EXPECT_FALSE(readOwnMemory(address, copy, 0));
    EXPECT_FALSE(readOwnMemory(kLowAddress, copy, sizeof source));
    EXPECT_FALSE(readOwnMemory(kNonCanonical, copy, sizeof source));
}

TEST(InstanceMutex, OnlyTheFirstStartHoldsIt) {
    // No window of the program's class exists in this process, so a second
    // start keeps trying until its (shortened) deadline.
    const ForwardTiming quick{.deadline = std::chrono::milliseconds(300), .pause = std::chrono::milliseconds(20),
                              .deliveryMillis = 100};
    // Needs a session where no other instance holds the mutex, otherwise this start is not the
    // first.
    Acquired first = acquireOrForward({}, quick);
    ASSERT_FALSE(first.error) << first.error.text();
    ASSERT_NE(first.mutex, 0u);
    EXPECT_FALSE(first.forwarded);

    // One process can play both starts, since what counts is that the mutex exists, not which
    // thread owns it. With 20 ms pauses, 300 ms allow about 15 tries.
    Acquired second = acquireOrForward({"a.txt"}, quick);
    EXPECT_EQ(i18n::errorKey(second.error), "ipc.no_confirmation");
    EXPECT_EQ(second.mutex, 0u);
    EXPECT_FALSE(second.forwarded);

    CloseHandle(reinterpret_cast<HANDLE>(first.mutex));
    // Succeeds only if no handle to the mutex is left, so the failed second start must have closed
    // its own too.
    Acquired after = acquireOrForward({}, quick);
    EXPECT_FALSE(after.error) << after.error.text();
    EXPECT_NE(after.mutex, 0u) << "the mutex went with the first instance";
    CloseHandle(reinterpret_cast<HANDLE>(after.mutex));
}

TEST(InstanceMutex, ATooLargeRecordFailsAtOnce) {
    // The path alone fills the limit, so the ID and the JSON around it push the record over. The
    // default timing is used because the failure comes before any waiting.
    Acquired acquired = acquireOrForward({std::string(kMaxForwardBytes, 'a')});
    EXPECT_EQ(i18n::errorKey(acquired.error), "ipc.too_many");
    EXPECT_EQ(acquired.mutex, 0u);
}

}  // namespace
}  // namespace ambrix::app
