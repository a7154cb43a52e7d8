// The control that changes the polling address of a HART field device: an apartment-threaded
// COM class.
#pragma once

#include "HARTAddressCodes.h"
#include "SetAddressCtrl.h"

class CSlaveConfigCtrl : public IDispatchImpl<IDispatch>,
                         public CComObjectRootEx<CComSingleThreadModel>,
                         public CComCoClass<CSlaveConfigCtrl, &CLSID_SlaveConfigCtrl>,
                         public CkoFDT_IDtmActiveXControlImpl<CSlaveConfigCtrl, &CLSID_SlaveConfigCtrl>,
                         public CkoFDT_BaseActiveXImplEx<CSlaveConfigCtrl, &CLSID_SlaveConfigCtrl>,
                         public CTranslationHelper<CSlaveConfigCtrl>,
                         public CDialogResize<CSlaveConfigCtrl>,
                         public CkoFDT_ActiveXTranslationImpl<CSlaveConfigCtrl, &CLSID_SlaveConfigCtrl> {
public:
    enum { IDD = 258 };

    using control_part = CkoFDT_IDtmActiveXControlImpl<CSlaveConfigCtrl, &CLSID_SlaveConfigCtrl>;
    using window_part = CkoFDT_BaseActiveXImplEx<CSlaveConfigCtrl, &CLSID_SlaveConfigCtrl>;
    using translation_part = CkoFDT_ActiveXTranslationImpl<CSlaveConfigCtrl, &CLSID_SlaveConfigCtrl>;
    using interfaces = platform::interface_table<CSlaveConfigCtrl, platform::entry_as<IDispatch, IDispatchImpl<IDispatch>>,
                                                 platform::entry_chain<control_part>, platform::entry_chain<window_part>,
                                                 platform::entry_chain<translation_part>>;

    DECLARE_REGISTRY_RESOURCEID(IDR_SLAVECONFIGCTRL)

    CSlaveConfigCtrl();
    ~CSlaveConfigCtrl() override;

    // Its parameter map (the table lives as long as the library).
    static CActXParInfo* GetParameterMap(ULONG* count, BOOL copy);
    // Its dialog items by the names the translation may give them.
    static const kofdt::SControlName* GetControlNameTable();

    // The shared steps, then the device's present address (1012) as the source; a failed read of
    // it undoes the toolkit's Init.
    HRESULT Init(BSTR invokeId, BSTR functionCall, IUnknown* dtm, VARIANT_BOOL* result) override;
    // The window layer's handling, then the controls for the new state; always S_OK.
    HRESULT OnDtmStateChanged(LONG state) override;
    // The window layer's handling; the user level and the data-set-editable flag change who may
    // set an address, and a refresh of the source's row changes its state, so the controls follow
    // them.
    HRESULT OnActiveXEvent(VARIANT eventId, VARIANT data) override;

    // Source, target and the button are enabled only in state 9 or 12, while no change runs, when
    // editing is allowed and the user is no observer.
    void UpdateControls(LONG state);
    // Whether an address change may start now, by the rule of UpdateControls.
    bool MayChangeAddress(LONG state) const;
    // Moves the device from the source to the target address through the channel.
    void OnSetNewAddress();
    // The text of a change's result into the status field.
    void ShowStatus(HRESULT result);

    BEGIN_MSG_MAP(CSlaveConfigCtrl)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        COMMAND_HANDLER(2035, BN_CLICKED, OnSetNewAddressClicked)
        COMMAND_HANDLER(2024, BN_CLICKED, OnCloseButton)
        CHAIN_MSG_MAP(CDialogResize<CSlaveConfigCtrl>)
        CHAIN_MSG_MAP(window_part)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& bHandled);
    LRESULT OnSetNewAddressClicked(WORD, WORD, HWND, BOOL&)
    {
        OnSetNewAddress();
        return 0;
    }
    // Asks to be closed.
    LRESULT OnCloseButton(WORD, WORD, HWND, BOOL&);

    SIZE GetExtent() const noexcept { return m_sizeExtent; }
    IHARTCommChannel* GetChannel() const noexcept { return m_pChannel; }
    bool IsBusy() const noexcept { return m_bBusy; }

private:
    // What Init found, shown in the window (now, or when it is made after Init).
    void ShowInitState();

    bool m_bBusy = false;
    IHARTCommChannel* m_pChannel = nullptr;
    // The low byte of 1012 at Init; -1 when it was no number.
    int m_iSource = -1;
    SIZE m_sizeExtent{};
};
