// The test owner's parameter handler, compiled once for every test that uses the owner.
#include "param_test_owner.h"

#include "param/handler/koParamHandlerBodies.h"

template class CkoFDT_ParameterHandlerImpl<vkq::test::param_test_owner>;
template HRESULT CkoFDT_ParameterHandlerImpl<vkq::test::param_test_owner>::GetParametersDocument<vkq::test::param_test_owner>(BSTR*);
template HRESULT CkoFDT_ParameterHandlerImpl<vkq::test::param_test_owner>::SetParametersDocument<vkq::test::param_test_owner>(BSTR, VARIANT_BOOL*);

namespace vkq::test {

HRESULT param_test_owner::LoadXMLDocument(BSTR xml, IXMLDOMDocument2** document, VARIANT_BOOL* loaded)
{
    if (!m_xml.HasSchemaCache())
        return kofdt::detail::load_plain_xml(xml, document, loaded);
    return m_xml.LoadXMLDocument(xml, document, loaded);
}

}  // namespace vkq::test
