// The "Device List" page of the configuration control: the devices that the channels' scans found and the device DTMs below the channels.
#pragma once

#include "TreeSubDlg.h"

class CPageDeviceList : public CTreeSubDlgT<CPageDeviceList> {
public:
    enum { IDD = 255 };

    BEGIN_MSG_MAP(CPageDeviceList)
        CHAIN_MSG_MAP(CTreeSubDlgT<CPageDeviceList>)
    END_MSG_MAP()

    BEGIN_DLGRESIZE_MAP(CPageDeviceList)
    END_DLGRESIZE_MAP()

    // Rebuilds the list from the channels.
    void Refresh() {}
};
