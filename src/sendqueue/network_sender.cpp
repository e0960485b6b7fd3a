// The real transfers: one netlan::Sender per file.
#include "sendqueue/queue.h"

namespace ambrix::sendqueue {
namespace {

// Passes each call straight to the one sender it owns, which is destroyed along with the transfer.
class NetworkTransfer final : public Transfer {
public:
    explicit NetworkTransfer(std::unique_ptr<netlan::Sender> sender) : sender_(std::move(sender)) {}
    void Cancel() override { sender_->Cancel(); }
    void Close() override { sender_->Close(); }
    netlan::SenderState Snapshot() const override { return sender_->Snapshot(); }

private:
    std::unique_ptr<netlan::Sender> sender_;
};

netlan::SendTarget sendTarget(const netlan::Device& device) {
    // The local address and interface index go along with the receiver's address and port, so both
    // ends of the route come from the same device entry.
    return netlan::SendTarget{
        .Name = device.Name,
        .IP = device.IP,
        .Port = device.Port,
        .LocalIP = device.LocalIP,
        .InterfaceIndex = device.InterfaceIndex,
    };
}

}  // namespace

SenderFactory NetworkSenders(FinishedNotice finished) {
    return [finished = std::move(finished)](const netlan::Device& device,
                                            const std::string& path) -> std::unique_ptr<Transfer> {
        netlan::SenderOptions options;
        // Copied, not moved: the factory runs once per file, and each later transfer needs the
        // notice too.
        options.onFinished = finished;
        return std::make_unique<NetworkTransfer>(netlan::Sender::NewSender(sendTarget(device), path, options));
    };
}

}  // namespace ambrix::sendqueue
