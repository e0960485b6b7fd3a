// Receivers added by address in the window: the address button, the rows of
// addresses nobody answers at yet, the settings that keep the list, and the
// notes of the scan line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/fake_controls.h"
#include "app/window.h"

namespace ambrix::app {
namespace {

using testing::Harness;
using testing::receiver;

using Addresses = std::vector<std::string>;

// The address button pressed with the dialog answering `typed` (nothing:
// cancelled).
void pressAddress(Harness& h, std::optional<std::string> typed) {
    // The answer is captured by value because the window calls back after this line, and the
    // callback stays installed for later presses too.
    h.shell.onAskText = [typed]() -> Result<std::optional<std::string>> { return typed; };
    // The same button adds or removes depending on the selected row, so callers must not have an
    // address row chosen when they want the dialog.
    h.window().onCommand(SendPanel::kAddressButton, 0);
}

// Builds a receiver that discovery reached through an added address. The window matches addedAs
// against the saved list, so `address` has to be spelled exactly as the settings hold it; then the
// two share one row instead of a receiver row and a "no answer yet" row.
netlan::Device foundAt(const std::string& name, const std::string& address) {
    netlan::Device device = receiver(name);
    device.addedAs = address;
    return device;
}

// Follows one address through its whole life. Every change has to reach three places: the saved
// settings, the settings in memory and the list given to discovery.
TEST(AddressesTest, AnAddedAddressIsSavedAskedAndListedUntilItIsRemoved) {
    Harness h;
    h.build();
    h.discover({receiver("Pixel")});
    h.window().sync();
    EXPECT_EQ(h.control(SendPanel::kAddressButton).text, "Add by address…");

    // Typed with spaces and capitals on purpose: what is stored, saved and asked is "phone.lan",
    // trimmed and in lower case.
    pressAddress(h, " Phone.LAN ");
    ASSERT_EQ(h.shell.textRequests.size(), 1u);
    EXPECT_EQ(h.shell.textRequests[0].owner, h.window().hwnd());
    EXPECT_EQ(h.shell.textRequests[0].request.title, "Add a receiver by address");
    EXPECT_EQ(h.shell.textRequests[0].request.accept, "Add");
    // An assertion that ends the test, because back() on an empty vector is undefined.
    ASSERT_FALSE(h.saved.empty());
    EXPECT_EQ(h.saved.back().receiverAddresses, Addresses{"phone.lan"});
    EXPECT_EQ(h.window().settings().receiverAddresses, Addresses{"phone.lan"});
    EXPECT_EQ(h.discovery->addressLists.back(), Addresses{"phone.lan"});
    // Nobody answers there yet: a row of its own after the receivers.
    EXPECT_EQ(h.control(SendPanel::kDevicesList).lines,
              (Addresses{"Pixel", "phone.lan  —  added by address, no answer yet"}));

    // Choosing that row turns the button into the removal; it sends nothing.
    h.chooseReceiver(1, true);
    // Row 1 stands for an address and not for a receiver, so the row is selected while the
    // selected key stays empty.
    EXPECT_EQ(h.selectedKey(), "");
    EXPECT_EQ(h.control(SendPanel::kAddressButton).text, "Remove address");
    // The dialog callback still answers " Phone.LAN ", so a press that asked again would show up
    // in the count of text requests, which stays at 1 to the end of the test.
    h.window().onCommand(SendPanel::kAddressButton, 0);
    EXPECT_EQ(h.saved.back().receiverAddresses, Addresses{});
    EXPECT_EQ(h.discovery->addressLists.back(), Addresses{});
    EXPECT_EQ(h.control(SendPanel::kDevicesList).lines, Addresses{"Pixel"});
    EXPECT_EQ(h.control(SendPanel::kAddressButton).text, "Add by address…");
    EXPECT_EQ(h.shell.textRequests.size(), 1u);
}

// Addresses from the settings must reach discovery without a button press. One of the two has
// answered and the other has not, which gives both kinds of row in one list.
TEST(AddressesTest, TheRememberedAddressesAreAskedFromTheStart) {
    Harness h;
    h.start.settings.receiverAddresses = {"203.0.113.9", "phone.lan"};
    h.build();
    // Only the first address is answered. Its row carries the receiver's name, and only
    // "phone.lan" is left over as a row without an answer.
    h.discover({foundAt("Far", "203.0.113.9")});
    ASSERT_FALSE(h.discovery->addressLists.empty());
    EXPECT_EQ(h.discovery->addressLists.front(), (Addresses{"203.0.113.9", "phone.lan"}));
    h.window().sync();
    // The receiver found at an address says so, with its address.
    EXPECT_EQ(h.control(SendPanel::kDevicesList).lines,
              (Addresses{"Far  —  192.0.2.101 via eth1 · added by address",
                         "phone.lan  —  added by address, no answer yet"}));
    // Chosen, it is a receiver like the others, and its address can go.
    h.chooseReceiver(0);
    // The expected key comes from a second device built from the same name and address, so it must
    // not depend on anything that differs between two calls.
    EXPECT_EQ(h.selectedKey(), foundAt("Far", "203.0.113.9").key);
    EXPECT_EQ(h.control(SendPanel::kAddressButton).text, "Remove address");
    h.window().onCommand(SendPanel::kAddressButton, 0);
    // Removing goes by the address of the chosen receiver, so the other remembered address has to
    // survive.
    EXPECT_EQ(h.saved.back().receiverAddresses, Addresses{"phone.lan"});
}

// Each case runs against a list that is already full, which also fixes the order of the checks:
// bad text is reported as bad text and a duplicate is passed over silently, both before the full
// list is mentioned.
TEST(AddressesTest, WhatIsNoAddressOrOneTooManyIsToldAndNothingChanges) {
    struct Case {
        std::optional<std::string> typed;
        std::string told;  // empty: nothing shown
    };
    const Case cases[] = {
        {std::nullopt, ""},
        {"", "\"\" is neither an IPv4 address nor a host name."},
        {"192.168.1.300", "\"192.168.1.300\" is neither an IPv4 address nor a host name."},
        {"10.0.0.1", ""},  // listed already
        {"fresh.lan", "No more addresses can be added: the list holds 32 already."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.value_or("<cancelled>"));
        Harness h;
        for (std::size_t i = 0; i < config::kMaxReceiverAddresses; ++i) {
            h.start.settings.receiverAddresses.push_back("10.0.0." + std::to_string(i + 1));
        }
        h.build();
        h.discover({});
        const Addresses before = h.start.settings.receiverAddresses;
        pressAddress(h, c.typed);
        // Nothing is saved even for the duplicate, because the list did not change.
        EXPECT_TRUE(h.saved.empty());
        EXPECT_EQ(h.window().settings().receiverAddresses, before);
        if (c.told.empty()) {
            EXPECT_TRUE(h.ui.messages.empty());
        } else {
            ASSERT_EQ(h.ui.messages.size(), 1u);
            EXPECT_EQ(h.ui.messages[0].text, c.told);
        }
    }
}

// A failed save must not undo the addition: memory and discovery keep the address, and the user is
// told once that it will not be remembered.
TEST(AddressesTest, AnUnsavedListStillHoldsForThisRun) {
    Harness h;
    h.saveError = makeError("disk full");
    h.build();
    h.discover({});
    pressAddress(h, "10.1.2.3");
    EXPECT_EQ(h.window().settings().receiverAddresses, Addresses{"10.1.2.3"});
    EXPECT_EQ(h.discovery->addressLists.back(), Addresses{"10.1.2.3"});
    ASSERT_EQ(h.ui.messages.size(), 1u);
    EXPECT_NE(h.ui.messages[0].text.find("could not be saved"), std::string::npos) << h.ui.messages[0].text;
}

// Failed addresses are reported behind the count of receivers found, in the order of the notes,
// and a note's error argument is written out inside its text.
TEST(AddressesTest, TheScanLineNamesEachAddressThatFailed) {
    Harness h;
    h.start.settings.receiverAddresses = {"203.0.113.9", "nowhere.lan"};
    // The notes are placed in the fake discovery's snapshot before the window is built, so the
    // first sync already finds them.
    h.discovery->snapshot.addressNotes = {
        i18n::msg("scan.address_silent", "address", "203.0.113.9"),
        i18n::msg("scan.address_unknown", "address", "nowhere.lan", "error", makeError("no such host")),
    };
    h.build();
    h.discover({receiver("Pixel")});
    h.window().sync();
    EXPECT_EQ(h.control(SendPanel::kScanStatus).text,
              "Searching the network · found: 1 · No answer from 203.0.113.9 · nowhere.lan was not found: "
              "no such host");
}

}  // namespace
}  // namespace ambrix::app
