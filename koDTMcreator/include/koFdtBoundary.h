// The exception boundary of the generic DTM layer's COM methods: the code inside a method may raise
// (the COM support exception from record and VARIANT copies, std::bad_alloc from containers); the
// method answers an HRESULT instead.
#pragma once

#include <new>
#include <utility>

#include "platform/comutil.h"

namespace kofdt {

// Runs body (returning HRESULT) and answers its result; _com_error gives its code, std::bad_alloc
// E_OUTOFMEMORY, any other exception otherError.
template <typename Body>
HRESULT to_hresult(Body&& body, HRESULT otherError = E_FAIL) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (const _com_error& e) {
        return FAILED(e.Error()) ? e.Error() : E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return otherError;
    }
}

}  // namespace kofdt
