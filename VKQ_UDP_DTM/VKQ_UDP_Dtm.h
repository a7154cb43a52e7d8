// The terminal's device DTM: a free-threaded, aggregatable COM class.
#pragma once

#include "VKQ_UDP_DTMInterfaces.h"
#include "VKQ_UDP_DTM_ids.h"
#include "platform/atlcom.h"

class CVKQ_UDP_Dtm : public CComObjectRootEx<CComMultiThreadModel>,
                     public CComCoClass<CVKQ_UDP_Dtm, &CLSID_VKQ_UDP_Dtm>,
                     public IDispatchImpl<IVKQ_UDP_Dtm> {
public:
    using interfaces = platform::interface_table<CVKQ_UDP_Dtm, platform::entry<IVKQ_UDP_Dtm>,
                                                 platform::entry_as<IDispatch, IVKQ_UDP_Dtm>>;

    BEGIN_CATEGORY_MAP(CVKQ_UDP_Dtm)
    IMPLEMENTED_CATEGORY(CATID_FDT_036D1490)
    IMPLEMENTED_CATEGORY(CATID_FDT_036D1494)
    IMPLEMENTED_CATEGORY(CATID_FDT_HART)
    END_CATEGORY_MAP()

    // Writes the catalog-update marker, drops the categories when unregistering, then runs the
    // class's registry script; only the script's result counts.
    static HRESULT WINAPI UpdateRegistry(BOOL bRegister);
};

// Tells FDT frames that their DTM catalog is out of date: a new "{GUID}" text as
// "ModificationFlag" and an empty "ModificationComment" under
// HKLM\SOFTWARE\FDT\DTMCatalogUpdates. Best effort: failures are not reported.
void WriteCatalogUpdateMarker();
