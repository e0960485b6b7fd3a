// The ready status as the advertiser and the adapter manager change it. A
// request without adapter information cannot be produced on demand (both
// systems always deliver one), so the limited switch is driven directly.
#include <gtest/gtest.h>

#include "i18n/catalog.h"
#include "netlan/receiver.h"

namespace ambrix::netlan {
namespace {

std::string keyOf(const ReceiverRecord& record) { return record.state.status.key; }

TEST(ReceiverStatus, LimitedRequestsSwitchTheStatusAndBack) {
    auto record = std::make_shared<ReceiverRecord>();
    record->name = "PC";
    record->state.active = true;
    std::lock_guard lock(record->mu);
    record->advertiseReady = true;

    record->advertiseLimited = true;
    record->readyStatusLocked(4242);
    EXPECT_EQ(keyOf(*record), "receive.advertise_limited");
    EXPECT_EQ(record->state.port, 4242);
    ASSERT_NE(record->state.status.args, nullptr);
    EXPECT_EQ(std::get<std::int64_t>(record->state.status.args->at("port").storage()), 4242);

    record->advertiseLimited = false;
    record->readyStatusLocked(4242);
    EXPECT_EQ(keyOf(*record), "receive.on");

    record->routeFailures = 2;
    record->routeWorking = 1;
    record->routeError = makeError("Wi-Fi (198.51.100.9): bind failed");
    record->readyStatusLocked(4242);
    EXPECT_EQ(keyOf(*record), "receive.route_partial");
    EXPECT_EQ(i18n::builtinEnglish().render(record->state.status).find("{"), std::string::npos);
}

TEST(ReceiverStatus, NothingChangesBeforeTheAdvertiserIsReadyOrAfterStop) {
    auto record = std::make_shared<ReceiverRecord>();
    record->state.active = true;
    record->state.status = i18n::msg("receive.tcp_starting_discovery");
    {
        std::lock_guard lock(record->mu);
        record->readyStatusLocked(1);
        EXPECT_EQ(keyOf(*record), "receive.tcp_starting_discovery");
        record->advertiseReady = true;
        record->state.active = false;
        record->readyStatusLocked(1);
        EXPECT_EQ(keyOf(*record), "receive.tcp_starting_discovery");
    }
    record->status(i18n::msg("receive.tcp_error"), 0);
    EXPECT_EQ(keyOf(*record), "receive.tcp_starting_discovery");
}

}  // namespace
}  // namespace ambrix::netlan
