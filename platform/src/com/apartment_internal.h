// Apartments: what the marshaller and the proxies share.
#pragma once

#include "platform/com.h"
#include "platform/kernel.h"
#include "platform/user.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::detail {

// One call carried to an apartment's thread.
struct pending_call {
    std::function<HRESULT()> call;
    bool wait = true;  // false: run and forget (releases)
    HRESULT result = RPC_E_DISCONNECTED;
    HANDLE done = nullptr;  // manual-reset event the caller waits on (wait calls only)
    std::atomic<bool> finished{false};
    ~pending_call()
    {
        if (done)
            CloseHandle(done);
    }
};

// A single-threaded apartment: its thread, its hidden window and the calls posted to it that
// have not run yet (kept here, so a call is run only when it is one of ours and none is lost when
// the apartment ends).
struct apartment {
    DWORD thread_id = 0;
    HWND window = nullptr;
    std::mutex lock;
    bool alive = true;
    std::vector<std::shared_ptr<pending_call>> pending;
};

// Releases the marshal data of objects of an apartment that ends (on its thread): nobody can
// reach them through it any more.
void release_marshal_data_of(const apartment* ended) noexcept;

}  // namespace platform::detail
