// The page host: the one road from a configuration page to the DTM. The configuration control
// implements it; a page keeps the host it was attached with and reaches the DTM only through it.
//
// Without an attached DTM every operation answers false, an empty text or a null pointer, so a
// page without a DTM does nothing visible.
#pragma once

#include "param/koParamInterfaces.h"
#include "platform/oleauto.h"

#include <string>

class CToolkitConnection {
public:
    // The DTM's value of a parameter; false when there is no DTM or the read fails.
    virtual bool GetParameter(ULONG id, VARIANT* value) = 0;
    // Stores a value in the DTM; false when there is no DTM or the store fails.
    virtual bool SetParameter(ULONG id, const VARIANT& value) = 0;
    // Marks the control modified.
    virtual void SetModified() = 0;
    // One terminal request through the DTM's transport; the reply, empty when there is none. It
    // blocks the calling thread until the DTM has the reply or its time-out has passed.
    virtual std::string SendCommand(const std::string& request) = 0;
    // A user message shown by the frame; the answer (IDOK, IDYES, ...), 0 when it cannot be shown.
    virtual int ShowMessage(const std::string& text, const std::string& caption, UINT type) = 0;
    // The translated text of a user message: by key, then by resource id, then the control's
    // string resource; empty when none has it.
    virtual std::string GetUserMessage(UINT resourceId, const std::string& key) = 0;
    // The text of a value in a parameter's enumeration; empty when it has none.
    virtual std::string GetEnumText(ULONG id, const VARIANT& value) = 0;
    // The DTM state last reported; 12 is online.
    virtual LONG GetDtmState() = 0;
    // The attached DTM, without an added reference; null before it is attached.
    virtual IkoFdtParameterHandler4* GetDtm() = 0;
    // True while the user level is the observer's, and until the DTM reports a level.
    virtual bool IsObserverLevel() = 0;
    // True while the DTM lets the user edit.
    virtual bool IsEditAllowed() = 0;

protected:
    ~CToolkitConnection() = default;
};
