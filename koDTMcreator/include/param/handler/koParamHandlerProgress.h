// Progress of the handler's loops over all parameters, reported in steps so that the frame's
// display is not flooded. Included by koParamHandlerBodies.h.
#pragma once

#include "param/koParamHandler.h"

template <class Owner>
void CkoFDT_ParameterHandlerImpl<Owner>::ReportProgress(ULONG position, ULONG count, BSTR title)
{
    if (position == 0) {
        owner().OnParameterProgress(title, 0, VARIANT_FALSE);
        return;
    }
    // A loop over nothing has no percentage to report.
    if (count == 0)
        return;
    // 64 bits: a position above 21474836 would overflow position * 100 in 32 bits.
    const LONG64 percent64 = static_cast<LONG64>(position) * 100 / static_cast<LONG64>(count);
    const SHORT percent = static_cast<SHORT>(percent64);
    if (percent <= m_lastProgress.load())
        return;
    // The last progress grows by one step, not to the percentage: a loop that jumps further
    // reports on each call until it has caught up.
    m_lastProgress.fetch_add(m_progressStep);
    if (!m_transferAbort.load())
        owner().OnParameterProgress(title, percent, VARIANT_TRUE);
}
