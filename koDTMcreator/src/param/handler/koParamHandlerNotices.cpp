// The parts of the change notices that do not depend on the owner.
#include "param/handler/koParamHandlerNotices.h"

#include "runtime/koFdtVariant.h"

namespace kofdt::detail {

HRESULT audit_value_text(const VARIANT& value, BSTR* text)
{
    platform::unique_variant converted;
    RETURN_IF_FAILED(ChangeVariantType(converted.get(), &value, VT_BSTR, 0, 0));
    // Plain: the audit trail escapes what it writes into its document.
    *text = SysAllocString(converted.get()->bstrVal ? converted.get()->bstrVal : u"");
    return *text ? S_OK : E_OUTOFMEMORY;
}

}  // namespace kofdt::detail
