// Downloads through WinINet in its asynchronous mode, never served from the cache. WinINet's own
// threads only queue what they report and wake a message-only window of the user-interface
// thread; that window's procedure (run by the program's message loop) reads the answers on, checks
// the time-outs and raises the events, so the window stays responsive while a download runs.
#pragma once

#include "platform/win32/win32_handles.h"

#include <chrono>
#include <map>
#include <memory>

#include "platform/network.h"

namespace velnor::platform::win32 {

class Win32Network : public INetwork {
public:
    Win32Network();
    ~Win32Network() override;
    Win32Network(const Win32Network&) = delete;
    Win32Network& operator=(const Win32Network&) = delete;

    bool IsOnline(std::uint32_t& flags) override;
    DownloadId Begin(const DownloadRequest& request, DownloadEvents events) override;
    void Cancel(DownloadId id) override;
    bool Busy() const override { return !transfers_.empty(); }
    // Runs this thread's messages for about the given time.
    void Poll(std::uint32_t waitMs) override;

    struct Transfer;
    // Run by the message-only window on the user-interface thread.
    void TakeNotices();
    // Ends the downloads that went silent too long or passed their deadline.
    void CheckSilence();
    void ContinuePosted();

private:
    bool EnsureSession();
    void OnRequestComplete(DownloadId id, std::uintptr_t result, std::uint32_t error);
    void ReadHeaders(Transfer& transfer);
    // Takes the bytes of a finished read; false when the download ended (or its event cancelled it).
    bool TakeRead(DownloadId id);
    // Reads what is there; returns when a read waits for the network or the download ended.
    void ReadOn(DownloadId id);
    void Finish(DownloadId id, DownloadResult result);
    void Fail(DownloadId id, DownloadOutcome outcome, std::string error);
    // Closes a transfer's handles; it is kept until WinINet has let go of its buffer.
    void Release(std::unique_ptr<Transfer> transfer);
    void Forget(DownloadId id);
    void UpdateTimer();

    void* session_ = nullptr;  // HINTERNET
    UniqueWindow window_;
    bool timerOn_ = false;
    std::map<DownloadId, std::unique_ptr<Transfer>> transfers_;
    std::map<DownloadId, std::unique_ptr<Transfer>> closing_;
};

}  // namespace velnor::platform::win32
