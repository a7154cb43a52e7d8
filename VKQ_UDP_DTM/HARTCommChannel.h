// A HART communication channel of the terminal: an apartment-threaded, aggregatable COM class.
#pragma once

#include "VKQ_UDP_DTMInterfaces.h"
#include "VKQ_UDP_DTM_ids.h"
#include "platform/atlcom.h"

class CHARTCommChannel : public CComObjectRootEx<CComSingleThreadModel>,
                         public CComCoClass<CHARTCommChannel, &CLSID_HARTCommChannel>,
                         public IDispatchImpl<IHARTCommChannel> {
public:
    using interfaces = platform::interface_table<CHARTCommChannel, platform::entry<IHARTCommChannel>,
                                                 platform::entry_as<IDispatch, IHARTCommChannel>>;

    BEGIN_CATEGORY_MAP(CHARTCommChannel)
    IMPLEMENTED_CATEGORY(CATID_FDT_036D1493)
    IMPLEMENTED_CATEGORY(CATID_FDT_036D1494)
    IMPLEMENTED_CATEGORY(CATID_FDT_HART)
    END_CATEGORY_MAP()

    // Drops the categories when unregistering, then runs the class's registry script.
    static HRESULT WINAPI UpdateRegistry(BOOL bRegister);
};
