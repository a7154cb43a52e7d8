// A second terminal DTM beside a test's own: a plain object of the class, driven to state 8 with
// the same frame stand-in, as the frame's project holds another DTM (the partner of a compare, the
// target of an import). Its DTM thread is stopped when it goes.
#pragma once

#include "VKQ_UDP_Dtm.h"
#include "frame_standin/frame_standin.h"

#include <gtest/gtest.h>

namespace vkq::test {

class second_dtm {
public:
    second_dtm()
    {
        CComObject<CVKQ_UDP_Dtm>* raw = nullptr;
        EXPECT_EQ(CComObject<CVKQ_UDP_Dtm>::CreateInstance(&raw), S_OK);
        m_dtm = raw;
    }
    second_dtm(const second_dtm&) = delete;
    second_dtm& operator=(const second_dtm&) = delete;
    ~second_dtm()
    {
        if (m_dtm)
            m_dtm->ThreadManager().StopDtmThread();
    }

    // Environment, InitNew and Config (planning engineer): state 8. false when a step fails.
    bool configure(IUnknown* frame, const char16_t* systemTag)
    {
        m_dtm->SetState(DtmStateNewDataSet);
        IUnknown* self = unknown();
        return vkq::frame::DriveEnvironment(self, frame, systemTag, false).succeeded() &&
               vkq::frame::DriveInitNew(self).succeeded() &&
               vkq::frame::DriveConfig(self, u"planningEngineer").succeeded();
    }
    CComObject<CVKQ_UDP_Dtm>& operator*() { return *m_dtm; }
    CComObject<CVKQ_UDP_Dtm>* operator->() { return m_dtm; }
    IUnknown* unknown() { return static_cast<IUnknown*>(static_cast<IVKQ_UDP_Dtm*>(m_dtm.p)); }

private:
    CComPtr<CComObject<CVKQ_UDP_Dtm>> m_dtm;
};

}  // namespace vkq::test
