// The ready status as the advertiser and the adapter manager change it. A
// request without adapter information cannot be produced on demand (both
// systems always deliver one), so the limited switch is driven directly.
#include <gtest/gtest.h>

#include "i18n/catalog.h"
#include "netlan/receiver.h"

namespace ambrix::netlan {
namespace {

std::string keyOf(const ReceiverRecord& record) { return record.state().status.key; }

// A record as a receiver starts it, and an advertiser of its own context.
std::shared_ptr<ReceiverRecord> startedRecord() {
    auto record = std::make_shared<ReceiverRecord>("id", "PC", ReceiverOptions{});
    record->activate(i18n::msg("receive.tcp_starting_discovery"), i18n::Message());
    return record;
}

TEST(ReceiverStatus, LimitedRequestsSwitchTheStatusAndBack) {
    std::shared_ptr<ReceiverRecord> record = startedRecord();
    ASSERT_TRUE(record->advertiserOpened(Context(), nullptr, 4242));
    EXPECT_EQ(keyOf(*record), "receive.on");

    record->setAdvertiseLimited(true, 4242);
    EXPECT_EQ(keyOf(*record), "receive.advertise_limited");
    EXPECT_EQ(record->state().port, 4242);
    const i18n::Message status = record->state().status;
    ASSERT_NE(status.args, nullptr);
    EXPECT_EQ(std::get<std::int64_t>(status.args->at("port").storage()), 4242);

    record->setAdvertiseLimited(false, 4242);
    EXPECT_EQ(keyOf(*record), "receive.on");

    record->setRouteHealth(1, 2, makeError("Wi-Fi (198.51.100.9): bind failed"), 4242);
    EXPECT_EQ(keyOf(*record), "receive.route_partial");
    EXPECT_EQ(i18n::builtinEnglish().render(record->state().status).find("{"), std::string::npos);
}

TEST(ReceiverStatus, NothingChangesBeforeTheAdvertiserIsReadyOrAfterStop) {
    std::shared_ptr<ReceiverRecord> record = startedRecord();
    record->setRouteHealth(1, 0, Error(), 1);
    EXPECT_EQ(keyOf(*record), "receive.tcp_starting_discovery");

    ASSERT_TRUE(record->stop());
    EXPECT_FALSE(record->stop()) << "stopped twice";
    EXPECT_FALSE(record->advertiserOpened(record->scope().context(), nullptr, 1)) << "an advertiser after the stop";
    record->setRouteHealth(1, 0, Error(), 1);
    record->setStatus(i18n::msg("receive.tcp_error"), 0);
    EXPECT_EQ(keyOf(*record), "receive.off");
}

}  // namespace
}  // namespace ambrix::netlan
