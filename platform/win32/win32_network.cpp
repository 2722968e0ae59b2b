/*
 * Runs HTTP downloads through WinINet's asynchronous mode and delivers their events on the thread
 * that owns a hidden message-only window. WinINet's threads call OnStatus, which copies each
 * notice into a process-wide mailbox under its lock and posts a message. The window procedure then
 * drains the mailbox in TakeNotices and moves each Transfer through opening, header reading and
 * chunked reads, until Finish or Fail hands the result to onFinished. A finished or cancelled
 * transfer is parked in closing_ until WinINet reports its last handle closing, so a read that is
 * still pending keeps its buffer. Nothing moves unless the thread's messages are pumped, as Poll
 * does.
 */
#include "platform/win32/win32_network.h"

#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/download_limits.h"
#include "platform/win32/win32_barrier.h"

namespace velnor::platform::win32 {

using Clock = std::chrono::steady_clock;

namespace {

// Private message numbers above WM_APP: one announces queued notices, and the other resumes
// reading that was handed back to the queue.
constexpr UINT kNoticeMessage = WM_APP + 0x41;
constexpr UINT kContinueMessage = WM_APP + 0x42;
// The silence timer fires every 100 ms while any transfer is active, and each read asks for at
// most 64 KiB.
constexpr UINT_PTR kSilenceTimer = 1;
constexpr UINT kSilenceCheckMs = 100;
constexpr DWORD kReadChunk = 64 * 1024;
// Chunks read in one go before the rest of the message queue gets its turn.
constexpr int kChunksPerTurn = 16;
constexpr wchar_t kWindowClass[] = L"VelnorNetworkNotices";

// What a WinINet thread reports, as it reported it.
struct Notice {
    // Filled in from owners under the mailbox lock, so a queued notice always names the window
    // that takes it.
    HWND window = nullptr;
    DownloadId id = 0;
    DWORD status = 0;
    // result and error are set only for REQUEST_COMPLETE and HANDLE_CREATED, and they stay zero
    // otherwise.
    DWORD_PTR result = 0;
    DWORD error = 0;
    HINTERNET handle = nullptr;
};

// The one place WinINet's threads write to. It outlives every network object (it is never
// destroyed), because WinINet may report on a handle after its owner has gone.
struct Mailbox {
    std::mutex lock;
    std::deque<Notice> notices;
    // Maps a download id to the window that owns it. A notice whose id is missing here is dropped,
    // which is how Forget silences a transfer.
    std::map<DownloadId, HWND> owners;
};

Mailbox& TheMailbox() {
    // Allocated and never deleted, so no static destructor can remove it.
    static Mailbox* const mailbox = new Mailbox;
    return *mailbox;
}

// Shared by all network objects. Ids start at 1, which leaves 0 for Begin's failure answer.
std::atomic<DownloadId> lastId{0};

// Runs on WinINet's threads and never touches a Win32Network: it only copies the notice into the
// mailbox and wakes the owning window.
void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID information, DWORD length) {
    switch (status) {
        case INTERNET_STATUS_HANDLE_CREATED:
        case INTERNET_STATUS_REQUEST_COMPLETE:
        case INTERNET_STATUS_HANDLE_CLOSING:
        case INTERNET_STATUS_RESPONSE_RECEIVED:
        case INTERNET_STATUS_CONNECTED_TO_SERVER:
            break;
        default:
            return;
    }
    Notice notice;
    notice.id = static_cast<DownloadId>(context);
    notice.status = status;
    notice.handle = handle;
    // The async result is read only when the information is large enough to hold one.
    if ((status == INTERNET_STATUS_REQUEST_COMPLETE || status == INTERNET_STATUS_HANDLE_CREATED) && information != nullptr &&
        length >= sizeof(INTERNET_ASYNC_RESULT)) {
        const auto* result = static_cast<const INTERNET_ASYNC_RESULT*>(information);
        notice.result = result->dwResult;
        notice.error = result->dwError;
    }
    // The message is posted after the lock is released, one per notice. TakeNotices takes all of a
    // window's queued notices at once, so a later message may find nothing to take.
    Mailbox& mailbox = TheMailbox();
    {
        const std::lock_guard<std::mutex> guard(mailbox.lock);
        const auto owner = mailbox.owners.find(notice.id);
        if (owner == mailbox.owners.end()) return;
        notice.window = owner->second;
        mailbox.notices.push_back(notice);
    }
    ::PostMessageW(notice.window, kNoticeMessage, 0, 0);
}

LRESULT NoticeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // EnsureSession stores this pointer after creating the window; messages that arrive before
    // that go to DefWindowProcW.
    auto* network = reinterpret_cast<Win32Network*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (network != nullptr) {
        switch (message) {
            case kNoticeMessage: network->TakeNotices(); return 0;
            case kContinueMessage: network->ContinuePosted(); return 0;
            case WM_TIMER: network->CheckSilence(); return 0;
            default: break;
        }
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// The transfer's handlers run from here.
LRESULT CALLBACK NoticeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Guarded(LRESULT{0}, [=] { return NoticeMessage(window, message, wParam, lParam); });
}

std::string ErrorText(DWORD error) { return "network error " + std::to_string(error); }

}  // namespace

// One download's state. step records which asynchronous call is pending: Opening until the open
// completes, Querying or Reading while a query or read is out, and Idle when none is.
struct Win32Network::Transfer {
    DownloadId id = 0;
    DownloadEvents events;
    std::uint32_t timeoutMs = 0;
    // timeoutMs bounds the silence since lastActivity, and deadlineMs bounds the whole transfer;
    // Begin raises both to at least 1.
    std::uint32_t deadlineMs = 0;
    std::uint64_t maxBytes = 0;
    enum class Step { Opening, Querying, Reading, Idle } step = Step::Opening;
    HINTERNET firstHandle = nullptr;  // the first handle the open made; closing it ends the rest
    HINTERNET request = nullptr;      // the request, once the open completed
    HINTERNET awaitClosing = nullptr; // after release: the handle whose end frees the buffer
    int status = 0;
    // The Content-Length, or 0 when it is absent or above maxBytes; it is only passed on to
    // onProgress.
    std::uint64_t expected = 0;
    std::vector<std::uint8_t> body;
    // The read target given to InternetReadFile. WinINet may fill it after the call returns, which
    // is why a released transfer stays in closing_ until its handle closes.
    std::unique_ptr<std::uint8_t[]> buffer = std::make_unique<std::uint8_t[]>(kReadChunk);
    DWORD bytesRead = 0;  // written by WinINet when a read completes later
    // Set when a kContinueMessage is due for this transfer; ContinuePosted clears it.
    bool continuePosted = false;
    Clock::time_point started = Clock::now();
    Clock::time_point lastActivity = started;
};

Win32Network::Win32Network() = default;

// The ids are copied first because Cancel erases from transfers_.
Win32Network::~Win32Network() {
    std::vector<DownloadId> ids;
    for (const auto& [id, transfer] : transfers_) ids.push_back(id);
    for (const DownloadId id : ids) Cancel(id);
    {
        Mailbox& mailbox = TheMailbox();
        const std::lock_guard<std::mutex> guard(mailbox.lock);
        // Once the owners are removed, OnStatus drops any later notice for these transfers, and
        // the notices already queued for this window are discarded.
        for (const auto& [id, transfer] : closing_) mailbox.owners.erase(id);
        std::erase_if(mailbox.notices, [this](const Notice& n) { return n.window == window_.get(); });
    }
    // WinINet may still finish a read into a released transfer's buffer: those few are left.
    for (auto& [id, transfer] : closing_) (void)transfer.release();
    if (session_ != nullptr) ::InternetCloseHandle(static_cast<HINTERNET>(session_));
}

bool Win32Network::IsOnline(std::uint32_t& flags) {
    DWORD state = 0;
    const bool online = ::InternetGetConnectedState(&state, 0) != FALSE;
    flags = state;
    return online;
}

// Creates the window and then the session, each only if it is missing, so a call after a failure
// retries the failed step. The window is message-only and belongs to the calling thread, whose
// message loop must run for notices to arrive.
bool Win32Network::EnsureSession() {
    if (!window_) {
        // Registered once per process; if registration fails, it stays failed for every later
        // call.
        static const ATOM registered = [] {
            WNDCLASSEXW windowClass{};
            windowClass.cbSize = sizeof windowClass;
            windowClass.lpfnWndProc = NoticeWindowProc;
            windowClass.hInstance = ::GetModuleHandleW(nullptr);
            windowClass.lpszClassName = kWindowClass;
            return ::RegisterClassExW(&windowClass);
        }();
        if (registered == 0) return false;
        window_.reset(::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        ::GetModuleHandleW(nullptr), nullptr));
        if (!window_) return false;
        ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    if (session_ == nullptr) {
        // INTERNET_FLAG_ASYNC makes later calls return ERROR_IO_PENDING and finish through
        // OnStatus.
        HINTERNET session =
            ::InternetOpenW(L"Velnor DireDuvuz/1.1", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
        if (session == nullptr) return false;
        // Without the callback no completion would ever arrive, so the session is closed again.
        if (::InternetSetStatusCallbackW(session, OnStatus) == INTERNET_INVALID_STATUS_CALLBACK) {
            ::InternetCloseHandle(session);
            return false;
        }
        session_ = session;
    }
    return true;
}

// Returns 0 when the address is not a web address, when the session can't be made, or when the
// open fails at once; otherwise it returns the new id.
DownloadId Win32Network::Begin(const DownloadRequest& request, DownloadEvents events) {
    if (!IsWebAddress(request.url) || !EnsureSession()) return 0;
    auto transfer = std::make_unique<Transfer>();
    transfer->id = ++lastId;
    transfer->events = std::move(events);
    transfer->timeoutMs = std::max<std::uint32_t>(request.timeoutMs, 1);
    transfer->deadlineMs = std::max<std::uint32_t>(request.deadlineMs, 1);
    transfer->maxBytes = request.maxBytes;
    const DownloadId id = transfer->id;
    {
        Mailbox& mailbox = TheMailbox();
        const std::lock_guard<std::mutex> guard(mailbox.lock);
        // The owner is registered before the open, because WinINet may report on this id during
        // the InternetOpenUrlW call itself.
        mailbox.owners[id] = window_.get();
    }
    // Always from the server: no cached copy is used and none is written. Certificates are
    // checked (no flag turns the checks off), and a redirection from HTTPS to HTTP is refused.
    const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                        INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES;
    const std::wstring url = Wide(request.url);
    // A header length of -1 tells WinINet that the headers end at their null, and the id becomes
    // the context that OnStatus receives.
    const HINTERNET opened = ::InternetOpenUrlW(static_cast<HINTERNET>(session_), url.c_str(),
                                                L"Cache-Control: no-cache\r\n", static_cast<DWORD>(-1), flags, id);
    if (opened != nullptr) {
        // Opened at once: the reading starts from the message loop, never inside this call.
        transfer->request = opened;
        ReadHeaders(*transfer);
        transfer->step = Transfer::Step::Idle;
        transfer->continuePosted = true;
        ::PostMessageW(window_.get(), kContinueMessage, 0, 0);
    } else if (::GetLastError() != ERROR_IO_PENDING) {
        // For any error other than a pending one, the owner entry is dropped, and the Transfer is
        // freed when this function returns.
        Forget(id);
        return 0;
    }
    // A pending open is stored still in Opening and moves on when its REQUEST_COMPLETE notice
    // arrives.
    transfers_.emplace(id, std::move(transfer));
    UpdateTimer();
    return id;
}

// Unknown ids are ignored, and onFinished is not called for a cancelled transfer.
void Win32Network::Cancel(DownloadId id) {
    const auto it = transfers_.find(id);
    if (it == transfers_.end()) return;
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    transfers_.erase(it);
    Release(std::move(transfer));
    UpdateTimer();
}

// Pumps every message of the thread, not only this object's, for up to waitMs.
void Win32Network::Poll(std::uint32_t waitMs) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that waits for it
                return;
            }
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        const Clock::time_point now = Clock::now();
        if (now >= end) return;
        // One millisecond is added so that a remainder rounded down, such as 0.4 ms to 0, does not
        // make the loop spin. MWMO_INPUTAVAILABLE returns at once if input is already queued.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
        ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

// Takes this window's notices out under the lock, then handles them outside it, because the
// handlers reach Forget and user events and the mutex is not recursive.
void Win32Network::TakeNotices() {
    std::vector<Notice> mine;
    {
        Mailbox& mailbox = TheMailbox();
        const std::lock_guard<std::mutex> guard(mailbox.lock);
        for (auto it = mailbox.notices.begin(); it != mailbox.notices.end();) {
            if (it->window == window_.get()) {
                mine.push_back(*it);
                it = mailbox.notices.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const Notice& notice : mine) {
        if (const auto closing = closing_.find(notice.id); closing != closing_.end()) {
            Transfer& released = *closing->second;
            // Only an open's completion is acted on here, and only while no handle is awaited yet;
            // a non-zero result is the request handle, which is then closed and awaited.
            if (notice.status == INTERNET_STATUS_REQUEST_COMPLETE && released.awaitClosing == nullptr &&
                released.step == Transfer::Step::Opening) {
                // The open of a released transfer ended: close what it made, or let it go.
                if (notice.result != 0) {
                    released.awaitClosing = reinterpret_cast<HINTERNET>(notice.result);
                    ::InternetCloseHandle(released.awaitClosing);
                } else {
                    Forget(notice.id);
                    closing_.erase(closing);
                }
            } else if (notice.status == INTERNET_STATUS_HANDLE_CLOSING && notice.handle == released.awaitClosing) {
                // The awaited handle is closing, so WinINet will write no more into the buffer and
                // the Transfer can be freed.
                Forget(notice.id);
                closing_.erase(closing);
            }
            continue;
        }
        const auto it = transfers_.find(notice.id);
        if (it == transfers_.end()) continue;
        Transfer& transfer = *it->second;
        // Any notice for a live transfer counts as activity for the silence check.
        transfer.lastActivity = Clock::now();
        // Only the first HANDLE_CREATED is kept, because Release closes that handle to end an open
        // still under way.
        if (notice.status == INTERNET_STATUS_HANDLE_CREATED && transfer.firstHandle == nullptr) {
            transfer.firstHandle = reinterpret_cast<HINTERNET>(notice.result);
        } else if (notice.status == INTERNET_STATUS_REQUEST_COMPLETE) {
            OnRequestComplete(notice.id, notice.result, notice.error);
        }
    }
}

void Win32Network::OnRequestComplete(DownloadId id, std::uintptr_t result, std::uint32_t error) {
    Transfer& transfer = *transfers_.at(id);
    // The step is reset to Idle first; a completion that arrives while already Idle had no call
    // pending and is ignored.
    const Transfer::Step step = std::exchange(transfer.step, Transfer::Step::Idle);
    if (step == Transfer::Step::Idle) return;
    if (result == 0) {
        // A WinINet timeout is reported as TimedOut, and any other error as Failed with its
        // number.
        const bool silent = error == ERROR_INTERNET_TIMEOUT;
        Fail(id, silent ? DownloadOutcome::TimedOut : DownloadOutcome::Failed, ErrorText(error));
        return;
    }
    // An open completes with the request handle in result. A Querying completion goes straight to
    // ReadOn, while a Reading one first stores its bytes.
    if (step == Transfer::Step::Opening) {
        transfer.request = reinterpret_cast<HINTERNET>(result);
        ReadHeaders(transfer);
    } else if (step == Transfer::Step::Reading && !TakeRead(id)) {
        return;
    }
    ReadOn(id);
}

// Appends the bytes a finished read left in buffer, and zero bytes means the end of the body,
// which completes the download. Returns true only when the transfer still exists to read on.
bool Win32Network::TakeRead(DownloadId id) {
    Transfer& transfer = *transfers_.at(id);
    transfer.lastActivity = Clock::now();
    if (transfer.bytesRead == 0) {
        Finish(id, DownloadResult{DownloadOutcome::Completed, transfer.status, std::move(transfer.body), {}});
        return false;
    }
    transfer.body.insert(transfer.body.end(), transfer.buffer.get(), transfer.buffer.get() + transfer.bytesRead);
    // Checked after appending: with maxBytes at 100000, a body of 98304 plus a 65536-byte chunk
    // reaches 163840 and fails.
    if (transfer.body.size() > transfer.maxBytes) {
        Fail(id, DownloadOutcome::Failed, "answer too large");
        return false;
    }
    if (transfer.events.onProgress) transfer.events.onProgress(transfer.body.size(), transfer.expected);
    return transfers_.find(id) != transfers_.end();  // the event may have cancelled it
}

// Synchronous header queries on the open request; a failed query leaves status or expected at 0.
void Win32Network::ReadHeaders(Transfer& transfer) {
    DWORD number = 0;
    DWORD size = sizeof number;
    if (::HttpQueryInfoW(transfer.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &number, &size, nullptr)) {
        transfer.status = static_cast<int>(number);
    }
    number = 0;
    size = sizeof number;
    if (::HttpQueryInfoW(transfer.request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &number, &size, nullptr)) {
        transfer.expected = number;
    }
    if (transfer.expected > transfer.maxBytes) transfer.expected = 0;  // refused when the bytes come
}

// Reads up to kChunksPerTurn chunks, at most 16 × 64 KiB = 1 MiB per turn, before yielding. The
// transfer is looked up again each time, because TakeRead, Fail or a progress handler may have
// removed it.
void Win32Network::ReadOn(DownloadId id) {
    for (int chunk = 0; chunk < kChunksPerTurn; ++chunk) {
        const auto it = transfers_.find(id);
        if (it == transfers_.end()) return;
        Transfer& transfer = *it->second;
        DWORD available = 0;
        if (!::InternetQueryDataAvailable(transfer.request, &available, 0, 0)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_IO_PENDING) {
                transfer.step = Transfer::Step::Querying;  // goes on with the completion notice
            } else {
                Fail(id, DownloadOutcome::Failed, ErrorText(error));
            }
            return;
        }
        // Nothing available after a successful query is taken as the end of the body.
        if (available == 0) {
            Finish(id, DownloadResult{DownloadOutcome::Completed, transfer.status, std::move(transfer.body), {}});
            return;
        }
        transfer.bytesRead = 0;
        // Asks for no more than is available, and no more than the buffer holds.
        if (!::InternetReadFile(transfer.request, transfer.buffer.get(), std::min(available, kReadChunk), &transfer.bytesRead)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_IO_PENDING) {
                transfer.step = Transfer::Step::Reading;
            } else {
                Fail(id, DownloadOutcome::Failed, ErrorText(error));
            }
            return;
        }
        // A read that finishes at once is taken here, and the loop goes on.
        if (!TakeRead(id)) return;
    }
    // More is there: the rest of the message queue gets its turn first.
    transfers_.at(id)->continuePosted = true;
    ::PostMessageW(window_.get(), kContinueMessage, 0, 0);
}

// Collects the flagged ids first, since ReadOn may erase entries from transfers_.
void Win32Network::ContinuePosted() {
    std::vector<DownloadId> ids;
    for (auto& [id, transfer] : transfers_) {
        if (std::exchange(transfer->continuePosted, false)) ids.push_back(id);
    }
    for (const DownloadId id : ids) ReadOn(id);
}

// Overdue transfers are collected first and failed afterwards, because Fail erases from
// transfers_.
void Win32Network::CheckSilence() {
    const Clock::time_point now = Clock::now();
    std::vector<std::pair<DownloadId, DownloadResult>> overdue;
    for (const auto& [id, transfer] : transfers_) {
        auto result = OverdueResult(now - transfer->started, now - transfer->lastActivity, transfer->timeoutMs, transfer->deadlineMs);
        if (result) overdue.emplace_back(id, std::move(*result));
    }
    for (auto& [id, result] : overdue) Fail(id, result.outcome, std::move(result.error));
}

void Win32Network::Fail(DownloadId id, DownloadOutcome outcome, std::string error) {
    DownloadResult result;
    result.outcome = outcome;
    result.error = std::move(error);
    if (const auto it = transfers_.find(id); it != transfers_.end()) result.httpStatus = it->second->status;
    Finish(id, std::move(result));
}

// The transfer leaves transfers_ and is released before onFinished runs, so the handler may begin
// or cancel downloads; a second Finish for the same id does nothing.
void Win32Network::Finish(DownloadId id, DownloadResult result) {
    const auto it = transfers_.find(id);
    if (it == transfers_.end()) return;
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    transfers_.erase(it);
    DownloadEvents events = std::move(transfer->events);
    Release(std::move(transfer));
    UpdateTimer();
    if (events.onFinished) events.onFinished(std::move(result));
}

// Parks the transfer in closing_ until WinINet is done with it. When a request exists, that
// request is closed and awaited. When none exists, a transfer past Opening has nothing pending and
// is dropped at once. An open still under way has its first handle closed if that handle is known;
// otherwise nothing is closed now, and TakeNotices waits for the open to complete.
void Win32Network::Release(std::unique_ptr<Transfer> transfer) {
    const DownloadId id = transfer->id;
    if (transfer->request != nullptr) {
        transfer->awaitClosing = transfer->request;
    } else if (transfer->step != Transfer::Step::Opening) {
        Forget(id);
        return;
    }
    // Closing the first handle of an open under way makes the open end soon; its completion
    // then brings the last handle to close.
    HINTERNET toClose = transfer->awaitClosing != nullptr ? transfer->awaitClosing : transfer->firstHandle;
    closing_[id] = std::move(transfer);
    if (toClose != nullptr) ::InternetCloseHandle(toClose);
}

void Win32Network::Forget(DownloadId id) {
    Mailbox& mailbox = TheMailbox();
    const std::lock_guard<std::mutex> guard(mailbox.lock);
    mailbox.owners.erase(id);
}

void Win32Network::UpdateTimer() {
    const bool wanted = !transfers_.empty();
    // Runs the timer only while transfers exist, and does nothing while there is no window.
    if (wanted == timerOn_ || !window_) return;
    if (wanted) {
        // A failed SetTimer leaves timerOn_ false, so the next call tries again.
        timerOn_ = ::SetTimer(window_.get(), kSilenceTimer, kSilenceCheckMs, nullptr) != 0;
    } else {
        ::KillTimer(window_.get(), kSilenceTimer);
        timerOn_ = false;
    }
}

}  // namespace velnor::platform::win32
