// The "Configuration" page of the configuration control: the terminal's address, its modules and HART channels.
#pragma once

#include "TreeSubDlg.h"

class CPageCfg : public CTreeSubDlgT<CPageCfg> {
public:
    enum { IDD = 104 };

    BEGIN_MSG_MAP(CPageCfg)
        CHAIN_MSG_MAP(CTreeSubDlgT<CPageCfg>)
    END_MSG_MAP()

    BEGIN_DLGRESIZE_MAP(CPageCfg)
    END_DLGRESIZE_MAP()
};
