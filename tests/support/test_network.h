// The network of a headless test program: the scripted fake, or the real one over libcurl once a
// test that talks to a server of its own asks for it.
#pragma once

#include <memory>

#include "platform/headless/headless_platform.h"
#include "platform/posix/posix_network.h"

namespace velnor::test_support {

class TestNetwork : public platform::INetwork {
public:
    headless::FakeNetwork fake;

    void UseRealNetwork() { real_ = std::make_unique<platform::posix::PosixNetwork>(); }

    bool IsOnline(std::uint32_t& flags) override { return Current().IsOnline(flags); }
    platform::DownloadId Begin(const platform::DownloadRequest& request, platform::DownloadEvents events) override {
        return Current().Begin(request, std::move(events));
    }
    void Cancel(platform::DownloadId id) override { Current().Cancel(id); }
    bool Busy() const override { return real_ ? real_->Busy() : fake.Busy(); }
    void Poll(std::uint32_t waitMs) override { Current().Poll(waitMs); }

private:
    platform::INetwork& Current() { return real_ ? static_cast<platform::INetwork&>(*real_) : fake; }
    std::unique_ptr<platform::posix::PosixNetwork> real_;
};

}  // namespace velnor::test_support
