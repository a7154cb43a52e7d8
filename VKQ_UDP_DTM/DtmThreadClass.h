// The DTM thread's COM class as the module registers it: apartment-threaded, aggregatable, no
// final construction. Its jobs and message loop are the generic DTM thread's.
#pragma once

#include "VKQ_UDP_DTM_ids.h"
#include "platform/atlcom.h"

class CDtmThreadClass : public CComObjectRootEx<CComSingleThreadModel>,
                        public CComCoClass<CDtmThreadClass, &CLSID_DtmThread>,
                        public IDispatchImpl<IDispatch> {
public:
    using interfaces = platform::interface_table<CDtmThreadClass, platform::entry<IDispatch>>;

    DECLARE_REGISTRY_RESOURCEID(IDR_DTMTHREAD)
};
