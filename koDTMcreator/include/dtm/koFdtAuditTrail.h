// The device DTM's audit trail as the parameter model writes to it: one variable event per changed
// value, which the DTM passes to the frame while an audit-trail transaction is open.
#pragma once

#include "platform/oleauto.h"
#include "platform/unknwn.h"

struct IkoFdtAuditTrail : IDispatch {
    // 7: a changed variable (comment or null, label, text before, text after).
    virtual HRESULT VariableEvent(BSTR comment, BSTR label, BSTR oldText, BSTR newText) = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoFdtAuditTrail> = platform::make_guid("A8ECFA50-91E0-11D8-9180-00105AD83182");
inline constexpr const IID& IID_IkoFdtAuditTrail = platform::iid_of<IkoFdtAuditTrail>;
