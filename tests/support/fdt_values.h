// CFdtVariant values the tests hand to parameter sets.
#pragma once

#include "runtime/koFdtVariant.h"

namespace vkq::test {

inline CFdtVariant ui1(BYTE value)
{
    CFdtVariant v;
    v.value().vt = VT_UI1;
    v.value().bVal = value;
    return v;
}

}  // namespace vkq::test
