// Whom the window takes files from, on fake controls: the choice beside the
// receive button, a request with its three answers, the trusted devices and
// their removal, the notice while the user looks elsewhere, and the
// receivers' reply sentences in the window's language.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "app/plain_text.h"
#include "app/window.h"
#include "fake_controls.h"
#include "fake_tray.h"
#include "support/eventually.h"

namespace ambrix::app {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Plays a sender and the user against one window on fake controls. A sender's admit call runs on
// its own thread and waits in the gate `x_.asking`; a sync brings the request onto the window, a
// button press answers it, and the future then gives the pass. The gate is shared by both sides,
// so a test must press a button before it calls `get`. Choices and trusted devices are checked in
// the window's settings and in `x_.saved`, the last test only in rendered text.
constexpr const char* kPhoneAddress = "198.51.100.50";
constexpr const char* kPhoneHardware = "02:00:5e:10:00:50";

// A receiver listed under `name` at the phone's address, so that its
// requests carry the name it announces.
netlan::Device phoneListed(const std::string& name) {
    netlan::Device phone = receiver(name, 1);
    // Requests are matched to listed devices by address: without this one the request line would
    // show the bare address instead of `name`.
    phone.ip = kPhoneAddress;
    return phone;
}

class TrustTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before `build`, so the window starts with "ask first" and hands that policy to the
        // gate.
        x_.start.settings.receiveFrom = config::ReceiveFrom::ask;
        // The hardware address found for the phone's address; "always accept" stores it with the
        // device.
        x_.neighbours[kPhoneAddress] = kPhoneHardware;
        x_.build();
        x_.window().start({});
        x_.receiving({true, i18n::msg("receive.waiting"), {}, 0});
        // Fatal, because the tests dereference the gate; a failure here keeps the test body from
        // running.
        ASSERT_TRUE(x_.asking) << "the receiver got no gate";
    }

    // The device at `address` (the phone unless told) names `name`, as a
    // connection would; its answer comes later.
    std::future<netlan::AskingGate::Pass> phoneSends(const std::string& name, std::string address = kPhoneAddress) {
        // The task gets its own copies of the gate pointer and the strings, since it outlives this
        // call.
        netlan::AskingGatePtr gate = x_.asking;
        // `launch::async` forces a thread: a deferred task would run only at `get`, and no request
        // would ever appear.
        auto pass = std::async(std::launch::async, [gate, name, address] { return gate->admit(address, name); });
        // Any waiting request satisfies this, so it proves arrival only when none was waiting
        // before.
        EXPECT_TRUE(testsupport::eventually([&] { return !gate->requests().empty(); }));
        x_.window().sync();
        return pass;
    }

    // Notification code 0 is a button click.
    bool press(int id) { return x_.window().onCommand(id, 0); }
    const std::string& requestLine() { return x_.control(TrustPanel::kRequestText).text; }
    bool enabled(int id) { return x_.control(id).enabled; }

    Harness x_;
};

TEST_F(TrustTest, TheChoiceShowsBesideTheReceiveButtonAndIsSavedAndFollowed) {
    const FakeControl& combo = x_.control(TrustPanel::kFromCombo);
    EXPECT_EQ(combo.lines, (std::vector<std::string>{"everyone", "ask first", "trusted only"}));
    EXPECT_EQ(combo.selected, 1);
    EXPECT_EQ(x_.asking->policy(), netlan::ReceivePolicy::ask);

    x_.ui.userSelect(x_.handle(TrustPanel::kFromCombo), 2);
    ASSERT_TRUE(x_.window().onCommand(TrustPanel::kFromCombo, notify::kCbnSelChange));
    ASSERT_FALSE(x_.saved.empty());
    EXPECT_EQ(x_.saved.back().receiveFrom, config::ReceiveFrom::trusted);
    EXPECT_EQ(x_.window().settings().receiveFrom, config::ReceiveFrom::trusted);
    EXPECT_EQ(x_.asking->policy(), netlan::ReceivePolicy::trusted) << "the running receiver follows";

    // A choice that cannot be saved is not taken.
    x_.saveError = makeError("disk full");
    x_.ui.userSelect(x_.handle(TrustPanel::kFromCombo), 0);
    ASSERT_TRUE(x_.window().onCommand(TrustPanel::kFromCombo, notify::kCbnSelChange));
    // Entry 0 was picked, but the failed save leaves the setting at "trusted only" and puts the
    // box back on entry 2.
    EXPECT_EQ(x_.window().settings().receiveFrom, config::ReceiveFrom::trusted);
    EXPECT_EQ(x_.control(TrustPanel::kFromCombo).selected, 2);
    ASSERT_EQ(x_.ui.messages.size(), 1u);
    EXPECT_NE(x_.ui.messages[0].text.find("disk full"), std::string::npos);
}

TEST_F(TrustTest, ARequestIsShownWithItsAnswersAndAcceptLetsItIn) {
    EXPECT_EQ(requestLine(), "");
    EXPECT_FALSE(enabled(TrustPanel::kAcceptButton));
    auto pass = phoneSends("photo.jpg");
    EXPECT_EQ(requestLine(), "198.51.100.50 wants to send \u201cphoto.jpg\u201d");
    for (int id : {TrustPanel::kAcceptButton, TrustPanel::kAlwaysButton, TrustPanel::kDeclineButton}) {
        EXPECT_TRUE(enabled(id)) << id;
    }
    // Still blocked after 50 ms, so the request alone lets nothing in.
    EXPECT_EQ(pass.wait_for(50ms), std::future_status::timeout) << "waits for the answer";
    ASSERT_TRUE(press(TrustPanel::kAcceptButton));
    EXPECT_TRUE(pass.get().admitted());
    EXPECT_EQ(requestLine(), "");
    EXPECT_FALSE(enabled(TrustPanel::kAcceptButton));
    EXPECT_TRUE(x_.window().settings().trustedDevices.empty()) << "accepted once, not trusted";
}

TEST_F(TrustTest, SeveralFilesOfOneSenderAreOneRequestNamedAsItAnnouncesItself) {
    x_.discover({phoneListed("Pixel <8>")});
    auto first = phoneSends("a.jpg");
    // Started by hand: `phoneSends` would return at once on the first file's request. The next
    // line waits for the second name instead.
    auto second = std::async(std::launch::async, [gate = x_.asking] { return gate->admit(kPhoneAddress, "b.jpg"); });
    ASSERT_TRUE(testsupport::eventually([&] { return x_.asking->requests().front().names.size() == 2; }));
    x_.window().sync();
    EXPECT_EQ(requestLine(), "Pixel <8> wants to send 2 files");
    ASSERT_TRUE(press(TrustPanel::kDeclineButton));
    // One press answers both waiting calls.
    EXPECT_FALSE(first.get().admitted());
    EXPECT_FALSE(second.get().admitted());
}

TEST_F(TrustTest, AlwaysAcceptKeepsTheDeviceWithItsHardwareAddressAndItCanBeRemoved) {
    x_.discover({phoneListed("Pixel")});
    auto pass = phoneSends("photo.jpg");
    ASSERT_TRUE(press(TrustPanel::kAlwaysButton));
    EXPECT_TRUE(pass.get().admitted());
    // Address from the request, hardware address from `neighbours`, name from the discovered
    // device.
    const std::vector<config::TrustedDevice> pixel = {{kPhoneAddress, kPhoneHardware, "Pixel"}};
    EXPECT_EQ(x_.window().settings().trustedDevices, pixel);
    ASSERT_FALSE(x_.saved.empty());
    EXPECT_EQ(x_.saved.back().trustedDevices, pixel);
    EXPECT_EQ(x_.control(TrustPanel::kTrustedList).lines, std::vector<std::string>{"Pixel (198.51.100.50)"});
    EXPECT_TRUE(enabled(TrustPanel::kRemoveButton));
    // From then on it sends unasked, also at a new address; "trusted only"
    // tells it from a stranger at once.
    x_.ui.userSelect(x_.handle(TrustPanel::kFromCombo), 2);
    ASSERT_TRUE(x_.window().onCommand(TrustPanel::kFromCombo, notify::kCbnSelChange));
    // Called on the test's own thread, which works only because "trusted only" refuses without
    // asking; a question here would block the test.
    EXPECT_FALSE(x_.asking->admit("198.51.100.77", "next.jpg").admitted())
        << "another address without the phone's hardware address is not the phone";
    // The stored address still ends in 50, so only the matching hardware address can admit 77.
    x_.neighbours["198.51.100.77"] = kPhoneHardware;
    EXPECT_TRUE(x_.asking->admit("198.51.100.77", "moved.jpg").admitted());

    x_.ui.userSelect(x_.handle(TrustPanel::kTrustedList), 0);
    ASSERT_TRUE(press(TrustPanel::kRemoveButton));
    EXPECT_TRUE(x_.window().settings().trustedDevices.empty());
    // The empty list shows a placeholder row, so Remove has to be disabled although a line is
    // there.
    EXPECT_EQ(x_.control(TrustPanel::kTrustedList).lines, std::vector<std::string>{"None yet"});
    EXPECT_FALSE(enabled(TrustPanel::kRemoveButton));
}

TEST_F(TrustTest, WhileTheUserLooksElsewhereARequestRaisesANoticeThatShowsTheWindow) {
    auto pass = phoneSends("photo.jpg");
    ASSERT_EQ(x_.area.notices.size(), 1u);
    EXPECT_EQ(x_.area.notices[0].title, "A device wants to send you files");
    EXPECT_EQ(x_.area.notices[0].text, "198.51.100.50 wants to send \u201cphoto.jpg\u201d");
    // A second refresh with the same request still waiting must not raise another notice.
    x_.window().sync();
    EXPECT_EQ(x_.area.notices.size(), 1u) << "one notice per request";
    x_.window().tray().noticeClicked();
    EXPECT_EQ(x_.shell.fronts, std::vector<Handle>{x_.window().hwnd()});
    ASSERT_TRUE(press(TrustPanel::kDeclineButton));
    EXPECT_FALSE(pass.get().admitted());

    // The decline covers the phone's next files: no question, no notice.
    EXPECT_FALSE(x_.asking->admit(kPhoneAddress, "again.jpg").admitted());
    x_.window().tray().activated(true);
    // A different address, because the declined phone would be refused without a request to wait
    // for.
    auto watched = phoneSends("second.jpg", "198.51.100.60");
    EXPECT_EQ(x_.area.notices.size(), 1u) << "the user looks at the window";
    ASSERT_TRUE(press(TrustPanel::kAcceptButton));
    EXPECT_TRUE(watched.get().admitted());
}

// What a receiver of this program replies is shown in the window's language.
TEST(ReplySentenceTest, IsShownInARussianWindow) {
    Harness x;
    const i18n::Language& russian = *x.start.catalog->select("ru");
    // The reply is a nested message, so it is translated along with the sentence around it.
    const Error declined = i18n::newError("error.remote", "message", i18n::msg("receive.reply_declined"));
    EXPECT_EQ(plainError(russian, declined), russian.render(i18n::msg("error.remote", "message", "Получатель отклонил файлы.")));
    const Error other = i18n::newError("error.remote", "message", "disk full");
    // Plain text from the other side has no translation and stands unchanged inside the Russian
    // sentence.
    EXPECT_EQ(plainError(russian, other), russian.render(i18n::msg("error.remote", "message", "disk full")));
}

}  // namespace
}  // namespace ambrix::app
