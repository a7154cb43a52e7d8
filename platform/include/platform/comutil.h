// Stand-in for the compiler's COM support exception (comdef.h / comutil.h subset): `_com_error`
// and `_com_issue_error`, raised where a VARIANT cannot be copied or a text cannot be allocated.
#pragma once

#include <exception>

#include "platform/types.h"

class _com_error : public std::exception {
public:
    explicit _com_error(HRESULT hr) noexcept : m_hr(hr) {}
    HRESULT Error() const noexcept { return m_hr; }
    const char* what() const noexcept override { return "COM error"; }

private:
    HRESULT m_hr;
};

[[noreturn]] inline void _com_issue_error(HRESULT hr) { throw _com_error(hr); }
