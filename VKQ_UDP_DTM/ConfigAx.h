// The terminal configuration control: an apartment-threaded COM class.
#pragma once

#include "VKQ_UDP_DTMInterfaces.h"
#include "VKQ_UDP_DTM_ids.h"
#include "platform/atlcom.h"

class CConfigAx : public CComObjectRootEx<CComSingleThreadModel>,
               public CComCoClass<CConfigAx, &CLSID_ConfigAx>,
               public IDispatchImpl<IDtmActiveXControl> {
public:
    using interfaces = platform::interface_table<CConfigAx, platform::entry<IDtmActiveXControl>,
                                                         platform::entry_as<IDispatch, IDtmActiveXControl>>;

    DECLARE_REGISTRY_RESOURCEID(IDR_CONFIGAX)
};
