// The real transfers: one netlan::Sender per file.
#include "sendqueue/transfer.h"

namespace ambrix::sendqueue {
namespace {

class NetworkTransfer final : public Transfer {
public:
    explicit NetworkTransfer(std::unique_ptr<netlan::Sender> sender) : sender_(std::move(sender)) {}
    void cancel() override { sender_->cancel(); }
    void close() override { sender_->close(); }
    netlan::SenderState snapshot() const override { return sender_->snapshot(); }
    bool settled() const override { return sender_->settled(); }

private:
    std::unique_ptr<netlan::Sender> sender_;
};

netlan::SendTarget sendTarget(const netlan::Device& device) {
    return netlan::SendTarget{
        .name = device.name,
        .ip = device.ip,
        .port = device.port,
        .localIp = device.localIp,
        .interfaceIndex = device.interfaceIndex,
    };
}

}  // namespace

PreparedFactory preparedNetworkSenders() {
    return [](const netlan::Device& device, const std::string& path) {
        std::unique_ptr<netlan::Sender> sender = netlan::Sender::prepareSender(sendTarget(device), path);
        const netlan::Sender::Run run = sender->run();
        return PreparedTransfer{
            std::make_unique<NetworkTransfer>(std::move(sender)),
            [run] { return run(); },
            [run](const Error& err) { run.failToStart(err); },
        };
    };
}

SenderFactory networkSenders(FinishedNotice finished) {
    return [finished = std::move(finished)](const netlan::Device& device,
                                            const std::string& path) -> std::unique_ptr<Transfer> {
        netlan::SenderOptions options;
        options.onFinished = finished;
        return std::make_unique<NetworkTransfer>(netlan::Sender::newSender(sendTarget(device), path, options));
    };
}

}  // namespace ambrix::sendqueue
