// The "Trace" page of the configuration control: the terminal's trace entries and status.
#pragma once

#include "TreeSubDlg.h"

class CPageTrace : public CTreeSubDlgT<CPageTrace> {
public:
    enum { IDD = 252 };

    BEGIN_MSG_MAP(CPageTrace)
        CHAIN_MSG_MAP(CTreeSubDlgT<CPageTrace>)
    END_MSG_MAP()

    BEGIN_DLGRESIZE_MAP(CPageTrace)
    END_DLGRESIZE_MAP()
};
